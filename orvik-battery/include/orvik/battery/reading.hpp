#pragma once
// Battery readings of the plugged-in mice: which nodes to ask, one reading per node (the three
// battery exchanges and nothing else), and the line that shows it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::battery {

// A control node of a catalog model that has a battery. `ordinal` tells apart several mice of one
// model (0 for the first in enumeration order) and stays the same when a mouse comes back.
struct BatteryMouse {
    const hid::DeviceModel* model = nullptr;
    std::string path;
    std::size_t ordinal = 0;
};

// Every such node, in catalog order and within one model in enumeration order; only nodes of
// `only` when it is given.
std::vector<BatteryMouse> battery_mice(const hid::Enumeration& devices, const hid::DeviceModel* only = nullptr);

struct Reading {
    enum class State : std::uint8_t {
        Read,          // `status` holds the answer
        NoAnswer,      // the node opened but the mouse did not answer: asleep or out of range
        Disconnected,  // the mouse went away
        CannotOpen,    // the node would not open; `error` says why
    };
    State state = State::Disconnected;
    hid::BatteryStatus status{};
    std::string error;

    static Reading read(hid::BatteryStatus status) { return {State::Read, status, {}}; }
    static Reading disconnected() { return {}; }
    static Reading failed(State state, std::string error) { return {state, {}, std::move(error)}; }
};

// Opens the node, asks for the battery and closes it again.
Reading read_battery(hid::HidContext& context, const BatteryMouse& mouse);

// Whether a reading waits for another program's hold on the node to end, or gives up at once.
enum class LockWait : std::uint8_t { Wait, DoNotWait };
// The same; with DoNotWait, empty (nothing sent) while another program holds the node.
std::optional<Reading> read_battery(hid::HidContext& context, const BatteryMouse& mouse, LockWait wait);

// "Norvel Beryl (Receiver): 80 %, charging", "…: asleep or out of range", "…: disconnected",
// "…: cannot open: <reason>". No line break.
std::string text_line(const hid::DeviceModel& model, const Reading& reading);

// The same as one compact JSON object: model, vid_pid, status ("ok", "asleep", "disconnected",
// "error"), level, charging, low_threshold (null unless read), and error (only with "error").
std::string json_line(const hid::DeviceModel& model, const Reading& reading);

// At or below the mouse's own warning threshold and not charging.
bool is_low(const Reading& reading);

}  // namespace orvik::battery
