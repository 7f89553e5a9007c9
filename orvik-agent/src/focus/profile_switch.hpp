#pragma once
// The follower as the agent runs it: the focus of the X display, the user's profiles and their
// application links.

#include <iosfwd>
#include <memory>

#include "agent/agent.hpp"
#include "focus/follower.hpp"

namespace orvik::agent::focus {

// Starts following the application in front; null (with a log line) when the loop refuses it.
// `remembered` puts a mouse's remembered settings back.
std::unique_ptr<FocusFollower> follow_focus(Agent& agent, Restorer remembered, std::ostream& log);

}  // namespace orvik::agent::focus
