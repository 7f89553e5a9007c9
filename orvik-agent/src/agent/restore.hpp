#pragma once
// The agent's restore of one mouse: its model's remembered settings, sent as `orvik load` sends a
// file, logged in one line.

#include "agent/agent.hpp"

namespace orvik::agent {

Restorer remembered_settings_restorer();

}  // namespace orvik::agent
