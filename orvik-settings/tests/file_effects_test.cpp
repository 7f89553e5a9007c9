// Lighting effects in a settings file: the older single form and the per-zone form, which
// version each is written with, what is refused, and the order a load sends them in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/transfer.hpp"

namespace orvik::settings {
namespace {

// The catalog must know this model; the dereference assumes find_model found it.
const hid::DeviceModel& garnet_ultimate() { return *hid::find_model(0x1532, 0x0088); }  // Logo, Scroll, Left, Right

// Builds a settings file for the GARNET model with the given version; an empty body leaves only
// those two keys, e.g. doc("3", "") gives {"format_version": 3, "vid_pid": "1532:0088"}.
std::string doc(const std::string& version, const std::string& body) {
    return R"({"format_version": )" + version + R"(, "vid_pid": "1532:0088")" + (body.empty() ? "" : ", " + body) + "}";
}

// The step descriptions in plan order, which is what the tests compare to check both which steps a
// load sends and their sequence.
std::vector<std::string> what_of(const Plan& plan) {
    std::vector<std::string> out;
    for (const Step& step : plan.steps) out.push_back(step.what);
    return out;
}

TEST(FileEffects, EachFormReadsBackAndIsWrittenWithTheVersionItNeeds) {
    struct Case {
        const char* what;
        std::string text;
        int written_version;
    };
    // The single form alone, with or without a zone, is written as version 1; any per-zone form
    // needs version 2.
    const std::vector<Case> cases = {
        {"no effect at all", doc("1", R"("dpi": {"x": 800, "y": 800})"), 1},
        {"the single form, no zone", doc("1", R"("effect": {"name": "spectrum"})"), 1},
        {"the single form with a zone", doc("1", R"("effect": {"name": "static", "colours": ["#ff0000"], "zone": "Scroll"})"), 1},
        {"per zone", doc("2", R"("effects": {"Logo": {"name": "reactive", "colours": ["#00ff00"], "speed": 3},
                                              "Right": {"name": "breath-dual", "colours": ["#010203", "#a0b0c0"]}})"), 2},
        {"both forms in a version 2 file", doc("2", R"("effect": {"name": "off"}, "effects": {"Left": {"name": "spectrum"}})"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case goes parse, write, parse and write again; the two written texts must be equal.
        auto first = parse(c.text);
        ASSERT_TRUE(first) << first.error().front();
        const std::string written = to_json(*first);
        EXPECT_NE(written.find("\"format_version\": " + std::to_string(c.written_version)), std::string::npos) << written;
        auto again = parse(written);
        ASSERT_TRUE(again) << again.error().front();
        EXPECT_EQ(to_json(*again), written) << "a file read and written again means the same";
        // Equal plans from the first and second parse show that writing loses nothing a load would
        // send.
        EXPECT_EQ(what_of(plan_load(*again, garnet_ultimate(), false)), what_of(plan_load(*first, garnet_ultimate(), false)));
    }
}

TEST(FileEffects, RefusedPartsAreNamed) {
    struct Case {
        std::string text;
        std::string problem;
    };
    // Each case names only the first problem; the duplicate Logo key is refused outright rather
    // than letting the later value win.
    const std::vector<Case> cases = {
        {doc("3", ""), "format_version: version 3 is not one this orvik reads (it reads 1 to 2)"},
        {doc("2", R"("effects": [])"), "effects: expected an object, not an array"},
        {doc("2", R"("effects": {"Logo": {"name": "static", "colours": ["#ff0000"], "zone": "Scroll"}})"),
         "effects.Logo: unknown key \"zone\""},
        {doc("2", R"("effects": {"Logo": {"name": "static", "colours": ["red"]}})"),
         "effects.Logo: 'red' is not a colour (expected #rrggbb or rrggbb)"},
        {doc("2", R"("effects": {"Logo": {"name": "static", "colours": ["#ff0000"], "speed": 2}})"),
         "effects.Logo.speed: applies to reactive only, not to 'static'"},
        {doc("2", R"("effects": {"Logo": {"name": "off"}, "Logo": {"name": "spectrum"}})"), "duplicate key \"Logo\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case must fail to parse, and only the front problem is compared, so any problems
        // after it are not checked.
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().front(), c.problem);
    }
}

TEST(FileEffects, LoadSendsThemAfterTheBrightnessInTheModelsZoneOrder) {
    // Right is given before Logo, but the plan sends Logo first, and brightness comes before every
    // effect while idle time comes after.
    auto s = parse(doc("2", R"("effects": {"Right": {"name": "off"}, "Logo": {"name": "spectrum"}},
                                "brightness": {"Scroll": 3}, "idle_seconds": 300)"));
    ASSERT_TRUE(s);
    const Plan plan = plan_load(*s, garnet_ultimate(), false);
    EXPECT_TRUE(plan.problems.empty());
    EXPECT_EQ(what_of(plan), (std::vector<std::string>{"brightness of Scroll", "effect of Logo", "effect of Right", "idle time"}));
}

TEST(FileEffects, ZonesThatCannotTakeThemAreProblemsOrSkippedForAnotherModel) {
    struct Case {
        const char* what;
        std::string body;
        std::uint16_t target;
        bool skip_missing;
        std::vector<std::string> problems;
        std::vector<std::string> skipped;
    };
    // The single form with no zone lands on Logo, so a per-zone Logo clashes with it; skip_missing
    // turns a problem into a skipped step named "effect of Logo" instead of "effects.Logo".
    const std::vector<Case> cases = {
        {"the single form's zone given again", R"("effect": {"name": "off"}, "effects": {"Logo": {"name": "spectrum"}})",
         0x0088, false, {"effects.Logo: Logo already has an effect in effect"}, {}},
        {"a zone the model lacks", R"("effects": {"Wheel": {"name": "off"}})", 0x0088, false,
         {"effects.Wheel: Norvel Garnet Ultimate (Receiver) has no lighting zone Wheel; its zones: Logo, Scroll, Left, Right"}, {}},
        {"a model without lighting", R"("effects": {"Logo": {"name": "off"}})", 0x0062, false,
         {"effects.Logo: Norvel Beryl (Receiver) has no lighting"}, {}},
        {"the same, from another model's file", R"("effects": {"Logo": {"name": "off"}})", 0x0062, true, {},
         {"effect of Logo: Norvel Beryl (Receiver) has no lighting"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = parse(doc("2", c.body));
        ASSERT_TRUE(s) << s.error().front();
        // The target model is looked up per case, so one file is planned against a model with
        // lighting zones and against one without lighting.
        const Plan plan = plan_load(*s, *hid::find_model(0x1532, c.target), c.skip_missing);
        EXPECT_EQ(plan.problems, c.problems);
        EXPECT_EQ(plan.skipped, c.skipped);
    }
}

}  // namespace
}  // namespace orvik::settings
