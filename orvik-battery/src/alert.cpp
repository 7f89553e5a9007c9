/*
 * Turns a reading and the previous alert into the next one, rising at once and falling only after
 * a margin.
 */
#include "orvik/battery/alert.hpp"

#include <algorithm>

namespace orvik::battery {

Alert next_alert(Alert before, const hid::BatteryStatus& status) {
    if (status.charging) return Alert::None;
    const int level = status.level;
    const Alert reached = level > status.low_threshold ? Alert::None
                          : level < CRITICAL_LEVEL      ? Alert::Critical
                                                        : Alert::Low;
    Alert kept = before;
    // Critical steps down to Low at level 8 (5 plus margin 3), and the next check may drop it
    // further to None.
    if (kept == Alert::Critical && level >= CRITICAL_LEVEL + ALERT_RELEASE_MARGIN) kept = Alert::Low;
    if (kept == Alert::Low && level >= status.low_threshold + ALERT_RELEASE_MARGIN) kept = Alert::None;
    // max works because None, Low and Critical are declared in rising order.
    return std::max(reached, kept);
}

}  // namespace orvik::battery
