#pragma once
// `orvik battery --notify` in a real process: the battery command of the battery library with the
// desktop's notification service.

#include <iosfwd>
#include <vector>

#include "orvik/battery/command.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::agent {

// Gives the exit status.
int run_battery_notify(const std::vector<hid::VidPid>& simulate, const battery::BatteryRequest& request,
                       std::ostream& out, std::ostream& err);

}  // namespace orvik::agent
