// The --json documents: text that is not valid UTF-8, escapes, and the layout.

#include <gtest/gtest.h>

#include <string>

#include "json_output.hpp"

namespace orvik::cli {
namespace {

TEST(JsonText, ReplacesEachInvalidUtf8ByteWithU_FFFD) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string_view in;
        std::string out;
    };
    const Case cases[] = {
        {"Norvel \xe2\x89\xa4 \xf0\x9f\x96\xb1", "Norvel \xe2\x89\xa4 \xf0\x9f\x96\xb1"},
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xc0\xaf", fffd + fffd},                        // overlong '/'
        {"\xe0\x80\xaf", fffd + fffd + fffd},             // overlong, three bytes
        {"\xed\xa0\x80", fffd + fffd + fffd},             // surrogate D800
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xe2\x89", fffd + fffd},                        // cut short at the end
        {"\xe2\x89x", fffd + fffd + "x"},                 // cut short by an ASCII byte
    };
    for (const Case& c : cases) {
        const std::string document = json_document(json_text(c.in));
        EXPECT_EQ(Json::parse(document).get<std::string>(), c.out) << document;
    }
}

TEST(JsonDocument, EscapesWhatJsonRequiresAndIndentsByTwo) {
    Json j = {{"text", json_text(std::string_view("q\"b\\s/\n\r\t\b\f\x00\x01\x1f\x7f", 15))},
              {"list", {1, -1}},
              {"empty", Json::array()},
              {"none", nullptr}};
    EXPECT_EQ(json_document(j), "{\n"
                                "  \"text\": \"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0000\\u0001\\u001f\x7f\",\n"
                                "  \"list\": [\n"
                                "    1,\n"
                                "    -1\n"
                                "  ],\n"
                                "  \"empty\": [],\n"
                                "  \"none\": null\n"
                                "}\n");
}

}  // namespace
}  // namespace orvik::cli
