/*
 * Turns a simulated mouse's state into key=value text and parses key=value words back into a
 * MouseState. state_lines reads the mouse's state() and model() and formats one line per key
 * through a small lambda. set_state_field dispatches on the key and parses numbers through
 * number() with a per-field upper bound, then assign narrows them. The compound keys stages,
 * firmware and brightness.<zone> reuse split and number to take their values apart before storing
 * them.
 */
#include "state_text.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace orvik::vmtest {
namespace {

// Only three codes are known here; any other code prints as polling_hz=0, e.g. code 0x04 gives 0.
std::uint16_t polling_hz(std::uint8_t code) {
    switch (code) {
        case 0x01: return 1000;
        case 0x02: return 500;
        case 0x08: return 125;
        default: return 0;
    }
}

// Accepts decimal or a 0x/0X-prefixed hex value, e.g. "0x1f" with max 0xff strips the prefix,
// parses 31 in base 16 and passes. A bare "0x" leaves empty text and fails.
std::expected<unsigned long, std::string> number(std::string_view text, unsigned long max) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // end must reach the text's end so "12abc" is rejected instead of read as 12. v > max keeps
    // the value inside the caller's field before assign narrows it.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v > max)
        return std::unexpected(fmt::format("'{}' is not a number in 0..{}", text, max));
    return v;
}

// Always yields at least one part: empty text gives one empty view, and a trailing separator gives
// an empty last part, e.g. "1.2." splits into "1", "2", "". The views point into the caller's
// text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// Range-checks through number before the cast, so the field is untouched when the value fails. For
// the bool charging field, max 1 allows only 0 or 1.
template <typename T>
std::expected<void, std::string> assign(T& field, std::string_view value, unsigned long max) {
    auto v = number(value, max);
    if (!v) return std::unexpected(v.error());
    field = static_cast<T>(*v);
    return {};
}

}  // namespace

std::string state_lines(const sim::VirtualMouse& mouse) {
    const auto& s = mouse.state();
    const auto& model = mouse.model();
    std::string out;
    auto line = [&](std::string_view key, const auto& value) { out += fmt::format("{}={}\n", key, value); };

    line("model", model.name);
    line("vid_pid", fmt::format("{:04x}:{:04x}", model.vendor_id, model.product_id));
    line("dpi_x", s.dpi_x);
    line("dpi_y", s.dpi_y);
    std::vector<std::string> stages;
    // Each stage prints as number:XxY, e.g. stage 0 at 800 by 800 gives "0:800x800". The joined
    // list is empty when there are no stages.
    for (const auto& st : s.stages) stages.push_back(fmt::format("{}:{}x{}", st.number, st.x, st.y));
    line("stages", fmt::format("{}", fmt::join(stages, ",")));
    line("active_stage", s.active_stage);
    line("polling_code", fmt::format("0x{:02x}", s.polling_code));
    line("polling_hz", polling_hz(s.polling_code));
    // One line per stored zone with the zone id as two hex digits, e.g. zone 1 at 128 gives
    // brightness.0x01=128.
    for (const auto& [zone, value] : s.brightness) line(fmt::format("brightness.0x{:02x}", zone), value);
    line("effect", fmt::format("{:02x}", fmt::join(s.effect, " ")));
    line("effect_code", s.effect_code ? fmt::format("{}", *s.effect_code) : std::string("none"));
    // The three colour bytes are concatenated as hex, e.g. {255, 0, 16} gives ff0010.
    line("static_colour", s.static_colour ? fmt::format("{:02x}{:02x}{:02x}", (*s.static_colour)[0],
                                                        (*s.static_colour)[1], (*s.static_colour)[2])
                                          : std::string("none"));
    line("idle_seconds", s.idle_seconds);
    line("battery_raw", s.battery_raw);
    line("charging", s.charging ? 1 : 0);
    line("threshold_raw", fmt::format("0x{:02x}", s.threshold_raw));
    line("serial", s.serial);
    line("firmware", fmt::format("{}.{}", s.firmware_major, s.firmware_minor));
    // Prints only how many protocol violations were recorded, not their text.
    line("violations", mouse.protocol_violations().size());
    return out;
}

// Keys match exactly. Bounds are 0xffff for dpi, idle_seconds and stage sizes, 0xff for the byte
// fields, and 1 for charging. An unknown key returns an error naming it.
std::expected<void, std::string> set_state_field(sim::MouseState& s, std::string_view key, std::string_view value) {
    if (key == "dpi_x") return assign(s.dpi_x, value, 0xffff);
    if (key == "dpi_y") return assign(s.dpi_y, value, 0xffff);
    if (key == "active_stage") return assign(s.active_stage, value, 0xff);
    if (key == "polling_code") return assign(s.polling_code, value, 0xff);
    if (key == "idle_seconds") return assign(s.idle_seconds, value, 0xffff);
    if (key == "battery_raw") return assign(s.battery_raw, value, 0xff);
    if (key == "threshold_raw") return assign(s.threshold_raw, value, 0xff);
    if (key == "charging") return assign(s.charging, value, 1);
    if (key == "serial") {
        s.serial = std::string(value);
        return {};
    }
    if (key == "firmware") {
        // Exactly one dot is needed: "1.2" sets major 1 and minor 2, while "1" or "1.2.3" fail.
        const auto parts = split(value, '.');
        if (parts.size() != 2) return std::unexpected("firmware wants major.minor");
        if (auto r = assign(s.firmware_major, parts[0], 0xff); !r) return r;
        return assign(s.firmware_minor, parts[1], 0xff);
    }
    if (key == "stages") {
        std::vector<sim::StageRecord> stages;
        // An empty value clears the list; without this check split would yield one empty part that
        // fails the XxY test.
        if (!value.empty()) {
            for (const auto part : split(value, ',')) {
                const auto xy = split(part, 'x');
                if (xy.size() != 2) return std::unexpected(fmt::format("stage '{}' is not XxY", part));
                // Stage numbers come from position, not from the text: "800x800,1600x1200" gives
                // stages 0 and 1.
                sim::StageRecord rec{static_cast<std::uint8_t>(stages.size()), 0, 0};
                if (auto r = assign(rec.x, xy[0], 0xffff); !r) return r;
                if (auto r = assign(rec.y, xy[1], 0xffff); !r) return r;
                stages.push_back(rec);
            }
        }
        // The list is replaced only after every part parsed, so a bad stage leaves the old stages
        // in place.
        s.stages = std::move(stages);
        return {};
    }
    if (key.starts_with("brightness.")) {
        // The zone id follows the 11-character "brightness." prefix and may be decimal or hex up
        // to 0xff, e.g. brightness.0x02=200.
        auto zone = number(key.substr(11), 0xff);
        if (!zone) return std::unexpected(zone.error());
        return assign(s.brightness[static_cast<std::uint8_t>(*zone)], value, 0xff);
    }
    return std::unexpected(fmt::format("unknown state field '{}'", key));
}

}  // namespace orvik::vmtest
