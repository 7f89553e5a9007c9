/*
 * Two text helpers: a model's vendor and product id as one string, and label/value rows padded so
 * the values start in one column.
 */
#include "format.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvik/hid/vid_pid.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

std::string vid_pid_of(const hid::DeviceModel& model) {
    return hid::to_string(hid::id_of(model));
}

std::string aligned(const Rows& rows) {
    std::size_t width = 0;
    for (const auto& [label, value] : rows) width = std::max(width, label.size());
    std::string out;
    // With labels "DPI" and "Polling", width is 7, so "DPI" is padded to 7 characters before the
    // two spaces.
    for (const auto& [label, value] : rows) out += fmt::format("{:<{}}  {}\n", label, width, value);
    return out;
}

}  // namespace orvik::cli
