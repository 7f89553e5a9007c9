// The settings file of `orvik load` on arbitrary text, checked against a catalog model.
//
// Input: byte 0 picks the model (index into the catalog), bit 0 of byte 1 loads as a file of
// another model (settings the model lacks are skipped), the rest is the document.
//
// Checks: reading is deterministic; a refused document has at least one message, each printable
// ASCII (a syntax error's quote of the file: UTF-8 without control characters), and a syntax error
// names a line and column inside the document; an accepted document
// writes back to text that reads as the same settings; the load plan agrees with a reference
// written from the model's limits (refused exactly when some value is outside them, and otherwise
// one command per setting the model has, every value inside its range).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "check.hpp"
#include "orvik/settings/limits.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/utf8.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/transfer.hpp"

namespace hid = orvik::hid;
namespace settings = orvik::settings;

namespace {

std::string show(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 300))
        out += (c >= 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
    return out;
}

void check_messages(const std::vector<std::string>& messages, std::string_view text) {
    for (const std::string& message : messages) {
        FUZZ_CHECK(!message.empty(), fmt::format("empty message for '{}'", show(text)));
        for (unsigned char c : message)
            FUZZ_CHECK(c >= 0x20 && c < 0x7f, fmt::format("message '{}' has byte {:02x}; input '{}'", show(message), c, show(text)));
    }
}

// A syntax error quotes what was read last, which may be any text of the file: valid UTF-8 with no
// control characters (C0, DEL, C1).
void check_terminal_safe(const std::vector<std::string>& messages, std::string_view text) {
    for (std::string_view rest : messages) {
        FUZZ_CHECK(!rest.empty(), fmt::format("empty message for '{}'", show(text)));
        while (!rest.empty()) {
            const std::size_t n = hid::utf8_sequence_length(rest);
            const auto lead = static_cast<unsigned char>(rest[0]);
            const bool c1 = n == 2 && lead == 0xc2 && static_cast<unsigned char>(rest[1]) < 0xa0;
            FUZZ_CHECK(n > 0 && lead >= 0x20 && lead != 0x7f && !c1,
                       fmt::format("message '{}' is not terminal-safe; input '{}'", show(messages[0]), show(text)));
            rest.remove_prefix(n);
        }
    }
}

// The line and column of a syntax error point into the document (the column may sit one past the
// last character of the line, where the end of input is found).
void check_syntax_error(const std::vector<std::string>& messages, std::string_view text) {
    check_terminal_safe(messages, text);
    static const std::regex where(R"(^parse error at line ([0-9]+), column ([0-9]+): )");
    std::smatch match;
    FUZZ_CHECK(messages.size() == 1, fmt::format("{} messages for a syntax error in '{}'", messages.size(), show(text)));
    FUZZ_CHECK(std::regex_search(messages[0], match, where), fmt::format("no line and column in '{}'", show(messages[0])));
    const std::size_t line = std::stoul(match[1].str());
    const std::size_t column = std::stoul(match[2].str());
    const std::size_t lines = static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
    FUZZ_CHECK(line >= 1 && line <= lines, fmt::format("line {} of {} in '{}'", line, lines, show(messages[0])));
    FUZZ_CHECK(column <= text.size() + 1, fmt::format("column {} of a {}-byte text", column, text.size()));
}

bool same_effect(const std::optional<settings::EffectSetting>& a, const std::optional<settings::EffectSetting>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (hid::effect_code(a->effect) == hid::effect_code(b->effect) && a->zone == b->zone);
}

// Zone names and effect codes; the colours and speeds are held to by the text written again.
bool same_zone_effects(const settings::Settings& a, const settings::Settings& b) {
    return std::ranges::equal(a.effects, b.effects, [](const auto& x, const auto& y) {
        return x.first == y.first && hid::effect_code(x.second) == hid::effect_code(y.second);
    });
}

// Everything but the single-form effect, which is read from older files and never written.
bool same_written(const settings::Settings& a, const settings::Settings& b) {
    const bool same_dpi = a.dpi.has_value() == b.dpi.has_value() && (!a.dpi || (a.dpi->x == b.dpi->x && a.dpi->y == b.dpi->y));
    return a.vid_pid == b.vid_pid && a.model == b.model && same_dpi && a.dpi_stages == b.dpi_stages &&
           a.polling_rate == b.polling_rate && a.brightness == b.brightness && same_zone_effects(a, b) &&
           a.idle_seconds == b.idle_seconds && a.low_threshold == b.low_threshold;
}

const hid::LedZone* zone_named(const hid::DeviceModel& model, std::string_view name) {
    if (!model.lighting) return nullptr;
    for (const hid::LedZone& zone : model.lighting->zones)
        if (zone.name == name) return &zone;
    return nullptr;
}

// What a load of `s` onto `model` must do, from the model's limits alone.
struct Expected {
    bool refused = false;
    std::size_t steps = 0;
    std::size_t skipped = 0;
};

Expected reference_plan(const settings::Settings& s, const hid::DeviceModel& model, bool skip_missing) {
    Expected e;
    auto lacks = [&] { skip_missing ? ++e.skipped : (e.refused = true, 0); };
    auto fits = [&](bool ok) { ok ? ++e.steps : (e.refused = true, 0); };
    auto dpi_ok = [&](std::uint16_t v) { return v >= model.dpi->min_dpi && v <= model.dpi->max_dpi; };

    if (s.dpi) model.dpi ? fits(dpi_ok(s.dpi->x) && dpi_ok(s.dpi->y)) : lacks();
    if (s.dpi_stages) {
        const auto& st = *s.dpi_stages;
        if (!model.dpi || model.dpi->max_stages == 0) {
            lacks();
        } else {
            bool ok = !st.stages.empty() && st.stages.size() <= model.dpi->max_stages && st.active_stage >= 1 &&
                      st.active_stage <= st.stages.size();
            for (const auto& stage : st.stages) ok = ok && dpi_ok(stage.x) && dpi_ok(stage.y);
            fits(ok);
        }
    }
    if (s.polling_rate)
        model.polling ? fits(std::ranges::find(model.polling->rates, *s.polling_rate) != model.polling->rates.end()) : lacks();
    for (const auto& [zone, value] : s.brightness) zone_named(model, zone) ? fits(true) : lacks();
    // Each effect goes to one zone (the single form's unnamed zone is the first); a zone given two
    // effects is refused.
    std::vector<std::pair<const hid::LedZone*, const hid::Effect*>> effects;
    if (s.effect) {
        const hid::LedZone* first = model.lighting && !model.lighting->zones.empty() ? &model.lighting->zones[0] : nullptr;
        effects.emplace_back(s.effect->zone ? zone_named(model, *s.effect->zone) : first, &s.effect->effect);
    }
    for (const auto& [name, effect] : s.effects) effects.emplace_back(zone_named(model, name), &effect);
    for (std::size_t i = 0; i < effects.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (effects[i].first != nullptr && effects[i].first == effects[j].first) e.refused = true;
        const bool has = effects[i].first != nullptr &&
                         std::ranges::find(model.lighting->effects, hid::effect_code(*effects[i].second)) !=
                             model.lighting->effects.end();
        has ? fits(true) : lacks();
    }
    if (s.idle_seconds)
        model.idle ? fits(*s.idle_seconds >= model.idle->min_seconds && *s.idle_seconds <= model.idle->max_seconds) : lacks();
    if (s.low_threshold) model.battery_txn_id ? fits(*s.low_threshold <= 100) : lacks();
    return e;
}

void check_plan(const settings::Settings& s, const hid::DeviceModel& model, bool skip_missing, std::string_view text) {
    const settings::Plan plan = settings::plan_load(s, model, skip_missing);
    const Expected want = reference_plan(s, model, skip_missing);
    const std::string context = fmt::format("{} ({}), input '{}'", model.name, skip_missing ? "any model" : "same model", show(text));
    check_messages(plan.problems, text);
    check_messages(plan.skipped, text);
    FUZZ_CHECK(plan.problems.empty() != want.refused,
               fmt::format("plan has {} problems ({}), reference {}: {}", plan.problems.size(),
                           plan.problems.empty() ? "" : show(plan.problems[0]), want.refused ? "refuses" : "accepts", context));
    if (want.refused) return;
    FUZZ_CHECK(plan.steps.size() == want.steps && plan.skipped.size() == want.skipped,
               fmt::format("{} steps and {} skipped, reference {} and {}: {}", plan.steps.size(), plan.skipped.size(),
                           want.steps, want.skipped, context));
    for (const settings::Step& step : plan.steps) {
        check_messages({step.what, step.done}, text);
        const auto fits = settings::check_setting(model, step.request);
        FUZZ_CHECK(fits.has_value(), fmt::format("step {} is outside the model: {}", step.what, context));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvik::fuzz::keep_report_stream();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const hid::DeviceModel& model = hid::device_catalog()[data[0] % hid::CATALOG_SIZE];
    const bool skip_missing = (data[1] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto first = settings::parse(text);
    const auto again = settings::parse(text);
    FUZZ_CHECK(first.has_value() == again.has_value(), fmt::format("reading '{}' twice differs", show(text)));

    if (!first) {
        FUZZ_CHECK(!first.error().empty(), fmt::format("refused without a message: '{}'", show(text)));
        FUZZ_CHECK(first.error() == again.error(), fmt::format("messages differ between two readings of '{}'", show(text)));
        if (first.error()[0].starts_with("parse error"))
            check_syntax_error(first.error(), text);
        else
            check_messages(first.error(), text);
        return 0;
    }

    const settings::Settings& s = *first;
    FUZZ_CHECK(same_written(s, *again) && same_effect(s.effect, again->effect),
               fmt::format("two readings of '{}' differ", show(text)));
    FUZZ_CHECK(!s.low_threshold || *s.low_threshold <= 100, fmt::format("threshold {}", *s.low_threshold));

    // What is written reads back as the same settings, and writes the same text again.
    const std::string written = settings::to_json(s);
    const auto reread = settings::parse(written);
    FUZZ_CHECK(reread.has_value(), fmt::format("written document refused: '{}' ({})", show(written),
                                               reread ? "" : show(reread.error()[0])));
    FUZZ_CHECK(same_written(s, *reread), fmt::format("'{}' reads back differently from '{}'", show(written), show(text)));
    FUZZ_CHECK(settings::to_json(*reread) == written, fmt::format("writing '{}' again differs", show(written)));

    check_plan(s, model, skip_missing, text);
    return 0;
}
