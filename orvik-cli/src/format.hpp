#pragma once
// Formatting shared by the subcommands' text output.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::cli {

// What a failed query reads as.
inline constexpr std::string_view UNAVAILABLE = "(unavailable)";

// Text from a mouse or the system made safe for a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 become \xNN (\u0080 to \u009f for C1), so a serial cannot move the
// cursor or rewrite the screen. Everything else is kept as it is.
std::string printable(std::string_view text);

// ASCII letters made lower case, for names matched in any case.
std::string lower_ascii(std::string_view text);

// "1532:0088"
std::string vid_pid_of(const hid::DeviceModel& model);

// The model's first lighting zone, or null without lighting.
const hid::LedZone* first_zone(const hid::DeviceModel& model);

// "800" or "800:600"
std::string stage_text(const hid::DpiStage& stage);
// "400, 800:1600, 3200"
std::string format_stages(const std::vector<hid::DpiStage>& stages);
// "400, 800 (active: 2)", or "none (active: 1)"
std::string stages_with_active(const std::vector<hid::DpiStage>& stages, unsigned active);

// Label and value lines, the values starting in one column.
using Rows = std::vector<std::pair<std::string_view, std::string>>;
std::string aligned(const Rows& rows);

// The formatted value of a query, or UNAVAILABLE when it failed.
template <class T, class F>
std::string shown(const hid::Result<T>& result, F&& format) {
    return result ? format(*result) : std::string(UNAVAILABLE);
}

}  // namespace orvik::cli
