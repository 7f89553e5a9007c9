/*
 * Checks that utf8_sequence_length gives the byte count of a valid UTF-8 sequence at the start of
 * the text, and 0 when that start is empty or invalid.
 */
#include <gtest/gtest.h>

#include "orvik/hid/utf8.hpp"

using orvik::hid::utf8_sequence_length;

TEST(Utf8SequenceLength, ValidAndInvalidStarts) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"A", 1},
        {"\xc3\xa4x", 2},
        {"\xe2\x82\xac", 3},
        {"\xf0\x9f\x90\xad", 4},
        {"", 0},
        {"\xff", 0},
        {"\x80", 0},                 // a lone continuation byte
        {"\xc3", 0},                 // cut short
        {"\xe0\x80\x80", 0},         // overlong
        {"\xed\xa0\x80", 0},         // surrogate
        {"\xf4\x90\x80\x80", 0},     // above U+10FFFF
        {"\xc0\xaf", 0},             // overlong two-byte form
    };
    // Only the first sequence counts: the trailing "x" after the two-byte one is ignored.
    for (auto [text, length] : cases) EXPECT_EQ(utf8_sequence_length(text), length) << ::testing::PrintToString(text);
}
