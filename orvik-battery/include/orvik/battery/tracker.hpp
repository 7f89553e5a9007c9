#pragma once
// The battery state of every plugged-in mouse, as last reported: a poll reads the mice, prints a
// line for each one whose state changed and raises the low-battery notification when a mouse
// crosses its threshold. One poll is `orvik battery`; `--watch` polls again and again.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "orvik/battery/alert.hpp"
#include "orvik/battery/notify.hpp"
#include "orvik/battery/reading.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/hid_backend.hpp"

namespace orvik::battery {

struct TrackerOptions {
    bool json = false;
    const hid::DeviceModel* only = nullptr;  // -d: one model only
    Notifier* notifier = nullptr;            // --notify
    // DoNotWait: a mouse whose node another program holds is left for a later poll (an event loop
    // that must not stall), counted in PollSummary::busy.
    LockWait lock_wait = LockWait::Wait;
};

struct PollSummary {
    std::size_t present = 0;  // mice with a battery in the enumeration
    std::size_t read = 0;     // of them, read in this poll
    std::size_t busy = 0;     // of them, skipped because another program held the node
};

class Tracker {
public:
    Tracker(hid::HidContext& context, TrackerOptions options, std::ostream& out, std::ostream& err);

    enum class Scope : std::uint8_t {
        Everyone,   // read every present mouse
        Newcomers,  // read only mice that were not there (or not readable) at the last poll
    };

    // Looks at the context's current enumeration; mice that left are reported as disconnected.
    PollSummary poll(Scope scope);
    // The last reading of the mouse at `path`, while it is present; null otherwise.
    const Reading* reading_of(const std::string& path) const;

private:
    struct Key {
        const hid::DeviceModel* model = nullptr;
        std::size_t ordinal = 0;
        auto operator<=>(const Key&) const = default;
    };
    struct Tracked {
        std::string path;  // empty while away
        Reading reading;
        std::string line;  // the line last printed, text or JSON
        Alert alert = Alert::None;
        std::uint32_t notification = 0;
    };

    void report(const Key& key, Tracked& mouse, Reading reading);
    void alert_if_crossed(const Key& key, Tracked& mouse);

    hid::HidContext& context_;
    TrackerOptions options_;
    std::ostream& out_;
    std::ostream& err_;
    std::map<Key, Tracked> mice_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvik::battery
