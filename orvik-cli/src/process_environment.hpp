#pragma once
// The outside world of a real process run of the `orvik` command line: standard streams, the HID
// layer (hidapi, or the simulated bus of --simulate), the user id and the program runner. Shared by
// `orvik` and orvik-agent, which add their own D-Bus side or hand-over.

#include "run.hpp"

namespace orvik::cli {

Environment process_environment();

}  // namespace orvik::cli
