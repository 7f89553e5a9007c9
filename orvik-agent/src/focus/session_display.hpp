#pragma once
// Where the agent finds the X display when it started before there was one (at log-in, by the
// user's service manager) or its display went away: the DISPLAY it was started with, and the
// DISPLAY that the user's service manager keeps for the services it starts, which a desktop sets
// as it comes up (dbus-update-activation-environment --systemd, or systemctl --user
// import-environment).
//
// The manager announces no change of its environment (its Environment property does not signal
// changes), so the agent asks it again: when a job of graphical-session.target ends (the desktop
// came up; the agent subscribes to the manager's signals only while it waits for a display), and
// on the follower's timer while no display is reachable, which also covers desktops without that
// target and an X server that comes back on the same display.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <systemd/sd-bus.h>

#include "focus/focus_source.hpp"
#include "sd_bus_ptr.hpp"

namespace orvik::agent::focus {

// Connects to one display; an error says why not.
using DisplayOpener = std::function<std::expected<std::unique_ptr<FocusSource>, std::string>(const std::string& display)>;

class SessionDisplay {
public:
    // `bus`: the session bus, where the user's manager answers (null: only `own_display`).
    // `own_display`: the DISPLAY the agent was started with, if any.
    SessionDisplay(sd_bus* bus, std::optional<std::string> own_display, DisplayOpener opener);
    ~SessionDisplay();
    SessionDisplay(const SessionDisplay&) = delete;
    SessionDisplay& operator=(const SessionDisplay&) = delete;

    // Called when the manager's DISPLAY changed: worth trying again at once.
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

    // Tries the agent's own display, then the manager's, and asks the manager again for the next
    // try (without waiting for its answer). The display that opened becomes the agent's DISPLAY,
    // so that what the agent starts (the window) finds it too.
    std::expected<std::unique_ptr<FocusSource>, std::string> open();

    // While waiting (true), the end of a graphical-session.target job makes the agent ask again.
    void listen(bool waiting);

    const std::optional<std::string>& manager_display() const { return manager_display_; }

private:
    static int on_environment(sd_bus_message* m, void* self, sd_bus_error*);
    static int on_job_removed(sd_bus_message* m, void* self, sd_bus_error*);
    void ask_manager();
    void send_to_manager(const char* method);

    sd_bus* bus_;
    std::optional<std::string> own_display_;
    DisplayOpener opener_;
    std::function<void()> changed_;
    std::optional<std::string> manager_display_;
    std::optional<std::string> manager_xauthority_;
    SlotPtr environment_call_;
    SlotPtr job_match_;
};

}  // namespace orvik::agent::focus
