// The note of effects sent: entries replaced per model and zone, read in the model's zone order,
// a broken note costing only the effects, and what save and load do with it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/settings/state.hpp"
#include "orvik/settings/transfer.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fx = hid::effect;
using test::ScratchFolder;

// JASPER is noted beside GARNET in the first test so that it can show entries are kept apart per
// model, and that reading one model never returns another's zones.
constexpr hid::VidPid GARNET{0x1532, 0x0088};  // Logo, Scroll, Left, Right
constexpr hid::VidPid JASPER{0x1532, 0x0084};

// Reduces noted entries to their zone names, keeping their order, so a single assertion can check
// both which zones were noted and the order they are read back in.
std::vector<std::string> zones_of(const std::vector<NotedEffect>& noted) {
    std::vector<std::string> out;
    for (const NotedEffect& n : noted) out.push_back(n.zone);
    return out;
}

TEST(EffectNote, KeepsTheLastEffectPerModelAndZoneInTheModelsZoneOrder) {
    ScratchFolder scratch;
    const auto folder = scratch.path() / "orvik";
    // Right is noted before Logo, yet Logo is read back first, so the order comes from the model's
    // zones (Logo, Scroll, Left, Right) and not from the order of noting.
    ASSERT_TRUE(note_effect(folder, GARNET, "Right", fx::Static{{1, 2, 3}}));
    ASSERT_TRUE(note_effect(folder, JASPER, "Logo", fx::Spectrum{}));
    ASSERT_TRUE(note_effect(folder, GARNET, "Logo", fx::Reactive{3, {9, 8, 7}}));
    // The second Right entry for GARNET must replace the Static one from the first call, leaving
    // two entries rather than three.
    ASSERT_TRUE(note_effect(folder, GARNET, "Right", fx::BreathDual{{1, 1, 1}, {2, 2, 2}}));

    const auto garnet = noted_effects(folder, GARNET);
    EXPECT_EQ(zones_of(garnet), (std::vector<std::string>{"Logo", "Right"}));
    // The Logo entry is checked both by its effect code and by its variant's own field, so a wrong
    // variant with the right code would still fail.
    EXPECT_EQ(hid::effect_code(garnet[0].effect), 6);
    EXPECT_EQ(std::get<fx::Reactive>(garnet[0].effect).speed, 3);
    EXPECT_EQ(std::get<fx::BreathDual>(garnet[1].effect).second, (hid::Rgb{2, 2, 2})) << "replaced, not added";
    EXPECT_EQ(zones_of(noted_effects(folder, JASPER)), std::vector<std::string>{"Logo"});
    // A model with nothing noted reads as an empty list rather than as an error.
    EXPECT_TRUE(noted_effects(folder, {0x1532, 0x0062}).empty());
}

// Gives `depth` opening brackets then as many closing ones: valid JSON nested `depth` levels, e.g.
// depth 2 gives "[[]]" and depth 0 an empty string.
std::string deep_note(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Gives one object with `keys` members named k0 upward, each 0; keys 2 gives {"k0":0,"k1":0}, and
// keys 0 gives {}.
std::string wide_note(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

// A note that is no note, however it got so (a crash, a hostile hand), is set aside with what it
// held and a new one started: the effect sent is noted and nothing stops.
TEST(EffectNote, ABrokenNoteReadsAsEmptyAndIsSetAsideByTheNextEffect) {
    // Four ways a note can be broken: text that is not JSON, JSON of the wrong shape, and
    // documents far deeper or wider than a note can be; each must take the same path.
    for (const std::string& text :
         {std::string("not json"), std::string("[1, 2]"), deep_note(100000), wide_note(80000)}) {
        // Only the first 20 characters go into the trace, as the deep and wide texts run to
        // hundreds of thousands.
        SCOPED_TRACE(text.substr(0, 20));
        ScratchFolder scratch;
        const auto file = effect_note_file(scratch.path());
        test::write_text(file, text);
        EXPECT_TRUE(noted_effects(scratch.path(), GARNET).empty());
        // Noted holds success or an error, and on success an optional message; a message is
        // present only when something was set aside.
        const Noted noted = note_effect(scratch.path(), GARNET, "Scroll", fx::Off{});
        ASSERT_TRUE(noted) << noted.error();
        ASSERT_TRUE(noted->has_value());
        // The message must name the set-aside file, which is the note's own path with ".broken"
        // appended, so the user can find what was lost.
        EXPECT_NE((*noted)->find(file.string() + ".broken"), std::string::npos) << **noted;
        EXPECT_EQ(test::read_file(file.string() + ".broken"), text);
        EXPECT_EQ(zones_of(noted_effects(scratch.path(), GARNET)), std::vector<std::string>{"Scroll"});
    }
}

TEST(EffectNote, AnEntryThatIsNoEffectCostsOnlyThatEntry) {
    ScratchFolder scratch;
    test::write_text(effect_note_file(scratch.path()), R"({"1532-0088": {"Logo": {"name": "static"}}})");
    const Noted noted = note_effect(scratch.path(), GARNET, "Scroll", fx::Off{});
    // Success with no message: the bad entry is dropped silently and, unlike a broken file,
    // nothing is set aside.
    ASSERT_TRUE(noted && !noted->has_value());
    EXPECT_EQ(zones_of(noted_effects(scratch.path(), GARNET)), std::vector<std::string>{"Scroll"});
}

// A profile switch sends the same effects again: the note is not rewritten for them.
TEST(EffectNote, TheSameEffectAgainLeavesTheFileAlone) {
    ScratchFolder scratch;
    const auto file = effect_note_file(scratch.path());
    ASSERT_TRUE(note_effect(scratch.path(), GARNET, "Logo", fx::Static{{1, 2, 3}}));
    // Gives the note's inode number, or 0 when stat fails; the same inode after a write means the
    // file was not replaced.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto first = inode();
    ASSERT_TRUE(note_effect(scratch.path(), GARNET, "Logo", fx::Static{{1, 2, 3}}));
    EXPECT_EQ(inode(), first);
    // One colour channel changed from 3 to 4 makes a different effect, so this write must replace
    // the file.
    ASSERT_TRUE(note_effect(scratch.path(), GARNET, "Logo", fx::Static{{1, 2, 4}}));
    EXPECT_NE(inode(), first);
}

// The test program's state folder is a scratch one (private_state.cpp).
class NoteOnTheBus : public ::testing::Test {
protected:
    // Members are built in declaration order: the bus, then the mouse plugged on it, then a
    // context on the bus, then the device opened through that context.
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> mouse = bus->plug(GARNET.product_id);
    std::unique_ptr<hid::HidContext> context = bus->make_context();
    hid::Device device = open();
    // The note is kept in this folder, so every test here sees the notes left by the others unless
    // SetUp clears it.
    std::filesystem::path folder = *state_folder();

    // Removing a missing file is not an error here, so the first test starts the same way as later
    // ones.
    void SetUp() override { std::filesystem::remove(effect_note_file(folder)); }
    hid::Device open() {
        auto opened = hid::find_supported_device(*context, context->devices());
        // Throws because a member initializer has no other way to fail; the test then fails before
        // its body runs.
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }
};

TEST_F(NoteOnTheBus, ALoadNotesWhatItSentAndASaveTakesItBackNamingTheZones) {
    auto file = parse(R"({"format_version": 2, "vid_pid": "1532:0088",
        "effect": {"name": "static", "colours": ["#ff0000"]}, "effects": {"Left": {"name": "spectrum"}}})");
    ASSERT_TRUE(file);
    // The callback ignores progress; false refuses steps the model cannot take instead of skipping
    // them.
    const LoadOutcome sent = apply(plan_load(*file, device.model(), false), device, [](const Step&) {});
    ASSERT_FALSE(sent.failure);
    EXPECT_TRUE(sent.note_failures.empty());

    auto saved = read_settings(device);
    ASSERT_TRUE(saved) << saved.error();
    // The single form named no zone, yet it is read back under Logo, with Left from the per-zone
    // form after it.
    EXPECT_EQ(saved->noted, (std::vector<std::string>{"Logo", "Left"}));
    ASSERT_EQ(saved->settings.effects.size(), 2u);
    EXPECT_EQ(std::get<fx::Static>(saved->settings.effects[0].second).colour, (hid::Rgb{0xff, 0, 0}));
    EXPECT_EQ(noted_effects_line(saved->noted),
              "the effects of Logo, Left are the ones orvik last sent (a mouse cannot be asked for its effects)");
    // The file it makes sends the same again, in zone order.
    const Plan again = plan_load(saved->settings, device.model(), false);
    EXPECT_TRUE(again.problems.empty());
    std::vector<std::string> effects;
    // Only effect steps are kept, so the check is about their order alone and not about the other
    // settings the plan sends.
    for (const Step& step : again.steps)
        if (step.what.starts_with("effect")) effects.push_back(step.what);
    EXPECT_EQ(effects, (std::vector<std::string>{"effect of Logo", "effect of Left"}));
}

TEST_F(NoteOnTheBus, AnEffectThatFailsIsNotNoted) {
    // The mouse answers with a failed status, so the load stops, and the effect is noted only
    // after a successful send.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_FAILED));
    auto file = parse(R"({"format_version": 2, "vid_pid": "1532:0088", "effects": {"Logo": {"name": "spectrum"}}})");
    ASSERT_TRUE(file);
    const LoadOutcome sent = apply(plan_load(*file, device.model(), false), device, [](const Step&) {});
    ASSERT_TRUE(sent.failure);
    EXPECT_TRUE(noted_effects(folder, GARNET).empty());
}

}  // namespace
}  // namespace orvik::settings
