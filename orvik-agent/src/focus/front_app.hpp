#pragma once
// The application in front and the profiles that name applications: which profile, if any, a
// model should hold while a given window has the keyboard focus.
//
// An application name matches a window when it equals the window's WM_CLASS instance or its class,
// ignoring ASCII case ("firefox" matches instance "Navigator" class "firefox"; "Steam" matches
// "steam"). The whole name must match: "code" does not match "vscode". A window without WM_CLASS
// (glxgears sets only a title) is matched by the name of the program that made it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/profiles.hpp"

namespace orvik::agent::focus {

// A window's WM_CLASS: the instance (resource name) and the class; for a window without one, the
// name of the program that made it, where it is known. All of them UTF-8 without control characters.
struct FrontApp {
    std::string instance;
    std::string class_name;
    std::string program{};
    friend bool operator==(const FrontApp&, const FrontApp&) = default;
};

// What has the keyboard focus: none when no window the agent can see has it (a Wayland-native
// window, the desktop, nothing).
using Front = std::optional<FrontApp>;

struct ModelOrder {
    bool operator()(hid::VidPid a, hid::VidPid b) const {
        return (a.vendor_id << 16 | a.product_id) < (b.vendor_id << 16 | b.product_id);
    }
};
// A profile name per model.
using ProfileByModel = std::map<hid::VidPid, std::string, ModelOrder>;

// One application linked to a profile of a model.
using AppLink = settings::AppLink;

bool app_matches(std::string_view app, const FrontApp& front);

// The profile each model should hold while `front` has the focus, for the models in `present`.
// When several profiles of one model name the window, the first in `links` wins (the store lists
// them in name order).
ProfileByModel wanted_profiles(const std::vector<AppLink>& links, const Front& front,
                               const std::vector<hid::VidPid>& present);

// "steam_app_570" or "Navigator (firefox)" when instance and class differ; "glxgears (program; no
// WM_CLASS)"; "no X11 window" for none.
std::string describe(const Front& front);

// The name to link the window's application by (`orvik profile apps NAME add …`): the instance,
// else the class, else the program; empty when there is none.
std::string link_name(const FrontApp& front);

}  // namespace orvik::agent::focus
