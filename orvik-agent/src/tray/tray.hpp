#pragma once
// The agent's icon in the desktop's panel: a StatusNotifierItem with a com.canonical.dbusmenu menu,
// served on the agent's session-bus connection. The tray owns no thread, no timer and no loop of
// its own: the agent's loop processes the connection, and the icon changes only when the agent
// hands it a new view of the mice.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "orvik/hid/queries.hpp"

namespace orvik::tray {

struct BatteryView {
    bool answered = true;  // false: asleep or out of range, and `status` means nothing
    hid::BatteryStatus status{};
    friend bool operator==(const BatteryView&, const BatteryView&) = default;
};

struct StagesView {
    std::vector<hid::DpiStage> stages;
    std::size_t active = 0;  // index into `stages`; beyond it: none is active
    friend bool operator==(const StagesView&, const StagesView&) = default;
};

// One present mouse as the agent last read it.
struct MouseView {
    std::string id;    // the agent's name for this mouse (its VID:PID, say); handed back in the callbacks
    std::string name;  // the model's name, "Norvel Slate (Wired)"
    std::optional<BatteryView> battery;  // absent: the model has no battery
    std::optional<StagesView> stages;    // absent: no stage support, or not read
    bool has_remembered = false;
    std::vector<std::string> profiles{};          // the model's named profiles, in the order shown
    std::optional<std::string> profile_in_use{};  // the one whose item is checked
    // The application that was in front last, offered to be linked to one of `profiles`.
    std::optional<std::string> link_application{};
    friend bool operator==(const MouseView&, const MouseView&) = default;
};

// What the icon and its menu ask of the agent. They run inside the processing of the session bus,
// after the caller has been answered; they may call Tray::update but must not destroy the tray.
struct Callbacks {
    std::function<void()> activate;  // left click and "Open Orvik"
    std::function<void(const std::string& id, std::size_t stage)> choose_stage;  // index into the view's stages
    std::function<void(const std::string& id)> restore;
    std::function<void()> quit;
    std::function<void(std::string_view line)> log;  // empty: one line on standard error
    // The panel is about to show the submenus of these mice (all of them when the whole menu
    // opens). Called after the panel has been answered, so what it reads may come a moment later,
    // through update().
    std::function<void(const std::vector<std::string>& ids)> about_to_show{};
    // A profile chosen from the mouse's submenu, to be used as `orvik profile use` does.
    std::function<void(const std::string& id, const std::string& profile)> use_profile{};
    // The application chosen to follow a profile of the mouse's model, as `orvik profile apps
    // PROFILE add APP` does.
    std::function<void(const std::string& id, const std::string& profile, const std::string& application)>
        link_application{};
};

class Tray {
public:
    // Takes the item's own bus name, serves the icon and its menu on `bus`, and registers with the
    // StatusNotifierWatcher: now when one runs, else as soon as one appears (said once through
    // `log`). The icon starts with no mouse, in the panel all the same, until the first update. `bus` must outlive the tray.
    static std::expected<std::unique_ptr<Tray>, std::string> start(sd_bus* bus, Callbacks callbacks);

    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The present mice, in the order the menu lists them. Signals go out only for what changed.
    void update(std::vector<MouseView> mice);

    // The item's bus name, "org.kde.StatusNotifierItem-<pid>-1".
    const std::string& bus_name() const;

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::tray
