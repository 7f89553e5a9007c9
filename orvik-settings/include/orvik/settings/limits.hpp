#pragma once
// What a model accepts, read from its catalog entry and checked before anything is sent. An error
// is the message of a usage error and names what is accepted, e.g.
// "DPI 30000 is out of range for Norvel Garnet Ultimate (Receiver): 100 to 26000".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvik/hid/catalog.hpp"
#include "orvik/settings/request.hpp"

namespace orvik::settings {

// The setting against the model: the capability is there ("Norvel Jasper V2 has no idle timer")
// and every value is one the model takes. The low-battery threshold is left to the library
// (0 to 100 %; the mouse keeps 5 to 25 %, see effective_threshold).
std::expected<void, std::string> check_setting(const hid::DeviceModel& model, const SetRequest& setting);

// `--zone all`: every zone of the model, in catalog order.
inline constexpr std::string_view ALL_ZONES = "all";

// The model's lighting zone of that name, in any case; the error lists the model's zones.
std::expected<hid::LedZone, std::string> find_zone(const hid::DeviceModel& model, std::string_view name);

// The low-battery threshold that may be asked for, in percent.
inline constexpr std::uint8_t MAX_THRESHOLD = 100;

// The low-battery threshold the mouse holds after being sent `percent`: 5 to 25 %.
inline constexpr std::uint8_t MIN_HELD_THRESHOLD = 5;
inline constexpr std::uint8_t MAX_HELD_THRESHOLD = 25;
std::uint8_t effective_threshold(std::uint8_t percent);

}  // namespace orvik::settings
