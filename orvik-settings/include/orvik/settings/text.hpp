#pragma once
// Text shared by the settings' messages and the programs that show them.

#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/printable.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::settings {

// Text from a mouse or the system made safe for a terminal; the protocol library's rule.
using hid::printable;

// ASCII letters made lower case, for names matched in any case.
std::string lower_ascii(std::string_view text);

// The model's first lighting zone, or null without lighting.
const hid::LedZone* first_zone(const hid::DeviceModel& model);

// "800" or "800:600"
std::string stage_text(const hid::DpiStage& stage);
// "400, 800:1600, 3200"
std::string format_stages(const std::vector<hid::DpiStage>& stages);
// "400, 800 (active: 2)", or "none (active: 1)"
std::string stages_with_active(const std::vector<hid::DpiStage>& stages, unsigned active);

}  // namespace orvik::settings
