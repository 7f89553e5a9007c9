/*
 * Parses command-line and file values into hid types and quotes bad input for error messages.
 * Numbers are decimal digits checked against a maximum, colours are six hex digits, and DPI stages
 * are lists of x or x:y. Effects are given by name, with exactly the colours they take and, for
 * reactive only, a speed. Each failure is a message that quotes the input through quote_arg.
 */
#include "orvik/settings/values.hpp"

#include <fmt/format.h>

namespace orvik::settings {

namespace {

// The most characters quote_arg shows before "...", and also where parse_number cuts long numbers.
constexpr std::size_t QUOTE_LIMIT = 40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

bool is_stage_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string quote_arg(std::string_view text) {
    std::string out = "'";
    std::size_t shown = 0;
    for (char ch : text) {
        // "..." is added only when a character beyond the first 40 exists, so a text of exactly 40
        // is shown whole.
        if (shown == QUOTE_LIMIT) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(ch);
        // Control bytes, non-ASCII bytes, the quote and the backslash are shown as \xNN so the
        // quoted text stays on one line and unambiguous: a'b becomes 'a\x27b'.
        if (c < 0x20 || c >= 0x7f || c == '\'' || c == '\\')
            out += fmt::format("\\x{:02x}", c);
        else
            out += ch;
        ++shown;
    }
    out += '\'';
    return out;
}

std::expected<std::uint32_t, std::string> parse_number(std::string_view text, std::uint32_t max) {
    if (text.empty()) return std::unexpected(fmt::format("expected a whole number from 0 to {}, got nothing", max));
    std::uint64_t value = 0;
    bool too_large = false;
    for (char c : text) {
        if (!is_digit(c))
            return std::unexpected(
                fmt::format("{} is not a whole number from 0 to {}", quote_arg(text), max));
        // Once value passes max, no more digits are added, so it cannot overflow however long the
        // text. The loop still runs to the end to refuse any later non-digit, so "999x" is
        // reported as not a whole number.
        if (!too_large) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            too_large = value > max;
        }
    }
    // All digits: a number, only too large. Say so without echoing a page of digits.
    if (too_large) {
        // For a max of 255, "300" gives "300 is out of range (0 to 255)"; longer texts are cut to
        // 40 digits plus "...".
        if (text.size() <= QUOTE_LIMIT) return std::unexpected(fmt::format("{} is out of range (0 to {})", text, max));
        return std::unexpected(fmt::format("{}... is out of range (0 to {})", text.substr(0, QUOTE_LIMIT), max));
    }
    return static_cast<std::uint32_t>(value);
}

std::expected<std::uint8_t, std::string> parse_u8(std::string_view text) {
    auto n = parse_number(text, 0xff);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint8_t>(*n);
}

std::expected<std::uint16_t, std::string> parse_u16(std::string_view text) {
    auto n = parse_number(text, 0xffff);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint16_t>(*n);
}

std::expected<hid::Rgb, std::string> parse_colour(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('#')) digits.remove_prefix(1);
    auto bad = [&] { return std::unexpected(fmt::format("{} is not a colour (expected #rrggbb or rrggbb)", quote_arg(text))); };
    // The "#" is optional; anything other than six hex digits after it is refused.
    if (digits.size() != 6) return bad();
    std::uint8_t bytes[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto high = hex_value(digits[2 * i]);
        auto low = hex_value(digits[2 * i + 1]);
        if (!high || !low) return bad();
        // Each pair is the high digit times 16 plus the low one: "#ff8000" gives 255, 128, 0.
        bytes[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return hid::Rgb{bytes[0], bytes[1], bytes[2]};
}

std::expected<hid::DpiStage, std::string> parse_stage(std::string_view text) {
    auto colon = text.find(':');
    std::string_view x_text = text.substr(0, colon);
    // Without a colon both axes take the same text, so "800" is 800 by 800 and "800:1600" is 800
    // by 1600; an empty side fails with "got nothing".
    std::string_view y_text = colon == std::string_view::npos ? x_text : text.substr(colon + 1);
    auto in_stage = [&](const std::string& why) {
        return std::unexpected(fmt::format("stage {}: {}", quote_arg(text), why));
    };
    auto x = parse_u16(x_text);
    if (!x) return in_stage(x.error());
    auto y = parse_u16(y_text);  // a second colon makes this side fail
    if (!y) return in_stage(y.error());
    return hid::DpiStage{*x, *y};
}

std::expected<std::vector<hid::DpiStage>, std::string> parse_stage_list(std::string_view text) {
    std::vector<hid::DpiStage> stages;
    std::size_t i = 0;
    while (i < text.size()) {
        // Commas and whitespace separate stages, and a run of them counts once, so "800, 1600
        // 3200" gives three stages.
        if (is_stage_separator(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_stage_separator(text[end])) ++end;
        auto stage = parse_stage(text.substr(i, end - i));
        if (!stage) return std::unexpected(stage.error());
        stages.push_back(*stage);
        i = end;
    }
    // A text made only of separators gives no stages and is refused.
    if (stages.empty()) return std::unexpected(std::string("no DPI stage given"));
    return stages;
}

std::string_view effect_name(hid::EffectCode code) {
    // A code beyond the names table gives an empty name.
    return code < std::size(EFFECT_NAMES) ? EFFECT_NAMES[code] : std::string_view();
}

std::expected<hid::EffectCode, std::string> parse_effect_name(std::string_view text) {
    for (std::size_t code = 0; code < std::size(EFFECT_NAMES); ++code) {
        if (EFFECT_NAMES[code] == text) return static_cast<hid::EffectCode>(code);
    }
    return std::unexpected(fmt::format(
        "{} is not an effect (one of off, static, spectrum, breath-random, breath-single, breath-dual, reactive)",
        quote_arg(text)));
}

std::size_t effect_colour_count(hid::EffectCode code) {
    switch (code) {
    case 1:  // static
    case 4:  // breath-single
    case 6:  // reactive
        return 1;
    case 5:  // breath-dual
        return 2;
    default:
        return 0;
    }
}

std::expected<hid::Effect, std::string> parse_effect(std::string_view name, std::span<const std::string_view> colours,
                                                     std::optional<std::string_view> speed) {
    auto code = parse_effect_name(name);
    if (!code) return std::unexpected(code.error());

    const std::size_t wanted = effect_colour_count(*code);
    // The colour count is checked before any colour is parsed: an effect that takes two colours
    // but is given one fails with "<name> takes 2 colours, got 1".
    if (colours.size() != wanted) {
        const char* noun = wanted == 1 ? "colour" : "colours";
        return std::unexpected(fmt::format("{} takes {} {}, got {}", name, wanted, noun, colours.size()));
    }
    hid::Rgb rgb[2]{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        auto parsed = parse_colour(colours[i]);
        if (!parsed) return std::unexpected(parsed.error());
        rgb[i] = *parsed;
    }

    // Effects other than reactive carry no speed; reactive keeps DEFAULT_SPEED unless a speed is
    // given.
    std::uint8_t speed_value = DEFAULT_SPEED;
    if (speed) {
        if (*code != 6) return std::unexpected(fmt::format("--speed applies to reactive only, not to {}", name));
        // parse_number enforces the upper bound and the test below it the lower one; either
        // failure gives the same message with the full range.
        auto parsed = parse_number(*speed, MAX_SPEED);
        if (!parsed || *parsed < MIN_SPEED)
            return std::unexpected(fmt::format("speed {} is not a whole number from {} to {}", quote_arg(*speed),
                                               MIN_SPEED, MAX_SPEED));
        speed_value = static_cast<std::uint8_t>(*parsed);
    }

    namespace fx = hid::effect;
    switch (*code) {
    case 0: return fx::Off{};
    case 1: return fx::Static{rgb[0]};
    case 2: return fx::Spectrum{};
    case 3: return fx::BreathRandom{};
    case 4: return fx::BreathSingle{rgb[0]};
    case 5: return fx::BreathDual{rgb[0], rgb[1]};
    // Any code above 5 ends here as reactive; colour slots that an effect does not use stay zero.
    default: return fx::Reactive{speed_value, rgb[0]};
    }
}

}  // namespace orvik::settings
