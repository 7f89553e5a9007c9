#pragma once
// One lighting effect as JSON, shared by the settings file and the effect note:
// {"name": "reactive", "colours": ["#00ff00"], "speed": 2}; colours only where the effect has
// them, the speed only for reactive.

#include <optional>

#include <nlohmann/json.hpp>

#include "orvik/hid/commands.hpp"

namespace orvik::settings::detail {

nlohmann::ordered_json effect_json(const hid::Effect& effect);

// The effect of such an object (no "zone" key), or none when anything in it is wrong.
std::optional<hid::Effect> effect_of_json(const nlohmann::ordered_json& value);

}  // namespace orvik::settings::detail
