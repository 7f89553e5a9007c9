#pragma once
// The arguments of `orvik set`, parsed from text. Plain functions: no I/O, no exceptions, no
// global state. An error is a complete sentence fragment such as
// "70000 is out of range (0 to 65535)"; the caller says which argument it was about.
//
// Range checks that depend on the mouse (DPI limits, polling rates, idle range, threshold up to
// 100 %) are the protocol library's; here a number only has to fit the type the library takes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::settings {

// A whole decimal number from 0 to `max`: one or more ASCII digits and nothing else (no sign, no
// white space, no base prefix). Leading zeros are fine. Never wraps.
std::expected<std::uint32_t, std::string> parse_number(std::string_view text, std::uint32_t max);
std::expected<std::uint8_t, std::string> parse_u8(std::string_view text);
std::expected<std::uint16_t, std::string> parse_u16(std::string_view text);

// "#rrggbb" or "rrggbb", hex digits in either case.
std::expected<hid::Rgb, std::string> parse_colour(std::string_view text);

// One DPI stage: "X" for both axes or "X:Y".
std::expected<hid::DpiStage, std::string> parse_stage(std::string_view text);

// Stages separated by commas and/or white space, e.g. "400, 800:800 1600". At least one.
std::expected<std::vector<hid::DpiStage>, std::string> parse_stage_list(std::string_view text);

// The effect names of the command line, in effect-code order.
inline constexpr std::string_view EFFECT_NAMES[] = {
    "off", "static", "spectrum", "breath-random", "breath-single", "breath-dual", "reactive",
};

// The name of an effect code; empty above 6.
std::string_view effect_name(hid::EffectCode code);

// The effect code (0..6) of a name.
std::expected<hid::EffectCode, std::string> parse_effect_name(std::string_view text);

// How many colours an effect takes: 0, 1 or 2.
std::size_t effect_colour_count(hid::EffectCode code);

// The Reactive speeds the mouse knows, and the one used when none is given.
inline constexpr std::uint8_t MIN_SPEED = 1;
inline constexpr std::uint8_t MAX_SPEED = 4;
inline constexpr std::uint8_t DEFAULT_SPEED = 2;

// A whole effect: its name, exactly as many colours as it takes, and a speed (Reactive only).
std::expected<hid::Effect, std::string> parse_effect(std::string_view name,
                                                     std::span<const std::string_view> colours,
                                                     std::optional<std::string_view> speed);

// The user's text as it goes into a message: quoted, control and non-ASCII bytes as \xNN, cut
// after 40 bytes.
std::string quote_arg(std::string_view text);

}  // namespace orvik::settings
