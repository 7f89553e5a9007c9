#pragma once
// A virtual mouse's state as key=value lines (for tests to check what a command changed), and
// the reverse: setting state fields from key=value words (to preload a mouse).

#include <expected>
#include <string>
#include <string_view>

#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::vmtest {

// One "key=value" line per field, in a fixed order:
//   model, vid_pid, dpi_x, dpi_y, stages (n:XxY,...), active_stage, polling_code, polling_hz,
//   brightness.<zone id as 0xNN> per stored zone, effect (hex bytes), effect_code, static_colour
//   (rrggbb or none), idle_seconds, battery_raw, charging, threshold_raw, serial, firmware, violations
std::string state_lines(const sim::VirtualMouse& mouse);

// Keys: dpi_x, dpi_y, stages (XxY,... numbered from 0), active_stage, polling_code,
// brightness.<zone id>, idle_seconds, battery_raw, charging, threshold_raw, serial,
// firmware (major.minor). Numbers in decimal or 0x-hexadecimal.
std::expected<void, std::string> set_state_field(sim::MouseState& state, std::string_view key,
                                                 std::string_view value);

}  // namespace orvik::vmtest
