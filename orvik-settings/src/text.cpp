#include "orvik/settings/text.hpp"

#include <fmt/format.h>

#include "orvik/hid/utf8.hpp"

namespace orvik::settings {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        const std::size_t length = c < 0x80 ? 1 : hid::utf8_sequence_length(text.substr(i));
        if (length == 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));  // C1: U+0080..U+009F
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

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

}  // namespace orvik::settings
