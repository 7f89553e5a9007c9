#pragma once
// `orvik battery`: one line per plugged-in mouse with a battery, once or (--watch) on every change.

#include <chrono>
#include <iosfwd>
#include <optional>

#include "orvik/battery/notify.hpp"
#include "orvik/battery/watch.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::battery {

struct BatteryRequest {
    std::optional<hid::VidPid> device;
    bool json = false;
    std::optional<std::chrono::seconds> watch;  // the interval
    bool notify = false;
};

// What the command reaches outside itself; the process entry gives the real ones.
struct BatteryServices {
    std::ostream& out;
    std::ostream& err;
    Notifier* notifier = nullptr;  // used with --notify
    Waiter* waiter = nullptr;      // used with --watch
    Now now = Clock::now;
};

// Exit status: 0 when a mouse was read (or the watch was stopped), 1 otherwise.
int run_battery(hid::HidContext& context, const BatteryRequest& request, BatteryServices& services);

}  // namespace orvik::battery
