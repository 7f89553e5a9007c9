// The argument parsing of `orvik set` on arbitrary text: numbers, colours, stages, stage lists and
// effects are checked against reference parsers written from their documented forms, printed
// values parse back to themselves, and every message is printable ASCII (user text only ever
// appears quoted and escaped). `--zone NAME`, `set dpi X:Y` and effects are also checked against
// a catalog model's limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "check.hpp"
#include "orvik/settings/limits.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/settings/values.hpp"

namespace settings = orvik::settings;
namespace hid = orvik::hid;

namespace {

// Printable ASCII bytes are kept as they are and every other byte becomes \xNN, so a failure
// report stays on one readable line; a tab byte, for example, prints as "\x09".
std::string show(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += (c >= 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
    return out;
}

// A message passes only if it is non-empty and every byte lies in 0x20..0x7e; any control byte,
// DEL or byte above 0x7f fails, and both the message and the input are shown escaped.
void check_message(const std::string& message, std::string_view input) {
    FUZZ_CHECK(!message.empty(), fmt::format("empty message for '{}'", show(input)));
    for (unsigned char c : message) {
        FUZZ_CHECK(c >= 0x20 && c < 0x7f, fmt::format("message '{}' for '{}' has byte {:02x}", show(message), show(input), c));
    }
}

// Only the error side of a result is inspected; a successful value passes through here unchecked,
// so each caller compares values against its reference separately.
template <class T>
void check_error(const std::expected<T, std::string>& got, std::string_view input) {
    if (!got) check_message(got.error(), input);
}

// One or more ASCII digits, value at most `max`.
std::optional<std::uint32_t> ref_number(std::string_view text, std::uint32_t max) {
    // Empty text is refused here, because the digit loop below would otherwise accept it with the
    // value 0.
    if (text.empty()) return std::nullopt;
    // The accumulator is 64 bits wide and is compared with max after every digit, so before each
    // multiply it is at most 0xffffffff and value * 10 + 9 still fits.
    std::uint64_t value = 0;
    for (char c : text) {
        // Any non-digit byte, including a sign, a space or a '+', refuses the whole text; leading
        // zeros are allowed, so "0004" with max 4 gives 4.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping at the first digit that pushes past max keeps the accumulator bounded; with max
        // 100, "101" fails at its third digit.
        if (value > max) {
            // Still has to be all digits to be a number at all; either way it fails.
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<hid::Rgb> ref_colour(std::string_view text) {
    // Only one leading '#' is dropped, so "##ffffff" leaves seven characters and fails the size
    // check below.
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    // Exactly six hex digits are required; a short form such as "#fff" is refused.
    if (text.size() != 6) return std::nullopt;
    // Gives the digit's value in either letter case, or -1 for any other byte.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        int hi = hex(text[2 * i]), lo = hex(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The pairs are read as red, green and blue; "#1a2B3c" gives r = 0x1a = 26, g = 0x2b = 43
        // and b = 0x3c = 60.
        v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return hid::Rgb{v[0], v[1], v[2]};
}

std::optional<hid::DpiStage> ref_stage(std::string_view text) {
    // "X" sets both axes to X and "X:Y" sets them separately, each side a plain number up to
    // 0xffff; "800" gives {800, 800}, "800:" fails on the empty Y, and "1:2:3" fails because "2:3"
    // holds a non-digit.
    const auto colon = text.find(':');
    const auto x = ref_number(text.substr(0, colon), 0xffff);
    const auto y = colon == std::string_view::npos ? x : ref_number(text.substr(colon + 1), 0xffff);
    if (!x || !y) return std::nullopt;
    return hid::DpiStage{static_cast<std::uint16_t>(*x), static_cast<std::uint16_t>(*y)};
}

// Commas and whitespace all count as separators, and a run of them acts as a single separator.
bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Separators are skipped, and each maximal run of other bytes is parsed as one stage; "800,
// ,1600:3200" gives [{800, 800}, {1600, 3200}], while one bad stage refuses the whole list.
std::optional<std::vector<hid::DpiStage>> ref_stage_list(std::string_view text) {
    std::vector<hid::DpiStage> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_separator(text[end])) ++end;
        auto stage = ref_stage(text.substr(i, end - i));
        if (!stage) return std::nullopt;
        out.push_back(*stage);
        i = end;
    }
    // Empty text, or text made only of separators, yields no stages and is refused.
    if (out.empty()) return std::nullopt;
    return out;
}

// These are boundary limits, from 0 up to the full 32-bit range; the other branch of the pick
// below takes an arbitrary max instead.
constexpr std::uint32_t MAXIMA[] = {0, 1, 4, 100, 0xff, 0xffff, 0xffffffffu};
// Candidate effect names, including one capitalised variant and an empty string, so runs reach
// both accepting and refusing paths.
constexpr std::string_view NAME_HINTS[] = {"off", "static", "spectrum", "breath-random", "breath-single",
                                           "breath-dual", "reactive", "Static", ""};

void fuzz_number(FuzzedDataProvider& fdp) {
    const auto max = fdp.ConsumeBool() ? fdp.PickValueInArray(MAXIMA) : fdp.ConsumeIntegral<std::uint32_t>();
    const std::string text = fdp.ConsumeRandomLengthString(64);
    const auto got = settings::parse_number(text, max);
    const auto want = ref_number(text, max);
    check_error(got, text);
    FUZZ_CHECK(got.has_value() == want.has_value() && (!got || *got == *want),
               fmt::format("parse_number('{}', {}) = {}", show(text), max, got ? std::to_string(*got) : got.error()));
    // The decimal form of an accepted value must parse back to the same value under the same max.
    if (got) {
        const auto again = settings::parse_number(std::to_string(*got), max);
        FUZZ_CHECK(again && *again == *got, "number does not reparse");
    }
    // The fixed-width parsers are held to the same reference, with the limits 0xff and 0xffff.
    const auto u8 = settings::parse_u8(text);
    const auto u16 = settings::parse_u16(text);
    check_error(u8, text);
    check_error(u16, text);
    const auto want8 = ref_number(text, 0xff);
    const auto want16 = ref_number(text, 0xffff);
    FUZZ_CHECK(u8.has_value() == want8.has_value() && (!u8 || *u8 == *want8), fmt::format("parse_u8('{}')", show(text)));
    FUZZ_CHECK(u16.has_value() == want16.has_value() && (!u16 || *u16 == *want16), fmt::format("parse_u16('{}')", show(text)));
}

void fuzz_colour(FuzzedDataProvider& fdp) {
    const std::string text = fdp.ConsumeRandomLengthString(16);
    const auto got = settings::parse_colour(text);
    const auto want = ref_colour(text);
    check_error(got, text);
    FUZZ_CHECK(got.has_value() == want.has_value() && (!got || *got == *want), fmt::format("parse_colour('{}')", show(text)));
    if (got) {
        // The value is reprinted as lower-case "#rrggbb" with the '#', so the reparse also covers
        // a form the input may not have used.
        const auto again = settings::parse_colour(fmt::format("#{:02x}{:02x}{:02x}", got->r, got->g, got->b));
        FUZZ_CHECK(again && *again == *got, "colour does not reparse");
    }
}

void fuzz_stages(FuzzedDataProvider& fdp) {
    const std::string text = fdp.ConsumeRandomLengthString(128);
    const auto one = settings::parse_stage(text);
    const auto want_one = ref_stage(text);
    check_error(one, text);
    FUZZ_CHECK(one.has_value() == want_one.has_value() && (!one || *one == *want_one), fmt::format("parse_stage('{}')", show(text)));

    const auto list = settings::parse_stage_list(text);
    const auto want = ref_stage_list(text);
    check_error(list, text);
    FUZZ_CHECK(list.has_value() == want.has_value() && (!list || *list == *want), fmt::format("parse_stage_list('{}')", show(text)));
    if (list) {
        std::string printed;
        // Every stage is printed as X:Y with ", " between stages, so an input stage "800" comes
        // back as "800:800".
        for (const auto& s : *list) printed += fmt::format("{}{}:{}", printed.empty() ? "" : ", ", s.x, s.y);
        const auto again = settings::parse_stage_list(printed);
        FUZZ_CHECK(again && *again == *list, fmt::format("stage list '{}' does not reparse", printed));
    }
}

void fuzz_effect(FuzzedDataProvider& fdp) {
    const std::string name = fdp.ConsumeBool() ? std::string(fdp.PickValueInArray(NAME_HINTS)) : fdp.ConsumeRandomLengthString(24);
    // From zero to three colour texts, each either a well-formed lower-case "#rrggbb" or random
    // text.
    std::vector<std::string> colour_texts(fdp.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (auto& c : colour_texts) c = fdp.ConsumeBool() ? fmt::format("#{:06x}", fdp.ConsumeIntegralInRange<std::uint32_t>(0, 0xffffff)) : fdp.ConsumeRandomLengthString(10);
    std::optional<std::string> speed;
    // The speed is absent, a decimal number from 0 to 6, or random text.
    if (fdp.ConsumeBool()) speed = fdp.ConsumeBool() ? std::to_string(fdp.ConsumeIntegralInRange<int>(0, 6)) : fdp.ConsumeRandomLengthString(8);

    // The views point into colour_texts, which outlives both the call and the reference checks
    // below.
    std::vector<std::string_view> colours(colour_texts.begin(), colour_texts.end());
    const auto got = settings::parse_effect(name, colours, speed ? std::optional<std::string_view>(*speed) : std::nullopt);
    check_error(got, name);

    // Reference: a known name, exactly its number of colours, each valid, a speed 1..4 for reactive only.
    std::optional<hid::EffectCode> code;
    // The reference code is the index of the exact, case-sensitive match in EFFECT_NAMES; a name
    // that matches nothing leaves code empty.
    for (std::size_t i = 0; i < std::size(settings::EFFECT_NAMES); ++i) {
        if (settings::EFFECT_NAMES[i] == name) code = static_cast<hid::EffectCode>(i);
    }
    const auto by_name = settings::parse_effect_name(name);
    check_error(by_name, name);
    FUZZ_CHECK(by_name.has_value() == code.has_value() && (!by_name || *by_name == *code), fmt::format("parse_effect_name('{}')", show(name)));

    bool ok = code.has_value();
    std::vector<hid::Rgb> rgb;
    std::uint8_t speed_value = settings::DEFAULT_SPEED;
    if (ok) {
        // In the reference, code 5 takes two colours, codes 1, 4 and 6 take one, and the rest take
        // none; effect_colour_count must agree with this.
        const std::size_t wanted = *code == 5 ? 2 : (*code == 1 || *code == 4 || *code == 6) ? 1 : 0;
        FUZZ_CHECK(settings::effect_colour_count(*code) == wanted, name);
        // The count must match exactly, so extra colours are refused as well as missing ones.
        ok = colours.size() == wanted;
        for (std::size_t i = 0; ok && i < colours.size(); ++i) {
            auto c = ref_colour(colours[i]);
            ok = c.has_value();
            if (c) rgb.push_back(*c);
        }
        // A given speed is accepted only for code 6 and only within MIN_SPEED..MAX_SPEED; without
        // a speed the expected value stays DEFAULT_SPEED.
        if (ok && speed) {
            auto s = ref_number(*speed, settings::MAX_SPEED);
            ok = *code == 6 && s && *s >= settings::MIN_SPEED;
            if (ok) speed_value = static_cast<std::uint8_t>(*s);
        }
    }
    FUZZ_CHECK(got.has_value() == ok, fmt::format("parse_effect('{}', {} colours, speed '{}'): {}", show(name), colours.size(),
                                                  show(speed.value_or("-")), got ? "accepted" : got.error()));
    if (!got) return;
    // The variant's index must equal the effect code, which ties the order of the alternatives to
    // the order of the codes.
    FUZZ_CHECK(got->index() == *code, "effect kind");
    // rgb holds the parsed colours in the order given, and each kind of effect must carry them in
    // that order.
    if (const auto* e = std::get_if<hid::effect::Static>(&*got)) FUZZ_CHECK(e->colour == rgb[0], "static colour");
    if (const auto* e = std::get_if<hid::effect::BreathSingle>(&*got)) FUZZ_CHECK(e->colour == rgb[0], "breath colour");
    if (const auto* e = std::get_if<hid::effect::BreathDual>(&*got)) FUZZ_CHECK(e->first == rgb[0] && e->second == rgb[1], "dual colours");
    if (const auto* e = std::get_if<hid::effect::Reactive>(&*got)) {
        FUZZ_CHECK(e->colour == rgb[0] && e->speed == speed_value, fmt::format("reactive speed {}", e->speed));
    }
}

void fuzz_quote(FuzzedDataProvider& fdp) {
    const std::string text = fdp.ConsumeRandomLengthString(200);
    const std::string quoted = settings::quote_arg(text);
    // Whatever the input, up to 200 bytes, the quote must be wrapped in single quotes, be at most
    // 165 bytes long, and hold only printable ASCII.
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '\'' && quoted.back() == '\'', quoted);
    FUZZ_CHECK(quoted.size() <= 2 + 40 * 4 + 3, fmt::format("quote of {} bytes is {} long", text.size(), quoted.size()));
    check_message(quoted, text);
}

// Zone name hints in mixed case, plus one with a trailing space and an empty one.
constexpr std::string_view ZONE_HINTS[] = {"Logo", "logo", "SCROLL", "Left", "rIGHT", "Matrix", "all", "Logo ", ""};

// The fold applies only to A-Z; every other byte must match exactly, so "Logo " never equals
// "Logo".
bool same_ascii_folded(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A lighting zone named in any case, a DPI of one or two axes and an effect, against a model.
void fuzz_model_limits(FuzzedDataProvider& fdp) {
    // The model is chosen by one consumed byte, reduced modulo the catalog size.
    const hid::DeviceModel& model = hid::device_catalog()[fdp.ConsumeIntegral<std::uint8_t>() % hid::CATALOG_SIZE];
    const std::string name = fdp.ConsumeBool() ? std::string(fdp.PickValueInArray(ZONE_HINTS)) : fdp.ConsumeRandomLengthString(12);

    const auto zone = settings::find_zone(model, name);
    check_error(zone, name);
    // The reference takes the first zone whose name folds equal to the input, and find_zone must
    // return that zone's name and id.
    const hid::LedZone* want = nullptr;
    if (model.lighting)
        for (const hid::LedZone& z : model.lighting->zones)
            if (!want && same_ascii_folded(z.name, name)) want = &z;
    FUZZ_CHECK(zone.has_value() == (want != nullptr) && (!zone || (zone->name == want->name && zone->id == want->id)),
               fmt::format("find_zone({}, '{}')", model.name, show(name)));
    if (zone) {
        // Any 8-bit brightness on a zone that was found must be accepted.
        const auto fits = settings::check_setting(model, settings::SetBrightness{fdp.ConsumeIntegral<std::uint8_t>(), *zone});
        FUZZ_CHECK(fits.has_value(), fmt::format("brightness of {} refused on {}", zone->name, model.name));
    }

    // For every code from 0 to 6, the effect with exactly its colour count of white must parse
    // without error.
    const auto code = fdp.ConsumeIntegralInRange<hid::EffectCode>(0, 6);
    const std::vector<std::string_view> white(settings::effect_colour_count(code), "#ffffff");
    const auto effect = settings::parse_effect(settings::EFFECT_NAMES[code], white, std::nullopt);
    FUZZ_CHECK(effect.has_value(), fmt::format("effect {} with its colours refused", code));
    // When the zone name is not found, the effect is checked with no target zone.
    const std::optional<hid::LedZone> target = zone ? std::optional(*zone) : std::nullopt;
    const auto effect_fits = settings::check_setting(model, settings::SetEffect{*effect, target});
    check_error(effect_fits, name);
    // The expectation is that the effect is offered only if the model has lighting with at least
    // one zone and lists the code; whether a zone was found does not change it.
    const bool offered = model.lighting && !model.lighting->zones.empty() &&
                         std::ranges::find(model.lighting->effects, code) != model.lighting->effects.end();
    FUZZ_CHECK(effect_fits.has_value() == offered, fmt::format("effect {} on {}", code, model.name));

    // `set dpi` takes the form of one stage: "X" or "X:Y".
    const std::string dpi_text = fdp.ConsumeRandomLengthString(16);
    // Only DPI text that parses as a single stage is checked against the limits; in_range reads
    // model.dpi only after the && has confirmed it is present.
    if (const auto dpi = settings::parse_stage(dpi_text)) {
        const auto dpi_fits = settings::check_setting(model, settings::SetDpi{dpi->x, dpi->y});
        check_error(dpi_fits, dpi_text);
        auto in_range = [&](std::uint16_t v) { return v >= model.dpi->min_dpi && v <= model.dpi->max_dpi; };
        const bool ok = model.dpi && in_range(dpi->x) && in_range(dpi->y);
        FUZZ_CHECK(dpi_fits.has_value() == ok, fmt::format("DPI '{}' on {}", show(dpi_text), model.name));
    }
}

}  // namespace

// This runs once, before the first input is processed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvik::fuzz::keep_report_stream();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    // The first integer taken from the data picks one of six checks, and both 5 and any other
    // value fall to the model-limits check.
    switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: fuzz_number(fdp); break;
    case 1: fuzz_colour(fdp); break;
    case 2: fuzz_stages(fdp); break;
    case 3: fuzz_effect(fdp); break;
    case 4: fuzz_quote(fdp); break;
    default: fuzz_model_limits(fdp); break;
    }
    return 0;
}
