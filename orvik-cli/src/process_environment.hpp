#pragma once
// The outside world of a real process run of the `orvik` command line: standard streams, the HID
// layer (hidapi, or the simulated bus of --simulate), the user id and the program runner; `orvik`
// adds its hand-over to orvik-agent.

#include "run.hpp"

namespace orvik::cli {

Environment process_environment();

}  // namespace orvik::cli
