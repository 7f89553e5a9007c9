#pragma once
// `orvik agent` in a real process: the HID layer of the session, the system's announcements and
// the user's buses.

#include "command.hpp"

namespace orvik::agent {

int run_agent(cli::Session& session, bool tray);

}  // namespace orvik::agent
