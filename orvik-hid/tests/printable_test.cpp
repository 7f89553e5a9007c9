// Text from a mouse or the system on the way to a terminal or a log line.

#include <gtest/gtest.h>

#include <string>

#include "orvik/hid/printable.hpp"

namespace orvik::hid {
namespace {

struct Case {
    std::string_view in;
    std::string_view out;
};

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
    const Case cases[] = {
        {"PM2317H04182", "PM2317H04182"},
        {"caf\xc3\xa9 \xe2\x89\xa4 \xf0\x9f\x96\xb1 \\x \"", "caf\xc3\xa9 \xe2\x89\xa4 \xf0\x9f\x96\xb1 \\x \""},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},  // title change, clear screen
        {std::string_view("a\0b\r\n\t\x7f", 7), "a\\x00b\\x0d\\x0a\\x09\\x7f"},
        {"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "\\u009b31m \\u0085 \xc2\xa0"},  // C1 CSI and NEL; NBSP kept
        {"\x9b" "31m\xff\xe2\x89", "\\x9b31m\\xff\\xe2\\x89"},               // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

// Quoted, a backslash or quote in the text cannot pass for an escape or the closing quote.
TEST(Quoted, EscapesQuotesAndBackslashesAsWellAsPrintableDoes) {
    const Case cases[] = {
        {"/dev/hidraw7", "\"/dev/hidraw7\""},
        {"", "\"\""},
        {"/dev/hid\"raw\\7\n\x01\xc3\xa4\xff", "\"/dev/hid\\\"raw\\\\7\\x0a\\x01\xc3\xa4\\xff\""},
        {"\\x1b", "\"\\\\x1b\""},  // the four characters, not an escape
        {"\xc2\x9b", "\"\\u009b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvik::hid
