#pragma once
// One setting sent to a mouse: what `orvik set` and a settings file carry, how it is sent, and
// how it is described afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::settings {

struct SetDpi {
    std::uint16_t dpi = 0;               // X, and Y unless dpi_y is given
    std::optional<std::uint16_t> dpi_y;
};
struct SetStages { std::uint8_t active = 0; std::vector<hid::DpiStage> stages; };
struct SetPolling { std::uint16_t hz = 0; };
// Lighting goes to `zone`, a zone of the model's catalog entry; absent: the model's first zone.
struct SetBrightness { std::uint8_t brightness = 0; std::optional<hid::LedZone> zone; };
struct SetEffect { hid::Effect effect; std::optional<hid::LedZone> zone; };
struct SetIdle { std::uint16_t seconds = 0; };
struct SetThreshold { std::uint8_t percent = 0; };
using SetRequest = std::variant<SetDpi, SetStages, SetPolling, SetBrightness, SetEffect, SetIdle, SetThreshold>;

// The configurator's action label: "set DPI", "set DPI stages", "set polling rate",
// "set brightness", "set effect", "set idle", "set threshold".
std::string_view action_label(const SetRequest& request);

// Sends the command; brightness and effect without a zone go to the model's first lighting zone.
hid::Result<void> apply_setting(const hid::Device& device, const SetRequest& request);

// What was set, for the confirmation line, e.g. "DPI set to 1600".
std::string describe_setting(const hid::DeviceModel& model, const SetRequest& request);

}  // namespace orvik::settings
