/*
 * Small text helpers shared by the settings code: lower-casing, picking a model's first lighting
 * zone and writing DPI stages.
 */
#include "orvik/settings/text.hpp"

#include <fmt/format.h>

namespace orvik::settings {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const hid::LedZone* first_zone(const hid::DeviceModel& model) {
    if (!model.lighting || model.lighting->zones.empty()) return nullptr;
    return &model.lighting->zones.front();
}

std::string stage_text(const hid::DpiStage& s) {
    // Equal axes print once: 800 by 800 gives "800", and 800 by 1600 gives "800:1600".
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
    // An empty list reads "none (active: 0)", a filled one for example "800, 1600 (active: 1)".
    if (stages.empty()) return fmt::format("none (active: {})", active);
    return fmt::format("{} (active: {})", format_stages(stages), active);
}

}  // namespace orvik::settings
