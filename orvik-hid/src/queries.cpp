/*
 * Reads one setting at a time from a mouse. Each reader first checks that the device's model has
 * the capability, and returns command_not_supported before sending anything when it does not. It
 * then builds a request from a transaction id the model gives and fixed command bytes, runs it
 * through exchange and decodes fixed positions of the answer's argument bytes. Exchange errors
 * come back unchanged. read_device_state calls the readers in a fixed order and keeps each result
 * separately, so one failed read leaves the others in place.
 */
#include "orvik/hid/queries.hpp"

#include <algorithm>

#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/utf8.hpp"

namespace orvik::hid {
namespace {

// Joins two argument bytes high byte first, so args 0x03, 0x20 give 800; the caller keeps at + 1
// within the arguments.
std::uint16_t be16(const Report& r, std::size_t at) {
    return static_cast<std::uint16_t>((r.args[at] << 8) | r.args[at + 1]);
}

std::unexpected<DeviceError> not_supported() { return std::unexpected(DeviceError::command_not_supported()); }

// The resolution and stage reads both ask with 0x01 as the first argument.
Report dpi_request(const DpiCaps& dpi, std::uint8_t command_id, std::uint8_t size) {
    Report request = make_request(dpi.txn_id, 0x04, command_id, size);
    request.args[0] = 0x01;
    return request;
}

}  // namespace

Result<std::string> read_serial(const Device& device) {
    auto answer = exchange(device, make_request(device.model().serial_txn_id, 0x00, 0x82, 0x16));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The serial ends at the first zero among the 22 bytes; the answer's size is not consulted.
    auto first = answer->args.begin();
    auto end = std::find(first, first + 22, std::uint8_t{0});
    // Invalid UTF-8 in the serial turns into replacement characters instead of failing the read;
    // with no zero in the 22 bytes, all 22 are kept.
    return utf8_lossy(std::span<const std::uint8_t>(first, end));
}

Result<FirmwareVersion> read_firmware(const Device& device) {
    auto answer = exchange(device, make_request(device.model().firmware_txn_id, 0x00, 0x81, 0x02));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return FirmwareVersion{answer->args[0], answer->args[1]};
}

Result<Resolution> read_dpi(const Device& device) {
    const auto& dpi = device.model().dpi;
    if (!dpi) return not_supported();
    auto answer = exchange(device, dpi_request(*dpi, 0x85, 0x07));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // x comes from args 1..2 and y from args 3..4, both high byte first; args 0 is not read.
    return Resolution{be16(*answer, 1), be16(*answer, 3)};
}

Result<std::optional<std::uint16_t>> read_polling_rate(const Device& device) {
    const auto& polling = device.model().polling;
    if (!polling) return not_supported();
    auto answer = exchange(device, make_request(polling->txn_id, 0x00, 0x85, 0x01));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An unknown code is still a successful read, returned as an empty optional so callers can
    // tell it from a failed exchange.
    switch (answer->args[0]) {
    case 0x01: return std::optional<std::uint16_t>(1000);
    case 0x02: return std::optional<std::uint16_t>(500);
    case 0x08: return std::optional<std::uint16_t>(125);
    default: return std::optional<std::uint16_t>();
    }
}

Result<std::uint8_t> read_brightness(const Device& device, const LedZone& zone) {
    if (!device.model().lighting) return not_supported();
    // brightness_txn_id can differ from the lighting entry's own id for some models, so the
    // request takes its id from there.
    Report request = make_request(brightness_txn_id(device.model()), 0x0f, 0x84, 0x03);
    request.args[0] = 0x01;
    request.args[1] = zone.id;
    auto answer = exchange(device, request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->args[2];
}

Result<DpiStages> read_dpi_stages(const Device& device) {
    const auto& dpi = device.model().dpi;
    if (!dpi) return not_supported();
    auto answer = exchange(device, dpi_request(*dpi, 0x86, 0x26));
    if (!answer) return std::unexpected(std::move(answer.error()));
    DpiStages result;
    result.active_stage = answer->args[1];
    // The device's count is clamped so the loop reads at most MAX_STAGE_RECORDS seven-byte
    // records.
    const std::size_t count = std::min<std::size_t>(answer->args[2], MAX_STAGE_RECORDS);
    result.stages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Stage 1 starts at args 10, with x at 11..12 and y at 13..14; the stage number byte
        // itself is never read.
        const std::size_t at = 3 + 7 * i;  // stage number, x, y, two ignored bytes
        result.stages.push_back(DpiStage{be16(*answer, at + 1), be16(*answer, at + 3)});
    }
    return result;
}

Result<BatteryStatus> read_battery(const Device& device) {
    const auto& txn = device.model().battery_txn_id;
    if (!txn) return not_supported();
    // Level, charging flag and threshold are asked in this order; the first failure returns at
    // once and later requests are not sent.
    auto level = exchange(device, make_request(*txn, 0x07, 0x80, 0x02));
    if (!level) return std::unexpected(std::move(level.error()));
    auto charging = exchange(device, make_request(*txn, 0x07, 0x84, 0x02));
    if (!charging) return std::unexpected(std::move(charging.error()));
    auto threshold = exchange(device, make_request(*txn, 0x07, 0x81, 0x01));
    if (!threshold) return std::unexpected(std::move(threshold.error()));
    // Any non-zero byte means charging; level and threshold are raw bytes scaled by
    // raw_to_percent.
    return BatteryStatus{charging->args[1] != 0, raw_to_percent(level->args[1]), raw_to_percent(threshold->args[0])};
}

Result<std::uint16_t> read_idle_time(const Device& device) {
    const auto& idle = device.model().idle;
    if (!idle) return not_supported();
    auto answer = exchange(device, make_request(idle->txn_id, 0x07, 0x83, 0x02));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Seconds are args 0..1 high byte first, so 0x01, 0x2c is 300.
    return be16(*answer, 0);
}

// Serial and firmware are always read; every other field is assigned only when the model has that
// capability, and a field that is assigned may still hold an error.
DeviceReadings read_device_state(const Device& device) {
    const DeviceModel& model = device.model();
    DeviceReadings r;
    r.model = &model;
    r.serial = read_serial(device);
    r.firmware = read_firmware(device);
    if (model.dpi) r.dpi = read_dpi(device);
    if (model.polling) r.polling_rate = read_polling_rate(device);
    // Only the first zone's brightness is read.
    if (model.lighting && !model.lighting->zones.empty())
        r.brightness = read_brightness(device, model.lighting->zones.front());
    // A model with dpi but max_stages of 0 skips the stage read.
    if (model.dpi && model.dpi->max_stages != 0) r.dpi_stages = read_dpi_stages(device);
    if (model.battery_txn_id) r.battery = read_battery(device);
    if (model.idle) r.idle_seconds = read_idle_time(device);
    return r;
}

}  // namespace orvik::hid
