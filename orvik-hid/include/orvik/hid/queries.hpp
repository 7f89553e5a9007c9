#pragma once
// The read-only commands that learn the mouse's current state. One exchange each (battery: three).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"

namespace orvik::hid {

struct DpiStage {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const DpiStage&, const DpiStage&) = default;
};

struct DpiStages {
    std::vector<DpiStage> stages;
    std::uint8_t active_stage = 0;  // as reported: counts from 1, may be 0 or beyond the list
    friend bool operator==(const DpiStages&, const DpiStages&) = default;
};

struct BatteryStatus {
    bool charging = false;
    std::uint8_t level = 0;          // percent
    std::uint8_t low_threshold = 0;  // percent
    friend bool operator==(const BatteryStatus&, const BatteryStatus&) = default;
};

struct FirmwareVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

struct Resolution {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// The most stage records the 80 argument bytes hold.
inline constexpr std::size_t MAX_STAGE_RECORDS = 11;

Result<std::string> read_serial(const Device& device);
Result<FirmwareVersion> read_firmware(const Device& device);
Result<Resolution> read_dpi(const Device& device);
// No rate (nullopt) for an unknown rate code; the query still succeeds.
Result<std::optional<std::uint16_t>> read_polling_rate(const Device& device);
Result<std::uint8_t> read_brightness(const Device& device, const LedZone& zone);
Result<DpiStages> read_dpi_stages(const Device& device);
Result<BatteryStatus> read_battery(const Device& device);
Result<std::uint16_t> read_idle_time(const Device& device);

// Everything a connect reads. A field is absent when the model lacks the capability (it was not
// asked) and holds the query's error when the query failed.
struct DeviceReadings {
    const DeviceModel* model = nullptr;
    Result<std::string> serial = std::unexpected(DeviceError::command_not_supported());
    Result<FirmwareVersion> firmware = std::unexpected(DeviceError::command_not_supported());
    std::optional<Result<Resolution>> dpi;
    std::optional<Result<std::optional<std::uint16_t>>> polling_rate;  // inner empty: unknown rate code
    std::optional<Result<std::uint8_t>> brightness;                    // of the first zone
    std::optional<Result<DpiStages>> dpi_stages;
    std::optional<Result<BatteryStatus>> battery;
    std::optional<Result<std::uint16_t>> idle_seconds;
};

// The queries in connection order: serial, firmware, resolution, polling rate, brightness of the
// first zone, stages (only with stage support), battery, idle time; each only when the model has
// the capability. At most ten exchanges.
DeviceReadings read_device_state(const Device& device);

// Raw 0..255 to percent, rounded to the nearest.
constexpr std::uint8_t raw_to_percent(std::uint8_t raw) { return static_cast<std::uint8_t>((raw * 100 + 127) / 255); }

}  // namespace orvik::hid
