// `orvik remember`, `forget`, `restore` and `remembered` against the simulated bus, with the
// remembered settings in a scratch folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_fixture.hpp"
#include "json_output.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::ScratchDir;

constexpr std::uint16_t BERYL = 0x0062;            // stages, polling, idle, battery; no lighting
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // one stage, polling, idle, four zones, battery

class RememberTest : public ::testing::Test {
protected:
    // Declared before `folder`, so it is built first; members are initialised in declaration
    // order, and `folder` reads `scratch.path()`.
    ScratchDir scratch;
    test::CliHarness cli;
    // Where the CLI keeps remembered settings once `config_home` points at the scratch folder.
    // Files are named VID-PID, e.g. 1532-0088.json for GARNET_ULTIMATE.
    fs::path folder = scratch.path() / "orvik/remembered";

    // Runs before each test body, so every `cli.run` in a test stores into this test's own scratch
    // folder and never into a real configuration folder.
    void SetUp() override { cli.config_home = scratch.path(); }
};

TEST_F(RememberTest, RestoreSendsWhatWasRememberedAndSkipsAMouseWithNothingRemembered) {
    auto beryl = cli.bus->plug(BERYL);
    auto garnet = cli.bus->plug(GARNET_ULTIMATE);
    // The DPI is changed before `remember`, so the snapshot below holds 1600 rather than the
    // starting 800. Restoring it later shows it really came from the stored file.
    garnet->state().dpi_x = garnet->state().dpi_y = 1600;
    const sim::MouseState remembered = garnet->state();

    // `-d 1532:0088` limits `remember` to Garnet. Beryl gets no file, which is why `restore` skips
    // it below.
    RunResult r = cli.run({"remember", "-d", "1532:0088"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Norvel Garnet Ultimate (Receiver): settings remembered in " +
                         (folder / "1532-0088.json").string() + "\n");
    EXPECT_EQ(r.err, "");

    // Two settings are moved away from what was remembered, so `restore` has something to undo:
    // DPI 400 back to 1600, idle 900 back to 300.
    garnet->state().dpi_x = garnet->state().dpi_y = 400;
    garnet->state().idle_seconds = 900;
    // Empties Beryl's request log, so the check after `restore` sees only what `restore` itself
    // sent.
    beryl->clear_log();
    r = cli.run({"restore"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Every remembered setting is sent, not just the two that changed. The four brightness lines
    // and the battery threshold are resent at their unchanged values.
    EXPECT_EQ(r.out,
              "Norvel Beryl (Receiver): nothing remembered; skipped\n"
              "Norvel Garnet Ultimate (Receiver): DPI set to 1600\n"
              "Norvel Garnet Ultimate (Receiver): DPI stages set to 800 (active: 1)\n"
              "Norvel Garnet Ultimate (Receiver): polling rate set to 1000 Hz\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Logo set to 255\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Scroll set to 255\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Left set to 255\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Right set to 255\n"
              "Norvel Garnet Ultimate (Receiver): idle time set to 300 s\n"
              "Norvel Garnet Ultimate (Receiver): low-battery threshold set to 15 %\n");
    EXPECT_EQ(r.err, "");
    // Whole-state equality proves both changed values went back and that no other setting moved.
    EXPECT_EQ(garnet->state(), remembered);
    EXPECT_TRUE(beryl->requests().empty()) << "a mouse with nothing remembered is left alone";

    // Naming a mouse that has nothing remembered is still status 0: it is a skip, not an error.
    r = cli.run({"restore", "-d", "1532:0062"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Norvel Beryl (Receiver): nothing remembered; skipped\n");
}

TEST_F(RememberTest, AnUnusableFileIsReportedAndTheOtherMiceAreStillRestored) {
    auto beryl = cli.bus->plug(BERYL);
    auto garnet = cli.bus->plug(GARNET_ULTIMATE);
    ASSERT_EQ(cli.run({"remember", "-d", "1532:0088"}).status, 0);
    // A hand-written Beryl file whose `dpi` is a bare number, where an object is required. It
    // passes the version and VID:PID checks but fails on `dpi`.
    std::ofstream(folder / "1532-0062.json") << R"({"format_version": 1, "vid_pid": "1532:0062", "dpi": 800})";
    beryl->clear_log();
    garnet->clear_log();

    RunResult r = cli.run({"restore"});
    // One unusable file makes the whole run fail, even though Garnet below was restored in full.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: Norvel Beryl (Receiver): " + (folder / "1532-0062.json").string() +
                         " is broken: dpi: expected an object, not 800; nothing was sent\n");
    EXPECT_TRUE(beryl->requests().empty());
    // Garnet's last line still appears, so the broken Beryl file does not stop the other mouse
    // from being restored.
    EXPECT_NE(r.out.find("Norvel Garnet Ultimate (Receiver): low-battery threshold set to 15 %\n"), std::string::npos);
    EXPECT_FALSE(garnet->requests().empty());
}

TEST_F(RememberTest, FailuresOfEachCommand) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // No mouse is plugged in yet, so every command fails. 1532:00a3 gets its own "not found"
    // message because it was asked for by name.
    const Case cases[] = {
        {{"restore"}, 1, "error: no supported Norvel mouse found\n"},
        {{"restore", "-d", "1532:00a3"}, 1, "error: no Norvel device with VID:PID 1532:00a3 found on this system\n"},
        {{"remember"}, 1, "error: no supported Norvel mouse found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunResult r = cli.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // None of the failed commands created even the config folder.
    EXPECT_FALSE(fs::exists(scratch.path() / "orvik")) << "nothing stored";

    // A reading that fails remembers nothing.
    auto garnet = cli.bus->plug(GARNET_ULTIMATE);
    // The armed fault makes the DPI-stage read time out, as the expected message shows, part-way
    // through reading the mouse.
    garnet->arm(sim::Fault::answer_status(sim::STATUS_TIMED_OUT), 2);
    RunResult r = cli.run({"remember"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: cannot read the DPI stages: device timed out responding to command; nothing was remembered\n");
    // A failed read leaves no partial file behind.
    EXPECT_FALSE(fs::exists(folder / "1532-0088.json"));
}

TEST_F(RememberTest, ForgetAndTheListOfWhatIsRemembered) {
    RunResult r = cli.run({"remembered"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With nothing stored, the plain list names the folder where `orvik remember` would store, and
    // the JSON list is an empty array.
    EXPECT_EQ(r.out, "nothing remembered (orvik remember stores a mouse's settings in " + folder.string() + ")\n");
    r = cli.run({"remembered", "--json"});
    EXPECT_EQ(r.out, "[]\n");

    auto garnet = cli.bus->plug(GARNET_ULTIMATE);
    ASSERT_EQ(cli.run({"remember"}).status, 0);
    // A truncated JSON object stored under Beryl's name. It is still listed, with its problem, and
    // can still be forgotten.
    std::ofstream(folder / "1532-0062.json") << "{";
    r = cli.run({"remembered"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Beryl's model name is shown even though its file cannot be parsed. 1532:0062 comes before
    // 1532:0088 here and in the JSON below.
    const std::string beryl_line = "1532:0062  Norvel Beryl (Receiver)  stored ";
    ASSERT_TRUE(r.out.starts_with(beryl_line)) << r.out;
    EXPECT_NE(r.out.find("\n  cannot be restored: " + (folder / "1532-0062.json").string() + " is broken: "),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1532:0088  Norvel Garnet Ultimate (Receiver)  stored "), std::string::npos) << r.out;

    r = cli.run({"remembered", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json list = Json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].at("vid_pid"), "1532:0088");
    EXPECT_EQ(list[1].at("model"), "Norvel Garnet Ultimate (Receiver)");
    EXPECT_EQ(list[1].at("file"), (folder / "1532-0088.json").string());
    EXPECT_TRUE(list[1].at("problem").is_null());
    EXPECT_TRUE(list[0].at("problem").is_string());
    // The storage time changes on every run, so only its length is compared, against a sample in
    // the same format.
    EXPECT_EQ(list[1].at("stored").get<std::string>().size(), std::string("2026-12-17T11:08:36Z").size());

    // With no mouse plugged in and two models remembered, forget needs to be told which.
    cli.bus->unplug(*garnet);
    r = cli.run({"forget"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: no mouse is plugged in and 2 models have remembered settings; name one with -d VID:PID "
                     "(`orvik remembered` lists them)\n");
    // A refused `forget` removes nothing.
    EXPECT_TRUE(fs::exists(folder / "1532-0088.json"));

    // A named model is forgotten with no mouse plugged in; forgetting it again says so.
    r = cli.run({"forget", "-d", "1532:0088"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Norvel Garnet Ultimate (Receiver): remembered settings forgotten (" +
                         (folder / "1532-0088.json").string() + " removed)\n");
    // Forgetting a model that has nothing stored is status 0, not an error.
    r = cli.run({"forget", "-d", "1532:0088"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Norvel Garnet Ultimate (Receiver): nothing remembered, nothing to forget\n");
    EXPECT_FALSE(fs::exists(folder / "1532-0088.json"));

    // The one model left is forgotten without a mouse or a name, even with a broken file.
    r = cli.run({"forget"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Norvel Beryl (Receiver): remembered settings forgotten (" +
                         (folder / "1532-0062.json").string() + " removed)\n");
    r = cli.run({"forget"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No mouse is plugged in and nothing is remembered: nothing to forget\n");
}

}  // namespace
}  // namespace orvik::cli
