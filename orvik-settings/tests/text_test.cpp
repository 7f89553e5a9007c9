// Text from a mouse or the system on the way to a terminal.

#include <gtest/gtest.h>

#include <string>

#include "orvik/settings/text.hpp"

namespace orvik::settings {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"PM2317H04182", "PM2317H04182"},
        {"caf\xc3\xa9 \xe2\x89\xa4 \xf0\x9f\x96\xb1 \\x", "caf\xc3\xa9 \xe2\x89\xa4 \xf0\x9f\x96\xb1 \\x"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},  // title change, clear screen
        {std::string_view("a\0b\r\n\t\x7f", 7), "a\\x00b\\x0d\\x0a\\x09\\x7f"},
        {"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "\\u009b31m \\u0085 \xc2\xa0"},  // C1 CSI and NEL; NBSP kept
        {"\x9b" "31m\xff\xe2\x89", "\\x9b31m\\xff\\xe2\\x89"},               // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvik::settings
