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
#include "orvik/settings/text.hpp"

namespace orvik::cli {

// The shared text helpers, under the names the subcommands use.
using settings::first_zone;
using settings::format_stages;
using settings::lower_ascii;
using settings::printable;
using settings::stage_text;
using settings::stages_with_active;

// What a failed query reads as.
inline constexpr std::string_view UNAVAILABLE = "(unavailable)";

// "1532:0088"
std::string vid_pid_of(const hid::DeviceModel& model);

// Label and value lines, the values starting in one column.
using Rows = std::vector<std::pair<std::string_view, std::string>>;
std::string aligned(const Rows& rows);

// The formatted value of a query, or UNAVAILABLE when it failed.
template <class T, class F>
std::string shown(const hid::Result<T>& result, F&& format) {
    return result ? format(*result) : std::string(UNAVAILABLE);
}

}  // namespace orvik::cli
