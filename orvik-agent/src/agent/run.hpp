#pragma once
// `orvik agent` in a real process: the HID layer (the real devices or the simulated bus), the
// system's announcements and the user's buses.

#include <iosfwd>
#include <vector>

#include "orvik/hid/vid_pid.hpp"

namespace orvik::agent {

// Runs until stopped; `simulate` not empty: on a simulated bus with these models. Gives the exit
// status. `log` is standard error: the journal under systemd.
int run_agent(const std::vector<hid::VidPid>& simulate, bool tray, std::ostream& log);

}  // namespace orvik::agent
