// `orvik profile …` and the lighting kept through save, remember and restore, end to end on the
// simulated bus with the configuration and state folders in a scratch folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli_fixture.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::ScratchDir;

// The product id of the mouse plugged into every test here; its profiles and remembered settings
// are filed under "1532-0088".
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // four zones: Logo, Scroll, Left, Right
constexpr std::string_view GARNET = "Norvel Garnet Ultimate (Receiver)";

// Each test gets a fresh scratch folder serving as both configuration home and state folder, an
// in-process CLI harness with a simulated bus, and one Garnet already plugged in. The members are
// built in the order they are declared, so `cli` exists before `mouse` calls `cli.bus->plug`.
class ProfileTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    test::CliHarness cli;
    std::shared_ptr<sim::VirtualMouse> mouse = cli.bus->plug(GARNET_ULTIMATE);
    std::optional<std::string> old_state_;

    // With the configuration home at the scratch root, remembered settings land in
    // "orvik/remembered" and profiles in "orvik/profiles" under it. The effect note goes under
    // "state".
    void SetUp() override {
        cli.config_home = scratch.path();
        if (const char* state = std::getenv("XDG_STATE_HOME")) old_state_ = state;
        ::setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
    }
    // Puts back the XDG_STATE_HOME value that SetUp saved, so later tests in the process see it
    // again.
    void TearDown() override {
        if (old_state_) ::setenv("XDG_STATE_HOME", old_state_->c_str(), 1);
    }
    // Runs a command in-process and fails the test unless it exits with 0, returning the output
    // for further checks.
    RunResult ok(std::vector<std::string> args) {
        RunResult r = cli.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }
    // The zone ids of the effect requests sent since the log was cleared, in order.
    std::vector<std::uint8_t> effect_zones() const {
        // A logged request counts when byte 7 is 0x0f and byte 8 is 0x02; byte 10 is read as its
        // zone id. Every logged request therefore needs at least 11 bytes.
        std::vector<std::uint8_t> zones;
        for (const auto& request : mouse->requests())
            if (request[7] == 0x0f && request[8] == 0x02) zones.push_back(request[10]);
        return zones;
    }
};

// Effects set by hand are written into the remembered file (format version 2) and resent by
// restore after the brightness, zone by zone. Once the effect note is deleted, save falls back to
// version 1.
TEST_F(ProfileTest, EffectsSentComeBackAfterTheBrightnessFromRememberedSettings) {
    ok({"set", "effect", "static", "#ff0000", "--zone", "Logo"});
    ok({"set", "effect", "spectrum", "--zone", "right"});
    RunResult remembered = ok({"remember"});
    EXPECT_EQ(remembered.err,
              "note: the effects of Logo, Right are the ones orvik last sent (a mouse cannot be asked for its effects)\n");
    const std::string file = read_file(scratch.path() / "orvik/remembered/1532-0088.json");
    EXPECT_NE(file.find("\"format_version\": 2"), std::string::npos) << file;
    EXPECT_NE(file.find("\"effects\": {\n    \"Logo\": {\n      \"name\": \"static\",\n      \"colours\": [\n        \"#ff0000\""),
              std::string::npos)
        << file;

    // Switches every zone off, so that restore must send both stored effects again.
    ok({"set", "effect", "off", "--zone", "all"});
    // Empties the request log, so effect_zones sees only what restore sends.
    mouse->clear_log();
    RunResult restored = ok({"restore"});
    const std::string out = restored.out;
    ASSERT_NE(out.find("brightness of Right set to 255\n"), std::string::npos) << out;
    EXPECT_LT(out.find("brightness of Right"), out.find("effect of Logo set to Static"));
    EXPECT_LT(out.find("effect of Logo"), out.find("effect of Right set to Spectrum"));
    EXPECT_EQ(effect_zones(), (std::vector<std::uint8_t>{0x04, 0x11})) << "Logo, then Right";

    // Without a note, save writes the version 1 file it always wrote.
    fs::remove_all(scratch.path() / "state");
    // The note deleted just above sat in the state folder chosen in SetUp, so save has no effect
    // left to write and prints no notice on standard error.
    RunResult saved = ok({"save", "-"});
    EXPECT_NE(saved.out.find("\"format_version\": 1"), std::string::npos);
    EXPECT_EQ(saved.out.find("effect"), std::string::npos);
    EXPECT_EQ(saved.err, "");
}

// Walks one pair of profiles through their whole life: saving at two DPIs, replacing, using,
// linking applications, renaming, and deleting.
TEST_F(ProfileTest, SaveUseListRenameAppsAndDelete) {
    ok({"set", "dpi", "800"});
    RunResult saved = ok({"profile", "save", "work"});
    const fs::path work = scratch.path() / "orvik/profiles/1532-0088/work.json";
    EXPECT_EQ(saved.out, fmt::format("{}: profile work saved in {}\n", GARNET, work.string()));
    ok({"set", "dpi", "3200"});
    ok({"set", "effect", "reactive", "00ff00", "--speed", "3"});
    // The first save of "game" reports on standard error that the reactive effect was taken from
    // the note. Saving again under the same name replaces the file, and the output says so.
    EXPECT_NE(ok({"profile", "save", "game"}).err.find("note: the effect of Logo is the one orvik last sent"),
              std::string::npos);
    EXPECT_NE(ok({"profile", "save", "game"}).out.find("profile game replaced in"), std::string::npos);

    mouse->clear_log();
    // `use` sends the profile's settings and also remembers them, so `remembered` then names the
    // profile in use.
    RunResult used = ok({"profile", "use", "work"});
    EXPECT_NE(used.out.find(fmt::format("{}: DPI set to 800\n", GARNET)), std::string::npos) << used.out;
    EXPECT_NE(used.out.find(fmt::format("{}: profile work in use, remembered in {}\n", GARNET,
                                        (scratch.path() / "orvik/remembered/1532-0088.json").string())),
              std::string::npos)
        << used.out;
    EXPECT_EQ(mouse->state().dpi_x, 800);
    EXPECT_NE(ok({"remembered"}).out.find("  profile work\n"), std::string::npos);

    ok({"profile", "apps", "game", "add", "cs2"});
    ok({"profile", "apps", "game", "add", "steam_app_730"});
    EXPECT_EQ(ok({"profile", "apps", "game", "list"}).out, "cs2\nsteam_app_730\n");
    // "game" comes before "work" even though it was saved later, so the list is not in save order.
    EXPECT_EQ(ok({"profile", "list"}).out, "1532:0088  Norvel Garnet Ultimate (Receiver)\n"
                                           "  game  applications: cs2, steam_app_730\n"
                                           "  work  (in use)\n");

    ok({"profile", "rename", "game", "shooter"});
    ok({"profile", "rename", "work", "calm"});
    const std::string shown = ok({"profile", "show", "shooter", "-d", "1532:0088"}).out;
    EXPECT_EQ(shown.substr(0, shown.find('{')),
              fmt::format("profile shooter of {} (1532:0088)\nfile: {}\napplications: cs2, steam_app_730\n", GARNET,
                          (scratch.path() / "orvik/profiles/1532-0088/shooter.json").string()));
    EXPECT_NE(shown.find("\"name\": \"reactive\""), std::string::npos) << shown;
    // The file as it reads: indented lines, a final newline, no escaped line breaks.
    EXPECT_NE(shown.find("{\n  \""), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("}\n")) << shown;
    EXPECT_EQ(shown.find("\\x0a"), std::string::npos) << shown;
    // The "(in use)" marker moves with the rename of "work" to "calm", both in `remembered` and in
    // the profile list.
    EXPECT_NE(ok({"remembered"}).out.find("  profile calm\n"), std::string::npos) << "the marker follows the rename";

    ok({"profile", "apps", "shooter", "remove", "cs2"});
    // Deleting the profile in use leaves the remembered file untouched. Only the later `remember`
    // at 605 drops its profile line.
    EXPECT_EQ(ok({"profile", "delete", "calm"}).out,
              fmt::format("{}: profile calm deleted; the remembered settings stay as they are\n", GARNET));
    EXPECT_EQ(ok({"profile", "list", "--json"}).out.find("\"calm\""), std::string::npos);
    ok({"remember"});
    EXPECT_EQ(ok({"remembered"}).out.find("profile"), std::string::npos);
}

// Every refused command must leave the mouse without requests and leave no remembered file behind.
TEST_F(ProfileTest, RefusalsSayWhyAndChangeNothing) {
    ok({"profile", "save", "work"});
    ok({"profile", "save", "game"});
    ok({"profile", "apps", "game", "add", "cs2"});
    // A profile with a value the mouse refuses, as a hand edit might leave it.
    const fs::path broken = scratch.path() / "orvik/profiles/1532-0088/broken.json";
    fs::copy_file(scratch.path() / "orvik/profiles/1532-0088/work.json", broken);
    std::string text = read_file(broken);
    // The quoted key plus ": 1000" is exactly 20 characters, so only the value is swapped for 333.
    text.replace(text.find("\"polling_rate\": 1000"), 20, "\"polling_rate\": 333");
    std::ofstream(broken) << text;

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"profile", "save", "../x"}, 2, "profile name '../x' has a \"/\""},
        {{"profile", "use", ".hidden"}, 2, "profile name '.hidden' starts with \".\""},
        {{"profile", "save", ""}, 2, "a profile name cannot be empty"},
        {{"profile", "use", "missing"}, 1, "error: no profile 'missing' for Norvel Garnet Ultimate (Receiver) (1532:0088); "
                                           "nothing was sent\n"},
        {{"profile", "use", "broken"}, 1, "polling_rate: polling rate 333 Hz"},
        {{"profile", "rename", "work", "game"}, 1, "a profile 'game' exists already"},
        {{"profile", "apps", "work", "add"}, 2, "profile apps work add needs the application's name"},
        {{"profile", "apps", "work", "list", "cs2"}, 2, "profile apps work list takes no application"},
        {{"profile", "apps", "work", "add", "cs2"}, 1, "'cs2' is linked to the profile 'game'"},
        {{"profile", "apps", "work", "add", "a\nb"}, 2, "has a control character"},
        {{"profile", "delete", "missing"}, 1, "no profile 'missing'"},
        {{"profile", "show", "work", "-d", "1532:ffff"}, 2, "invalid --device: 1532:ffff is not a supported model"},
    };
    // Cleared here so that the check at 647 covers the refusals alone, not the earlier saves.
    mouse->clear_log();
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        RunResult r = cli.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Each expected error only has to appear somewhere in standard error, not be all of it.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_TRUE(mouse->requests().empty());
    // Saving a profile alone never writes the remembered file, and every `use` in the cases
    // failed, so nothing created it.
    EXPECT_FALSE(fs::exists(scratch.path() / "orvik/remembered/1532-0088.json"));
    // Files `profile use` would refuse are marked, whatever is wrong with them.
    std::ofstream(scratch.path() / "orvik/profiles/1532-0088/cut.json") << "{\"format_version\": 1, \"vid";
    // The list goes broken, cut, game, work, in name order, with each unusable file marked. For
    // the truncated "cut" file, the reason given starts with its own path.
    const std::string listed = ok({"profile", "list", "-d", "1532:0088"}).out;
    EXPECT_TRUE(listed.starts_with("1532:0088  Norvel Garnet Ultimate (Receiver)\n"
                                   "  broken  (cannot be used: polling_rate: polling rate 333 Hz")) << listed;
    EXPECT_NE(listed.find("\n  cut  (cannot be used: " + (scratch.path() / "orvik/profiles/1532-0088/cut.json").string()),
              std::string::npos) << listed;
    EXPECT_TRUE(listed.ends_with("\n  game  applications: cs2\n  work\n")) << listed;
    // In JSON form, an unusable profile carries a "problem" field.
    EXPECT_NE(ok({"profile", "list", "--json"}).out.find("\"problem\":"), std::string::npos);
}

// Without -d, `use` takes the plugged-in mouse whose model has the profile, not the first in the
// catalog, and asks for -d where mice of two models have one.
TEST_F(ProfileTest, UseWithoutDeviceChoosesTheMouseWhoseModelHasTheProfile) {
    // The Flint is plugged in after the Garnet, so the Garnet stays first in the catalog.
    auto flint = cli.bus->plug(0x00a3);
    ok({"profile", "save", "aim", "-d", "1532:00a3"});
    flint->clear_log();
    mouse->clear_log();
    // Only the Flint's model has "aim", so the command picks the Flint, says so on its first line,
    // and sends nothing to the Garnet.
    RunResult r = ok({"profile", "use", "aim"});
    EXPECT_TRUE(r.out.starts_with("Norvel Flint (1532:00a3) has the profile 'aim': using it\n")) << r.out;
    EXPECT_FALSE(flint->requests().empty());
    EXPECT_TRUE(mouse->requests().empty()) << "the Garnet, first in the catalog, is left alone";

    // With "aim" saved for both models, `use` without -d can no longer choose. It exits with 2 and
    // sends nothing to either mouse.
    ok({"profile", "save", "aim", "-d", "1532:0088"});
    flint->clear_log();
    r = cli.run({"profile", "use", "aim"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the plugged-in mice Norvel Garnet Ultimate (Receiver) (1532:0088) and Norvel Flint "
                         "(1532:00a3) each have a profile 'aim': choose one with -d VID:PID"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(flint->requests().empty());
}

}  // namespace
}  // namespace orvik::cli
