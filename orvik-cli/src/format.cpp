#include "format.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvik/hid/vid_pid.hpp"

namespace orvik::cli {

std::string vid_pid_of(const hid::DeviceModel& model) {
    return hid::to_string(hid::VidPid{model.vendor_id, model.product_id});
}

const hid::LedZone* first_zone(const hid::DeviceModel& model) {
    if (!model.lighting || model.lighting->zones.empty()) return nullptr;
    return &model.lighting->zones.front();
}

std::string stage_text(const hid::DpiStage& s) {
    return s.x == s.y ? fmt::format("{}", s.x) : fmt::format("{}:{}", s.x, s.y);
}

std::string format_stages(const std::vector<hid::DpiStage>& stages) {
    std::string out;
    for (const hid::DpiStage& s : stages) {
        if (!out.empty()) out += ", ";
        out += stage_text(s);
    }
    return out;
}

std::string stages_with_active(const std::vector<hid::DpiStage>& stages, unsigned active) {
    if (stages.empty()) return fmt::format("none (active: {})", active);
    return fmt::format("{} (active: {})", format_stages(stages), active);
}

std::string aligned(const Rows& rows) {
    std::size_t width = 0;
    for (const auto& [label, value] : rows) width = std::max(width, label.size());
    std::string out;
    for (const auto& [label, value] : rows) out += fmt::format("{:<{}}  {}\n", label, width, value);
    return out;
}

}  // namespace orvik::cli
