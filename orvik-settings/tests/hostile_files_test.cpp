// Files of any shape: what is deeper or wider than a kept file can be is refused in one pass,
// with a message naming the file, before anything is built from it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvik/settings/file.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/settings/json_shape.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/settings/remembered.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

constexpr hid::VidPid GARNET{0x1532, 0x0088};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string wide(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    return text + "}";
}

TEST(JsonShape, RefusesOnlyWhatIsDeeperOrWiderThanAKeptFile) {
    struct Case {
        std::string text;
        std::string problem;  // empty: fine
    };
    const std::vector<Case> cases = {
        {nested(MAX_JSON_DEPTH), ""},
        {nested(MAX_JSON_DEPTH + 1), "nested deeper than 32 levels"},
        {"{\"a\":" + nested(MAX_JSON_DEPTH - 1) + "}", ""},
        {"{\"a\":" + nested(MAX_JSON_DEPTH) + "}", "nested deeper than 32 levels"},
        {wide(MAX_JSON_OBJECT_KEYS), ""},
        {wide(MAX_JSON_OBJECT_KEYS + 1), "an object has more than 256 keys"},
        {"[" + wide(200) + "," + wide(200) + "]", ""},  // counted per object
        {"{\"a\": {" + wide(300).substr(1), "an object has more than 256 keys"},
        {std::string(200000, '['), "nested deeper than 32 levels"},  // refused before the syntax error
        {"[1, 2", ""},                                               // syntax is the parser's to say
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(json_shape_problem(c.text).value_or(""), c.problem);
    }
}

// Each reader of a kept file refuses a 1 MiB hostile one, deep or wide, naming it.
TEST(JsonShape, EveryStoreRefusesAHostileFileNamingIt) {
    ScratchFolder scratch;
    const ProfileStore profiles(scratch.path());
    const RememberedStore remembered(scratch.path());
    std::string deep = nested(MAX_SETTINGS_FILE_SIZE / 2);
    std::string many = wide(80000);
    ASSERT_LE(many.size(), MAX_SETTINGS_FILE_SIZE);
    struct Reader {
        fs::path file;
        std::function<std::string()> error;
    };
    const std::vector<Reader> readers = {
        {profiles.file_of(GARNET, "p"), [&] { return profiles.load(GARNET, "p").error(); }},
        {profiles.applications_file(), [&] { return profiles.read_app_links().error(); }},
        {remembered.file_of(GARNET), [&] { return remembered.load(GARNET).error(); }},
    };
    for (const std::string* text : {&deep, &many}) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.file.string());
            fs::create_directories(reader.file.parent_path());
            test::write_text(reader.file, *text);
            const std::string error = reader.error();
            EXPECT_TRUE(error.starts_with(reader.file.string() + " is broken: ")) << error;
            EXPECT_TRUE(error.ends_with("levels") || error.ends_with("keys")) << error;
        }
        const Document doc = read_document(*text);
        ASSERT_EQ(doc.problems.size(), 1u);
        EXPECT_FALSE(doc.settings);
    }
}

}  // namespace
}  // namespace orvik::settings
