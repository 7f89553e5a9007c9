#pragma once
// The application in front and the profiles that name applications: which profile, if any, a
// model should hold while a given window has the keyboard focus.
//
// An application name matches a window when it equals the window's WM_CLASS instance or its class,
// ignoring ASCII case ("firefox" matches instance "Navigator" class "firefox"; "Steam" matches
// "steam"). The whole name must match: "code" does not match "vscode".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/profiles.hpp"

namespace orvik::agent::focus {

// A window's WM_CLASS: the instance (resource name) and the class.
struct FrontApp {
    std::string instance;
    std::string class_name;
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

// "steam_app_570" or "Navigator (firefox)" when instance and class differ; "no X11 window" for none.
std::string describe(const Front& front);

}  // namespace orvik::agent::focus
