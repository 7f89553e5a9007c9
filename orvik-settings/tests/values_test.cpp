// Parsing of the `orvik set` arguments.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "orvik/settings/values.hpp"

namespace orvik::settings {
namespace {

namespace fx = hid::effect;

// `max` is the inclusive upper bound given to parse_number. `message` is checked as a substring of
// the error, not as the whole text.
struct NumberCase {
    std::string_view text;
    std::uint32_t max;
    std::optional<std::uint32_t> value;  // absent: rejected
    std::string_view message = {};       // part of the rejection text
};

TEST(ParseNumber, AcceptsPlainDecimalsAndRejectsEverythingElseWithoutWrapping) {
    const NumberCase cases[] = {
        {"0", 65535, 0},
        {"800", 65535, 800},
        {"65535", 65535, 65535},
        {"000255", 255, 255},
        {"65536", 65535, std::nullopt, "65536 is out of range (0 to 65535)"},
        {"70000", 65535, std::nullopt, "70000 is out of range (0 to 65535)"},
        {"256", 255, std::nullopt, "256 is out of range (0 to 255)"},
        // Would wrap a 64-bit accumulator if the range were checked only at the end.
        {"18446744073709551617", 65535, std::nullopt, "is out of range"},
        {"-1", 65535, std::nullopt, "'-1' is not a whole number from 0 to 65535"},
        {"+5", 65535, std::nullopt, "not a whole number"},
        {"", 65535, std::nullopt, "got nothing"},
        {" 5", 65535, std::nullopt, "not a whole number"},
        {"5 ", 65535, std::nullopt, "not a whole number"},
        {"0x10", 65535, std::nullopt, "not a whole number"},
        {"1e3", 65535, std::nullopt, "not a whole number"},
        {"12.5", 65535, std::nullopt, "not a whole number"},
        {std::string_view("1\0", 2), 65535, std::nullopt, "'1\\x00'"},
        {"\xd9\xa3", 65535, std::nullopt, "'\\xd9\\xa3'"},  // ARABIC-INDIC DIGIT THREE is not a digit here
    };
    // An accepted case must equal its value; a rejected case must carry its message anywhere in
    // the error.
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
        auto parsed = parse_number(c.text, c.max);
        if (c.value) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, *c.value);
        } else {
            // `*parsed` is evaluated only when the assertion fails, that is, when a value came
            // back unexpectedly.
            ASSERT_FALSE(parsed.has_value()) << *parsed;
            EXPECT_NE(parsed.error().find(c.message), std::string::npos) << parsed.error();
        }
    }
    // The typed wrappers accept their type's maximum and reject one past it.
    EXPECT_EQ(parse_u16("65535"), std::uint16_t{65535});
    EXPECT_FALSE(parse_u16("65536"));
    EXPECT_EQ(parse_u8("255"), std::uint8_t{255});
    EXPECT_FALSE(parse_u8("256"));
}

// A 500-character input of junk or of digits must still give an error under 120 characters, and an
// escape byte must never reach the message raw.
TEST(ParseNumber, QuotesLongOrHostileTextShortAndPrintable) {
    auto long_junk = parse_number(std::string(500, 'x'), 10);
    ASSERT_FALSE(long_junk);
    EXPECT_LT(long_junk.error().size(), 120u);
    auto long_digits = parse_number(std::string(500, '9'), 10);
    ASSERT_FALSE(long_digits);
    EXPECT_LT(long_digits.error().size(), 120u);
    auto escape = parse_number("\x1b[2J", 10);
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().find('\x1b'), std::string::npos);
}

// Two spellings are accepted: with a '#' and in mixed case. Every rejected form, whether a wrong
// length, a doubled '#', a non-hex digit, an inner space, an 0x prefix or a name, gets the same
// hint text.
TEST(ParseColour, TakesSixHexDigitsWithOrWithoutHash) {
    EXPECT_EQ(parse_colour("#ff8000"), (hid::Rgb{0xff, 0x80, 0x00}));
    EXPECT_EQ(parse_colour("00FFaa"), (hid::Rgb{0x00, 0xff, 0xaa}));
    for (std::string_view bad : {"", "#", "#fff", "ff800", "ff80000", "##ff8000", "gg0000", "#ff 800", "0xff8000",
                                 "red"}) {
        auto parsed = parse_colour(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_NE(parsed.error().find("expected #rrggbb or rrggbb"), std::string::npos);
    }
}

TEST(ParseStages, SingleValuesPairsAndSeparators) {
    // A single number sets both axes alike; "a:b" sets them separately.
    EXPECT_EQ(parse_stage("800"), (hid::DpiStage{800, 800}));
    EXPECT_EQ(parse_stage("800:1600"), (hid::DpiStage{800, 1600}));

    // Commas, spaces and tabs all separate stages, and empty fields are skipped: "400,
    // 800:600\t1600,,3200 " gives four stages.
    auto list = parse_stage_list("400, 800:600\t1600,,3200 ");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, (std::vector<hid::DpiStage>{{400, 400}, {800, 600}, {1600, 1600}, {3200, 3200}}));

    struct Bad {
        std::string_view text;
        std::string_view message;
    };
    // Errors quote the offending stage. Input holding only separators counts as empty.
    for (const Bad& b : {Bad{"", "no DPI stage given"}, Bad{" , ", "no DPI stage given"},
                         Bad{"400:", "stage '400:': expected a whole number"},
                         Bad{":400", "stage ':400'"}, Bad{"400:800:1600", "stage '400:800:1600'"},
                         Bad{"400 70000", "stage '70000': 70000 is out of range"},
                         Bad{"400x800", "stage '400x800'"}, Bad{"-400", "stage '-400'"}}) {
        // Each bad list must fail, and its error must contain the expected text somewhere.
        auto parsed = parse_stage_list(b.text);
        ASSERT_FALSE(parsed) << b.text;
        EXPECT_NE(parsed.error().find(b.message), std::string::npos) << parsed.error();
    }
}

TEST(ParseEffect, EveryKindWithItsColoursAndSpeed) {
    using Colours = std::vector<std::string_view>;
    const hid::Rgb red{0xff, 0, 0};
    const hid::Rgb blue{0, 0, 0xff};

    // Effects without fields are checked by variant index: off is 0, spectrum 2, breath-random 3.
    EXPECT_EQ(parse_effect("off", {}, std::nullopt)->index(), 0u);
    EXPECT_EQ(std::get<fx::Static>(*parse_effect("static", Colours{"#ff0000"}, std::nullopt)).colour, red);
    EXPECT_EQ(parse_effect("spectrum", {}, std::nullopt)->index(), 2u);
    EXPECT_EQ(parse_effect("breath-random", {}, std::nullopt)->index(), 3u);
    EXPECT_EQ(std::get<fx::BreathSingle>(*parse_effect("breath-single", Colours{"0000ff"}, std::nullopt)).colour, blue);
    auto dual = std::get<fx::BreathDual>(*parse_effect("breath-dual", Colours{"ff0000", "#0000FF"}, std::nullopt));
    EXPECT_EQ(dual.first, red);
    EXPECT_EQ(dual.second, blue);
    auto reactive = std::get<fx::Reactive>(*parse_effect("reactive", Colours{"ff0000"}, std::nullopt));
    // Without a speed, reactive gets DEFAULT_SPEED; "4" overrides it.
    EXPECT_EQ(reactive.speed, DEFAULT_SPEED);
    EXPECT_EQ(reactive.colour, red);
    EXPECT_EQ(std::get<fx::Reactive>(*parse_effect("reactive", Colours{"ff0000"}, "4")).speed, 4);

    struct Bad {
        std::string_view name;
        Colours colours;
        std::optional<std::string_view> speed;
        std::string_view message;
    };
    // Effect names are case-sensitive and each effect takes a fixed count of colours. A speed is
    // refused on anything but reactive and must be 1 to 4, and an empty speed counts as out of
    // range.
    const Bad bad[] = {
        {"Static", {"ff0000"}, std::nullopt, "'Static' is not an effect"},
        {"wave", {}, std::nullopt, "is not an effect"},
        {"static", {}, std::nullopt, "static takes 1 colour, got 0"},
        {"off", {"ff0000"}, std::nullopt, "off takes 0 colours, got 1"},
        {"breath-dual", {"ff0000"}, std::nullopt, "breath-dual takes 2 colours, got 1"},
        {"breath-single", {"nope"}, std::nullopt, "'nope' is not a colour"},
        {"spectrum", {}, "2", "--speed applies to reactive only"},
        {"reactive", {"ff0000"}, "0", "speed '0' is not a whole number from 1 to 4"},
        {"reactive", {"ff0000"}, "5", "from 1 to 4"},
        {"reactive", {"ff0000"}, "", "from 1 to 4"},
    };
    // Each bad case must fail, and its error must contain the expected text somewhere.
    for (const Bad& b : bad) {
        auto parsed = parse_effect(b.name, b.colours, b.speed);
        ASSERT_FALSE(parsed) << b.name;
        EXPECT_NE(parsed.error().find(b.message), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace orvik::settings
