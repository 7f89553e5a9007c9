/*
 * Finds the battery-capable mice in a device enumeration, reads one mouse's battery over its
 * control node, and renders a reading as a text or JSON line. Discovery gives each node a
 * per-model ordinal, so a caller can key mice by model and position. Reading reopens the
 * remembered path, takes the exchange lock, and maps a device error to a Reading state. A
 * disconnection shows as the disconnected state whichever step hit it.
 */
#include "orvik/battery/reading.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvik/settings/text.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::battery {

namespace {

// A Disconnected error wins over the stage-specific state, so a mouse pulled out mid-read reports
// as gone rather than as unopenable or silent.
Reading failed(const hid::DeviceError& error, Reading::State otherwise) {
    if (error.kind() == hid::ErrorKind::Disconnected) return Reading::disconnected();
    return Reading::failed(otherwise, error.message());
}

}  // namespace

std::vector<BatteryMouse> battery_mice(const hid::Enumeration& devices, const hid::DeviceModel* only) {
    std::vector<BatteryMouse> found;
    // The outer loop runs over the catalog, so results come out in catalog order whatever the
    // enumeration order; ordinals restart at 0 for each model and count its control nodes in
    // enumeration order.
    for (const hid::DeviceModel& model : hid::device_catalog()) {
        if (!model.battery_txn_id || (only != nullptr && only != &model)) continue;
        std::size_t ordinal = 0;
        for (const hid::HidDeviceInfo& node : devices)
            if (hid::is_control_record(model, node)) found.push_back({&model, node.path, ordinal++});
    }
    return found;
}

std::optional<Reading> read_battery(hid::HidContext& context, const BatteryMouse& mouse, LockWait wait) {
    const hid::DeviceModel& model = *mouse.model;
    // A one-entry enumeration built from the remembered path, so open_device opens exactly this
    // node and not another of the same model.
    const hid::Enumeration node{{mouse.path, model.vendor_id, model.product_id, model.interface_number}};
    auto opened = hid::open_device(context, node, model.vendor_id, model.product_id, model.interface_number);
    if (!opened) return failed(opened.error(), Reading::State::CannotOpen);
    const hid::Device device(model, std::move(*opened));
    // Held around the three exchanges, which then take it again at once.
    std::optional<hid::ExchangeLock> held =
        wait == LockWait::Wait ? std::optional(hid::lock_exchanges(device)) : hid::try_lock_exchanges(device);
    if (!held) return std::nullopt;
    auto status = hid::read_battery(device);
    if (!status) return failed(status.error(), Reading::State::NoAnswer);
    return Reading::read(*status);
}

Reading read_battery(hid::HidContext& context, const BatteryMouse& mouse) {
    // The dereference relies on this overload never getting nullopt: only the lock check returns
    // it, and a blocking lock always yields one.
    return *read_battery(context, mouse, LockWait::Wait);
}

std::string text_line(const hid::DeviceModel& model, const Reading& reading) {
    switch (reading.state) {
    case Reading::State::Read:
        return fmt::format("{}: {} %, {}", model.name, reading.status.level,
                           reading.status.charging ? "charging" : "not charging");
    case Reading::State::NoAnswer: return fmt::format("{}: asleep or out of range", model.name);
    case Reading::State::Disconnected: return fmt::format("{}: disconnected", model.name);
    case Reading::State::CannotOpen: return fmt::format("{}: cannot open: {}", model.name, settings::printable(reading.error));
    }
    return {};
}

std::string json_line(const hid::DeviceModel& model, const Reading& reading) {
    // Indexed by the state's underlying value, so these words must stay in the declaration order
    // of Reading::State; the tests show Read as "ok" and NoAnswer as "asleep".
    static constexpr const char* STATUS_WORDS[] = {"ok", "asleep", "disconnected", "error"};
    nlohmann::ordered_json j;
    j["model"] = model.name;
    j["vid_pid"] = hid::to_string(hid::id_of(model));
    j["status"] = STATUS_WORDS[static_cast<std::size_t>(reading.state)];
    const bool read = reading.state == Reading::State::Read;
    // Unread states carry null for level, charging and threshold, so every line has the same keys.
    j["level"] = read ? nlohmann::ordered_json(reading.status.level) : nullptr;
    j["charging"] = read ? nlohmann::ordered_json(reading.status.charging) : nullptr;
    j["low_threshold"] = read ? nlohmann::ordered_json(reading.status.low_threshold) : nullptr;
    if (reading.state == Reading::State::CannotOpen) j["error"] = reading.error;
    // Compact output; non-ASCII text is kept as is, and invalid UTF-8, for instance in a device
    // error text, is replaced instead of making dump throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_low(const Reading& reading) {
    // The threshold itself counts as low: at level 15 with a threshold of 15 and not charging this
    // is true; a charging mouse or an unread state is never low.
    return reading.state == Reading::State::Read && !reading.status.charging &&
           reading.status.level <= reading.status.low_threshold;
}

}  // namespace orvik::battery
