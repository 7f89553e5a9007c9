#pragma once
// Announcements of hidraw nodes being added and removed, as the system's device manager makes
// them. A source is pollable: its descriptor becomes readable when announcements are waiting, so a
// thread or a poll loop can sleep on it; read_events() then takes them without blocking.
//
//   auto source = orvik::hid::open_hotplug_monitor();   // fails without a udev daemon
//   pollfd p{(*source)->fd(), POLLIN, 0};
//   while (poll(&p, 1, -1) > 0)
//       for (const HotplugEvent& e : (*source)->read_events()) ...

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "orvik/hid/error.hpp"

namespace orvik::hid {

enum class HotplugAction : std::uint8_t {
    Add,
    Remove,
    // Announcements were lost (the system's queue overflowed): any node may have come or gone, and
    // only a new enumeration tells. Carries no path.
    Overflow,
};

struct HotplugEvent {
    HotplugAction action = HotplugAction::Add;
    std::string path;  // the node, e.g. "/dev/hidraw3": the path an enumeration record carries
    // From the parent HID device, for adds; 0 when unknown (always for removes).
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::chrono::steady_clock::time_point received{};  // when the source read it

    friend bool operator==(const HotplugEvent&, const HotplugEvent&) = default;
};

// The descriptor may also show an error flag (POLLERR) when announcements were lost; read_events()
// takes the error with the rest, and the caller treats the flag as an Overflow announcement. Only a
// hang-up (POLLHUP, POLLNVAL) ends a source.
class HotplugSource {
public:
    virtual ~HotplugSource() = default;
    // Readable while announcements are waiting. Owned by the source.
    virtual int fd() const = 0;
    // Every announcement waiting now, oldest first; never blocks. Empty when none is waiting.
    virtual std::vector<HotplugEvent> read_events() = 0;
};

// What poll(2) said about a source's descriptor, as the reader acts on it.
struct HotplugReadiness {
    bool readable = false;  // announcements or an error waiting: call read_events()
    bool lost = false;      // the error flag: announcements were lost
    bool hung_up = false;   // the source ended: stop listening to it
};
HotplugReadiness hotplug_readiness(short revents);

// After an error flag a reader looks at the source again only this much later: a flag that did not
// clear would otherwise wake it without pause.
inline constexpr std::chrono::milliseconds HOTPLUG_ERROR_PAUSE{100};

// Watches the hidraw subsystem through libudev's monitor on the "udev" source, so that a node is
// announced only after its access rules were applied. Fails when there is no udev daemon (a
// container, an early boot shell) or the monitor cannot be set up; callers then go without.
std::expected<std::unique_ptr<HotplugSource>, BackendFailure> open_hotplug_monitor();

// "add", "remove" or "overflow".
const char* action_word(HotplugAction action);

// A steady-clock reading as seconds with six decimals, for log lines that time a plug from the
// announcement to the first request (the log itself carries no time stamps).
std::string monotonic_stamp(std::chrono::steady_clock::time_point at);

}  // namespace orvik::hid
