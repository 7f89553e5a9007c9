// The JSON writer, checked by reading its output back.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "json.hpp"
#include "json_reader.hpp"

namespace orvik::cli {
namespace {

using test::JsonReader;
using test::JsonValue;

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
    struct Case {
        std::string_view in;
        std::string_view literal;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"Norvel \xe2\x89\xa4 \xf0\x9f\x96\xb1", "\"Norvel \xe2\x89\xa4 \xf0\x9f\x96\xb1\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.literal);
}

TEST(JsonString, ReplacesEachInvalidUtf8ByteWithU_FFFD) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string_view in;
        std::string out;
    };
    const Case cases[] = {
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xc0\xaf", fffd + fffd},                 // overlong '/'
        {"\xe0\x80\xaf", fffd + fffd + fffd},      // overlong, three bytes
        {"\xed\xa0\x80", fffd + fffd + fffd},      // surrogate D800
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xe2\x89", fffd + fffd},                 // cut short at the end
        {"\xe2\x89x", fffd + fffd + "x"},          // cut short by an ASCII byte
    };
    for (const Case& c : cases) {
        std::string literal = json_string(c.in);
        JsonValue back = JsonReader::parse(literal);
        EXPECT_EQ(back.string, c.out) << literal;
    }
}

TEST(JsonWriter, NestedDocumentReadsBack) {
    JsonWriter j;
    j.begin_object();
    j.key("name").value("Norvel \"Test\"\n");
    j.key("u16").value(std::uint16_t{65535});
    j.key("i32").value(std::int32_t{-1});
    j.key("max").value(std::numeric_limits<std::int64_t>::max());
    j.key("flag").value(false);
    j.key("none").null();
    j.key("empty_list").begin_array();
    j.end_array();
    j.key("empty_object").begin_object();
    j.end_object();
    j.key("list").begin_array();
    j.value(std::uint8_t{0});
    j.begin_object();
    j.key("x").value(1);
    j.end_object();
    j.end_array();
    j.end_object();
    std::string text = j.finish();

    ASSERT_EQ(text.back(), '\n');
    JsonValue v = JsonReader::parse(text);
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"name", "u16", "i32", "max", "flag", "none", "empty_list",
                                                  "empty_object", "list"}));
    EXPECT_EQ(v["name"].string, "Norvel \"Test\"\n");
    EXPECT_EQ(v["u16"].number, 65535);
    EXPECT_EQ(v["i32"].number, -1);
    EXPECT_EQ(v["max"].number, std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(v["flag"].boolean);
    EXPECT_TRUE(v["none"].is_null());
    EXPECT_TRUE(v["empty_list"].array.empty());
    EXPECT_TRUE(v["empty_object"].members.empty());
    EXPECT_EQ(v["list"][0].number, 0);
    EXPECT_EQ(v["list"][1]["x"].number, 1);
}

TEST(JsonWriter, RefusesMalformedUse) {
    {
        JsonWriter j;
        j.begin_object();
        EXPECT_THROW(j.value(1), std::logic_error);  // member without a key
    }
    {
        JsonWriter j;
        j.begin_array();
        EXPECT_THROW(j.key("k"), std::logic_error);
    }
    {
        JsonWriter j;
        j.begin_array();
        EXPECT_THROW(j.end_object(), std::logic_error);
        EXPECT_THROW(j.finish(), std::logic_error);  // still open
    }
    {
        JsonWriter j;
        j.value(1);
        EXPECT_THROW(j.value(2), std::logic_error);  // a second top-level value
    }
}

}  // namespace
}  // namespace orvik::cli
