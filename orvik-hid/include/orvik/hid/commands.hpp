/*
 * Declares the setters that send a new value to an open mouse; each returns Result<void>, so a
 * failure arrives as a DeviceError. The range-check messages are string_view literals, which suits
 * DeviceError::invalid_argument, since it keeps only a view of its text. Effect holds an effect's
 * parameters, and the index of its alternative is the effect code sent to the device.
 * threshold_code turns a battery percentage into the byte range the device takes.
 */
#pragma once
// The seven operations that change a setting of the open mouse.

#include <cstdint>
#include <span>
#include <variant>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::hid {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace effect {
struct Off {};
struct Static { Rgb colour; };
struct Spectrum {};
struct BreathRandom {};
struct BreathSingle { Rgb colour; };
struct BreathDual { Rgb first; Rgb second; };
struct Reactive { std::uint8_t speed = 0; Rgb colour; };
}  // namespace effect

// The alternatives are in effect-code order: index() is the EffectCode.
using Effect = std::variant<effect::Off, effect::Static, effect::Spectrum, effect::BreathRandom,
                            effect::BreathSingle, effect::BreathDual, effect::Reactive>;

// Off gives 0 and Reactive gives 6, the last code effect_label names. Reordering the variant would
// change the codes sent.
inline EffectCode effect_code(const Effect& e) { return static_cast<EffectCode>(e.index()); }

inline constexpr std::string_view DPI_OUT_OF_RANGE = "DPI out of range for this device";
inline constexpr std::string_view STAGE_DPI_OUT_OF_RANGE = "stage DPI out of range";
inline constexpr std::string_view ACTIVE_STAGE_OUT_OF_RANGE = "active stage out of range";
inline constexpr std::string_view STAGE_COUNT_OUT_OF_RANGE = "stage count out of range";
inline constexpr std::string_view POLLING_RATE_NOT_SUPPORTED = "polling rate not supported by this device";
inline constexpr std::string_view IDLE_OUT_OF_RANGE = "idle seconds out of range";
inline constexpr std::string_view THRESHOLD_OUT_OF_RANGE = "threshold percent must be 0..=100";

Result<void> set_dpi(const Device& device, std::uint16_t x, std::uint16_t y);
Result<void> set_dpi_stages(const Device& device, std::uint8_t active_stage, std::span<const DpiStage> stages);
Result<void> set_polling_rate(const Device& device, std::uint16_t rate);
Result<void> set_idle_time(const Device& device, std::uint16_t seconds);
Result<void> set_low_battery_threshold(const Device& device, std::uint8_t percent);
Result<void> set_brightness(const Device& device, const LedZone& zone, std::uint8_t brightness);
Result<void> set_effect(const Device& device, const LedZone& zone, const Effect& effect);

// (percent × 255 + 50) / 100, clamped to 0x0c..0x3f.
constexpr std::uint8_t threshold_code(std::uint8_t percent) {
    // percent is promoted, so 100 × 255 + 50 fits. 10 % gives 2600 / 100 = 26 (0x1a), and 0 %
    // clamps up to 0x0c. Any percent from 25 upward (25 gives 64) clamps down to 0x3f.
    unsigned code = (percent * 255u + 50u) / 100u;
    if (code < 0x0c) code = 0x0c;
    if (code > 0x3f) code = 0x3f;
    return static_cast<std::uint8_t>(code);
}

}  // namespace orvik::hid
