#pragma once
// `orvik battery --watch`: poll every interval, and at once when the system announces that a
// mouse came or went, until asked to stop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "orvik/battery/loop_source.hpp"
#include "orvik/battery/tracker.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"

namespace orvik::battery {

using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;

inline constexpr std::chrono::seconds DEFAULT_WATCH_INTERVAL{60};
inline constexpr std::chrono::seconds MIN_WATCH_INTERVAL{10};

// What ended a wait.
enum class Wake : std::uint8_t {
    Deadline,  // the time asked for has come
    Devices,   // a mouse may have been plugged in or pulled out
    Stop,      // SIGINT or SIGTERM
};

// The loop's only way to pass time, so that tests can drive it with a clock of their own.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual Wake wait_until(Clock::time_point deadline) = 0;
};

// Sleeps in poll(2) on a signalfd for SIGINT and SIGTERM (blocked while the waiter lives) and on
// the system's hotplug announcements, when there are any: an added Norvel node, any removed node or
// an error flag (announcements were lost) ends the wait. Without announcements, or after they hung
// up, it is a plain timed wait. `also` (the notifier's bus) is served at every wake without ending
// the wait.
std::expected<std::unique_ptr<Waiter>, std::string> make_signal_waiter(std::unique_ptr<hid::HotplugSource> hotplug,
                                                                      LoopSource* also = nullptr);

// Polls everyone at once and then at every interval; after an announcement only newcomers are
// read and leavers reported. Gives the exit status: 0 when stopped, 1 when the output could not be
// written.
int watch(hid::HidContext& context, Tracker& tracker, std::chrono::seconds interval, const Now& now, Waiter& waiter,
          std::ostream& out, std::ostream& err);

}  // namespace orvik::battery
