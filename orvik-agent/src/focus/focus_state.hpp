#pragma once
// What the follower sees, for `orvik agent status`: served by the agent on the session bus and
// asked for by the status command.
//
//   org.orvik.Agent /org/orvik/Agent org.orvik.Agent.Focus.State() -> (s front, s unknown, a(ss) profiles)
//     front     the application in front as the log names it ("steam_app_570", "Navigator (firefox)")
//     unknown   why the application in front is not known; empty while it is
//     profiles  VID:PID and profile of each model switched to a profile for it
//   org.orvik.Agent.Focus.Recent() -> (as names)
//     names     the names to link of the applications last in front, the latest first

#include <expected>
#include <string>
#include <vector>

#include "focus/follower.hpp"
#include "sd_bus_ptr.hpp"

namespace orvik::agent::focus {

inline constexpr const char* FOCUS_OBJECT = "/org/orvik/Agent";
inline constexpr const char* FOCUS_INTERFACE = "org.orvik.Agent.Focus";

// Serves the follower's state on `bus` until the slot goes.
std::expected<SlotPtr, std::string> serve_focus_state(sd_bus* bus, const FocusFollower& follower);

// The names of the applications last in front, from the agent on `bus`; none when it does not say.
std::vector<std::string> recent_applications(sd_bus* bus);

// The status lines: "application in front: …" and "profile for it: …", from the agent on `bus`.
// An agent that does not answer gives one line saying so.
std::vector<std::string> focus_status_lines(sd_bus* bus);

}  // namespace orvik::agent::focus
