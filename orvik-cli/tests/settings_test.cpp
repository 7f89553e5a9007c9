// `orvik save` and `orvik load` against the simulated bus: the round trip for each mix of
// capabilities, every kind of bad file, and a load that stops half-way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "cli_fixture.hpp"
#include "orvik/settings/input_file.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using settings::MAX_SETTINGS_FILE_SIZE;
using test::read_file;
using test::RunResult;
using test::ScratchDir;

constexpr std::uint16_t BERYL = 0x0062;            // stages (5), polling, idle, battery; no lighting
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // one stage, polling, idle, four zones, battery
constexpr std::uint16_t JASPER_V2 = 0x0084;        // stages, polling, two zones; no idle, no battery
constexpr std::uint16_t JASPER_V4_PRO = 0x00be;    // stages, idle, battery; no polling
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;      // one stage, one zone with its own brightness id
constexpr std::uint16_t QUARTZ_2011 = 0x0013;      // nothing to set

// Binary mode writes the text's bytes unchanged, including the invalid UTF-8 and exact line breaks
// that the parse-error cases depend on.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

class SettingsTest : public ::testing::Test {
protected:
    test::CliHarness cli;
    // A reference to the harness's own bus. Assigning a new bus through it, as the per-model tests
    // do, replaces the bus that `cli.run` uses.
    std::shared_ptr<sim::SimulatedBus>& bus = cli.bus;
    ScratchDir scratch;
    fs::path file = scratch.path() / "mouse.json";

    RunResult save(std::string target) { return cli.run({"save", std::move(target)}); }
    // Prepends the `load` command. `input` becomes the harness's standard input, which the command
    // reads when the file argument is "-".
    RunResult load(std::vector<std::string> args, std::string input = "") {
        args.insert(args.begin(), "load");
        cli.input = std::move(input);
        return cli.run(std::move(args));
    }
    // Writes `text` to mouse.json and appends its path last, so `options` such as `--any-model`
    // come before the file argument.
    RunResult load_text(std::string_view text, std::vector<std::string> options = {}) {
        write_text(file, text);
        options.push_back(file.string());
        return load(std::move(options));
    }
};

// Gives every setting the model has a value other than the one it starts with.
void change_everything(sim::VirtualMouse& mouse) {
    const hid::DeviceModel& model = mouse.model();
    sim::MouseState& s = mouse.state();
    if (model.dpi) {
        s.dpi_x = 1234;
        s.dpi_y = 1500;
        // One stage of 500, made active, replaces whatever stage list the model starts with.
        s.stages = {{0, 500, 500}};
        s.active_stage = 1;
    }
    if (model.polling) s.polling_code = 0x08;
    // Only zones already present in the state's brightness map are touched, so models without
    // lighting are left as they are.
    for (auto& [zone, value] : s.brightness) value = 10;
    if (model.idle) s.idle_seconds = 120;
    if (model.battery_txn_id) s.threshold_raw = 0x3f;
}

TEST_F(SettingsTest, SaveChangeLoadSaveGivesTheSameFileForEveryMixOfCapabilities) {
    for (std::uint16_t pid : {BERYL, GARNET_ULTIMATE, JASPER_V2, JASPER_V4_PRO, TOPAZ_TRIAD, QUARTZ_2011}) {
        SCOPED_TRACE(fmt::format("product id {:04x}", pid));
        // A fresh bus for each model, so exactly one mouse is plugged in and `save` and `load`
        // need no `-d`.
        auto bus_for_model = sim::SimulatedBus::create();
        bus = bus_for_model;
        auto mouse = bus->plug(pid);
        // Lighting models get one non-default brightness in the saved file. `change_everything`
        // later overwrites it with 10, so `load` must put the 77 back.
        if (const auto& lighting = mouse->model().lighting) mouse->state().brightness[lighting->zones.back().id] = 77;
        const sim::MouseState original = mouse->state();

        RunResult saved = save(file.string());
        ASSERT_EQ(saved.status, 0) << saved.err;
        const std::string first = read_file(file);
        change_everything(*mouse);
        RunResult loaded = load({file.string()});
        ASSERT_EQ(loaded.status, 0) << loaded.err;
        const fs::path again = scratch.path() / "again.json";
        ASSERT_EQ(save(again.string()).status, 0);

        // A byte-identical second save shows that `load` restored every saved setting and that
        // `save` writes the same document for the same state.
        EXPECT_EQ(read_file(again), first);
        EXPECT_EQ(mouse->state(), original);
        // The streamed message, which calls `front()`, is evaluated only when the expectation
        // fails, that is, when the list is not empty.
        EXPECT_TRUE(mouse->protocol_violations().empty()) << mouse->protocol_violations().front();
    }
}

TEST_F(SettingsTest, SavedDocumentHoldsEverySettingAndLoadSaysWhatItSets) {
    auto mouse = bus->plug(GARNET_ULTIMATE);
    mouse->state().brightness[0x01] = 128;  // Scroll
    RunResult saved = save("-");
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, R"j({
  "format_version": 1,
  "vid_pid": "1532:0088",
  "model": "Norvel Garnet Ultimate (Receiver)",
  "dpi": {
    "x": 800,
    "y": 800
  },
  "dpi_stages": {
    "active": 1,
    "stages": [
      {
        "x": 800,
        "y": 800
      }
    ]
  },
  "polling_rate": 1000,
  "brightness": {
    "Logo": 255,
    "Scroll": 128,
    "Left": 255,
    "Right": 255
  },
  "idle_seconds": 300,
  "low_threshold": 15
}
)j");
    // Brightness is read zone by zone; nothing is written.
    std::vector<std::uint8_t> brightness_zones;
    // Every request must have the top bit of byte 8 set, which the test treats as a query.
    // Requests whose byte 7 is 0x0f are gathered by their byte 10, the zone id.
    for (const auto& request : mouse->requests()) {
        EXPECT_NE(request[8] & 0x80, 0) << "only queries";
        if (request[7] == 0x0f) brightness_zones.push_back(request[10]);
    }
    // The zone ids come in the same order as the saved brightness keys: Logo, Scroll (0x01), Left,
    // Right.
    EXPECT_EQ(brightness_zones, (std::vector<std::uint8_t>{0x04, 0x01, 0x10, 0x11}));

    // The saved text is fed back through standard input with "-". Every setting is reported as
    // set, even those that already match the mouse.
    RunResult loaded = load({"-"}, saved.out);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out,
              "Norvel Garnet Ultimate (Receiver): DPI set to 800\n"
              "Norvel Garnet Ultimate (Receiver): DPI stages set to 800 (active: 1)\n"
              "Norvel Garnet Ultimate (Receiver): polling rate set to 1000 Hz\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Logo set to 255\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Scroll set to 128\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Left set to 255\n"
              "Norvel Garnet Ultimate (Receiver): brightness of Right set to 255\n"
              "Norvel Garnet Ultimate (Receiver): idle time set to 300 s\n"
              "Norvel Garnet Ultimate (Receiver): low-battery threshold set to 15 %\n");
}

TEST_F(SettingsTest, EveryKindOfBadFileIsRefusedWithItsReasonAndNothingIsSent) {
    auto mouse = bus->plug(BERYL);
    const std::string head = R"("format_version": 1, "vid_pid": "1532:0062")";
    // Builds an object from `head` and `rest`, adding a comma only when `rest` is non-empty; `{{`
    // and `}}` are fmt's escapes for literal braces. For example, `doc("")` gives
    // `{"format_version": 1, "vid_pid": "1532:0062"}`.
    auto doc = [&](std::string_view rest) { return fmt::format("{{{}{}{}}}", head, rest.empty() ? "" : ", ", rest); };
    struct Case {
        std::string text;
        std::vector<std::string> problems;  // each must appear as an "error: FILE: …" line
    };
    // The cases run from unparsable text, through wrong shapes, keys and types, to values outside
    // the plugged Beryl's limits and another model's file. The mixed case requires every problem
    // to be listed in the one run.
    const std::vector<Case> cases = {
        {"", {"parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"}},
        {"{\n  \"format_version\": 1,\n  \"dpi\": {\"x\": 800,\n}\n}", {"parse error at line 4, column 1: "}},
        {"{\"vid_pid\": \"1532:0062\"} x", {"parse error at line 1, column 26: "}},
        {"{\"vid_pid\": \"\xff\"}", {"parse error at line 1, column 14: "}},
        {"{\"vid_pid\": \"\xc3\x28\x9b[2J\"}", {R"(ill-formed UTF-8 byte; last read: '"\xc3(')"}},
        {"{\n  \"format_version\": 1,\n  \"idle_seconds\": 1e999\n}",
         {"parse error at line 3, column 23: number overflow parsing '1e999'"}},
        {"[1, 2]", {"expected an object, not an array"}},
        {"{}", {"missing key \"format_version\"", "missing key \"vid_pid\""}},
        {R"({"format_version": 3, "vid_pid": "1532:0062"})", {"format_version: version 3 is not one this orvik reads (it reads 1 to 2)"}},
        {R"({"format_version": "1", "vid_pid": 5218})", {"format_version: expected a whole number, not a string", "vid_pid: expected a string, not 5218"}},
        {R"({"format_version": 1, "vid_pid": "1532"})", {"vid_pid: '1532': invalid argument: expected VID:PID"}},
        {doc(R"("dpy": 800)"), {"unknown key \"dpy\""}},
        {doc(R"("dpi": {"x": 800, "y": 800}, "dpi": {"x": 900, "y": 900})"), {"duplicate key \"dpi\""}},
        {doc(R"("dpi": {"x": 800})"), {"dpi: missing key \"y\""}},
        {doc(R"("dpi": {"x": 800, "y": 800, "z": 1})"), {"dpi: unknown key \"z\""}},
        {doc(R"("dpi": {"x": 800.5, "y": -1})"), {"dpi.x: expected a whole number, not 800.5", "dpi.y: -1 is out of range: 0 to 65535"}},
        {doc(R"("dpi": {"x": 8000, "y": 800})"), {"dpi: DPI 8000 is out of range for Norvel Beryl (Receiver): 100 to 7200"}},
        {doc(R"("dpi_stages": {"active": 1, "stages": []})"), {"dpi_stages.stages: at least one stage is needed"}},
        {doc(R"("dpi_stages": {"active": 3, "stages": [{"x": 400, "y": 400}, {"x": 8000, "y": 400}]})"),
         {"dpi_stages: active stage 3 is out of range: 1 to 2"}},
        {doc(R"("dpi_stages": {"active": 1, "stages": [{"x": 400, "y": 400}, {"x": 400, "y": 8000}]})"),
         {"dpi_stages: stage 2: DPI 8000 is out of range for Norvel Beryl (Receiver): 100 to 7200"}},
        {doc(R"("dpi_stages": {"active": 1, "stages": {"x": 400}})"), {"dpi_stages.stages: expected an array, not an object"}},
        {doc(R"("polling_rate": 250)"), {"polling_rate: polling rate 250 Hz is not offered: 125, 500 or 1000"}},
        {doc(R"("brightness": {"Logo": 255})"), {"brightness.Logo: Norvel Beryl (Receiver) has no lighting"}},
        {doc(R"("brightness": {"Logo": 256})"), {"brightness.Logo: 256 is out of range: 0 to 255"}},
        {doc(R"("effect": {"name": "static"})"), {"effect: static takes 1 colour, got 0"}},
        {doc(R"("effect": {"name": "static", "colours": ["#ff0000"]})"), {"effect: Norvel Beryl (Receiver) has no lighting"}},
        {doc(R"("idle_seconds": 30)"), {"idle_seconds: idle time 30 s is out of range for Norvel Beryl (Receiver): 60 to 900 s"}},
        {doc(R"("low_threshold": 101)"), {"low_threshold: 101 is out of range: 0 to 100"}},
        {doc(R"("low_threshold": null)"), {"low_threshold: expected a whole number, not null"}},
        {doc(R"("\u001b[2J": 1)"), {R"(unknown key "\u001b[2J")"}},
        // Every problem at once, those of reading the file with those of the model's limits; and
        // a good setting beside a bad one is not sent either.
        {doc(R"("dpi": {"x": 800.5, "y": 800}, "polling_rate": 250, "brightness": {"Logo": 1},
               "idle_seconds": 30, "low_threshold": 101)"),
         {"dpi.x: expected a whole number, not 800.5", "low_threshold: 101 is out of range: 0 to 100",
          "polling_rate: polling rate 250 Hz is not offered", "brightness.Logo: Norvel Beryl (Receiver) has no lighting",
          "idle_seconds: idle time 30 s is out of range"}},
        {doc(R"("dpi": {"x": 800, "y": 800}, "idle_seconds": 30)"), {"idle_seconds: idle time 30 s is out of range"}},
        {R"({"format_version": 1, "vid_pid": "1532:0084", "dpi": {"x": 800, "y": 800}})",
         {"holds the settings of Norvel Jasper V2 (1532:0084), not of Norvel Beryl (Receiver) (1532:0062); nothing "
          "was sent. Use --any-model to load them anyway"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunResult r = load_text(c.text);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        for (const std::string& problem : c.problems)
            EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
        // Every refusal names the file first, as "error: FILE: ...".
        EXPECT_TRUE(r.err.starts_with("error: " + file.string())) << r.err;
        EXPECT_TRUE(std::ranges::all_of(r.err, [](unsigned char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }))
            << r.err;
        // Beryl's request log never gets an entry across all the cases, not even for files whose
        // other settings are valid.
        EXPECT_TRUE(mouse->requests().empty());
    }
}

TEST_F(SettingsTest, AnotherModelsFileLoadsWithAnyModelSkippingWhatTheMouseLacks) {
    auto mouse = bus->plug(BERYL);
    const std::string jasper_file = R"({
      "format_version": 1, "vid_pid": "1532:0084", "model": "Norvel Jasper V2",
      "dpi": {"x": 1600, "y": 1600},
      "brightness": {"Logo": 10, "Scroll": 20},
      "effect": {"name": "spectrum"},
      "low_threshold": 100
    })";
    // `--any-model` lets a Jasper V2 file load on a Beryl. Settings the Beryl lacks are skipped,
    // not refused.
    RunResult r = load_text(jasper_file, {"--any-model"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The skipped lines come before the applied ones. A threshold of 100 is clamped to the mouse's
    // 25 rather than refused.
    EXPECT_EQ(r.out,
              "Norvel Beryl (Receiver): skipped brightness of Logo: Norvel Beryl (Receiver) has no lighting\n"
              "Norvel Beryl (Receiver): skipped brightness of Scroll: Norvel Beryl (Receiver) has no lighting\n"
              "Norvel Beryl (Receiver): skipped effect: Norvel Beryl (Receiver) has no lighting\n"
              "Norvel Beryl (Receiver): DPI set to 1600\n"
              "Norvel Beryl (Receiver): low-battery threshold set to 25 % (limited from 100 %: the mouse keeps 5 to 25 %)\n");
    EXPECT_EQ(mouse->state().dpi_x, 1600);
    // The raw threshold the mouse ends up holding after the clamp to 25 %.
    EXPECT_EQ(mouse->state().threshold_raw, 0x3f);
}

TEST_F(SettingsTest, HandWrittenEffectGoesToItsZoneInTheFixedOrder) {
    auto mouse = bus->plug(JASPER_V2);
    // The file gives effect, brightness, then DPI, yet the output applies DPI, brightness, then
    // effect. A colour without "#" and a brightness of -0 are both accepted, the latter as 0.
    RunResult r = load_text(R"({"format_version": 1, "vid_pid": "1532:0084",
        "effect": {"name": "breath-dual", "colours": ["#ff0000", "00ff00"], "zone": "Scroll"},
        "brightness": {"Scroll": -0}, "dpi": {"x": 900, "y": 900}})");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Norvel Jasper V2: DPI set to 900\n"
              "Norvel Jasper V2: brightness of Scroll set to 0\n"
              "Norvel Jasper V2: effect of Scroll set to Breath (dual)\n");
    ASSERT_EQ(mouse->state().effect_code, 5);
    // Byte 1 of the stored effect holds the zone id that the `zone` key named.
    EXPECT_EQ(mouse->state().effect[1], 0x01) << "the Scroll zone";
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

TEST_F(SettingsTest, BrightnessGoesOutInTheModelsZoneOrderWhateverTheFilesOrder) {
    auto mouse = bus->plug(GARNET_ULTIMATE);
    RunResult r = load_text(R"({"format_version": 1, "vid_pid": "1532:0088",
        "brightness": {"Right": 1, "Logo": 2, "Scroll": 3}})");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::uint8_t> zones;
    for (const auto& request : mouse->requests())
        if (request[7] == 0x0f) zones.push_back(request[10]);
    // The file lists Right, Logo, Scroll, but the requests follow the model's zone order. Left is
    // absent from the file, so it is not sent.
    EXPECT_EQ(zones, (std::vector<std::uint8_t>{0x04, 0x01, 0x11})) << "Logo, Scroll, Right";
    EXPECT_EQ(mouse->state().brightness.at(0x11), 1);
    EXPECT_EQ(mouse->state().brightness.at(0x04), 2);
}

TEST_F(SettingsTest, SaveLeavesOutWhatLoadWouldRefuseSoItsFileAlwaysLoads) {
    struct Case {
        const char* what;
        // Puts a value into the mouse's state that `load` would refuse, before `save` reads it.
        std::function<void(sim::MouseState&)> report;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"active stage 0", [](sim::MouseState& s) { s.active_stage = 0; },
         "warning: the DPI stages are left out: active stage 0 is out of range: 1 to 1\n"},
        {"no stages", [](sim::MouseState& s) { s.stages.clear(); },
         "warning: the DPI stages are left out: at least one DPI stage is needed\n"},
        {"a DPI past the limit", [](sim::MouseState& s) { s.dpi_x = 30000; },
         "warning: the DPI is left out: DPI 30000 is out of range for Norvel Garnet Ultimate (Receiver): 100 to 26000\n"},
        {"a stage past the limit", [](sim::MouseState& s) { s.stages = {{0, 50, 50}}; },
         "warning: the DPI stages are left out: stage 1: DPI 50 is out of range for Norvel Garnet Ultimate (Receiver): "
         "100 to 26000\n"},
        {"an idle time past the limit", [](sim::MouseState& s) { s.idle_seconds = 5; },
         "warning: the idle time is left out: idle time 5 s is out of range for Norvel Garnet Ultimate (Receiver): 60 "
         "to 900 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bus each case, so the previous case's broken state does not carry over.
        bus = sim::SimulatedBus::create();
        auto mouse = bus->plug(GARNET_ULTIMATE);
        c.report(mouse->state());
        RunResult saved = save(file.string());
        ASSERT_EQ(saved.status, 0) << saved.err;
        // `save` still succeeds, and reports on standard error the one setting it left out.
        EXPECT_EQ(saved.err, c.warning);
        // The saved file loads, which shows that the refused value never reached it.
        RunResult loaded = load({file.string()});
        EXPECT_EQ(loaded.status, 0) << loaded.err;
    }
}

TEST_F(SettingsTest, DeviceFailureStopsTheLoadAndSaysWhatWasAndWasNotApplied) {
    auto mouse = bus->plug(BERYL);
    // The armed fault makes the polling-rate write fail, as the expected output shows.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_FAILED), 3);
    // The settings go out in a fixed order, DPI first and battery threshold last, whatever the
    // file's key order. The report therefore splits at polling rate.
    RunResult r = load_text(R"({"format_version": 1, "vid_pid": "1532:0062", "low_threshold": 20,
        "idle_seconds": 600, "polling_rate": 500, "dpi": {"x": 1000, "y": 1000},
        "dpi_stages": {"active": 1, "stages": [{"x": 400, "y": 400}]}})");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Norvel Beryl (Receiver): DPI set to 1000\nNorvel Beryl (Receiver): DPI stages set to 400 (active: 1)\n");
    EXPECT_EQ(r.err,
              "error: cannot set polling rate: device reported the command failed\n"
              "applied: DPI, DPI stages\n"
              "not applied: polling rate, idle time, low-battery threshold\n");
    // Two writes succeeded and the third failed, after which nothing more was sent.
    EXPECT_EQ(mouse->requests().size(), 3u);
    // Idle time still has its starting value of 300, because the run stopped before reaching it.
    EXPECT_EQ(mouse->state().idle_seconds, 300);
}

TEST_F(SettingsTest, DryRunSendsNothingAndNeedsNoMouseWithDevice) {
    const std::string text = R"({"format_version": 1, "vid_pid": "1532:0062", "dpi": {"x": 1000, "y": 2000},
        "idle_seconds": 600})";
    // With `--dry-run` and `-d`, the file is checked against the named model with no mouse plugged
    // in. X and Y are shown separately when they differ.
    RunResult r = load_text(text, {"--dry-run", "-d", "1532:0062"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Norvel Beryl (Receiver): would set DPI to 1000 x 2000\n"
              "Norvel Beryl (Receiver): would set idle time to 600 s\n");

    auto mouse = bus->plug(BERYL);
    r = load_text(text, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Even with a mouse plugged in, a dry run sends no requests at all, not even queries.
    EXPECT_TRUE(mouse->requests().empty());
}

TEST_F(SettingsTest, FailedSaveLeavesTheOldFileAndNoLeftovers) {
    auto mouse = bus->plug(BERYL);
    write_text(file, "old\n");
    ::chmod(file.c_str(), 0640);
    mouse->arm(sim::Fault::answer_status(sim::STATUS_TIMED_OUT), 2);
    RunResult r = save(file.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: cannot read the DPI stages: device timed out responding to command; nothing was saved\n");
    // The failed save left the old content untouched.
    EXPECT_EQ(read_file(file), "old\n");

    r = save(file.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Norvel Beryl (Receiver): settings saved to " + file.string() + "\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << "keeps the old file's permissions";

    // A target in a folder that does not exist fails with the system's error text.
    r = save((scratch.path() / "missing-folder" / "x.json").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    // Only mouse.json remains in the scratch folder, so none of the saves left a stray file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, LoadRefusesAFolderAFifoAndWhatIsTooLargeForASettingsFile) {
    auto mouse = bus->plug(BERYL);
    const fs::path large = scratch.path() / "large.json";
    // One byte over the bound. The content never matters, since the size alone refuses it.
    write_text(large, std::string(MAX_SETTINGS_FILE_SIZE + 1, ' '));
    const fs::path fifo = scratch.path() / "fifo.json";  // no writer: an open that waits never returns
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string file;
        std::string input;  // standard input, for "-"
        std::string err;
    };
    const std::vector<Case> cases = {
        {scratch.path().string(), "", "error: " + scratch.path().string() + " is a directory, not a settings file\n"},
        {large.string(), "", "error: " + large.string() + " is too large for a settings file\n"},
        {"/dev/zero", "", "error: /dev/zero is not a regular file\n"},
        {fifo.string(), "", "error: " + fifo.string() + " is not a regular file\n"},
        {"-", std::string(MAX_SETTINGS_FILE_SIZE + 1, ' '), "error: standard input is too large for a settings file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunResult r = load({c.file}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(mouse->requests().empty());
    }
    // A file of exactly the bound is read, and judged by its content.
    std::string padded = R"({"format_version": 1, "vid_pid": "1532:0062", "idle_seconds": 600})";
    // Trailing spaces are JSON whitespace, so a file of exactly the bound still parses and loads.
    padded.resize(MAX_SETTINGS_FILE_SIZE, ' ');
    EXPECT_EQ(load_text(padded).status, 0);
}

TEST(SettingsCommandLine, AnExceptionNoCommandForesawIsAMessageAndStatusOne) {
    std::ostringstream out;
    std::ostringstream err;
    // The HID opener throws `std::bad_alloc`, so `run` must catch an exception that no command
    // handles itself.
    Environment env{
        .out = out,
        .err = err,
        .in = nullptr,
        .open_hid = [](const std::vector<hid::VidPid>&) -> ContextResult { throw std::bad_alloc(); },
        .effective_uid = [] { return 1000u; },
        .run_program = [](const std::vector<std::string>&) { return udev::ProgramOutcome{}; },
        .system_root = "/nonexistent-orvik-test-root",
        .config_home = std::nullopt,
    };
    // argv ends with a null entry, and argc of 2 counts "orvik" and "info".
    const char* argv[] = {"orvik", "info", nullptr};
    EXPECT_EQ(run(2, argv, env), 1);
    EXPECT_EQ(err.str(), "error: std::bad_alloc\n");
}

TEST(SettingsCommandLine, SaveToStandardOutputLoadsFromStandardInputWithTheDeviceBeforeTheCommand) {
    test::CliHarness cli;
    auto mouse = cli.bus->plug(BERYL);
    RunResult saved = cli.run({"-d", "1532:0062", "save", "-"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    mouse->state().idle_seconds = 900;
    cli.input = saved.out;
    // Without `-d`, the one plugged mouse is used. The dry run leaves idle time at 900.
    RunResult loaded = cli.run({"load", "-", "--dry-run"});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(mouse->state().idle_seconds, 900);
    // `-d` placed before the command is honoured, and the load puts idle time back to the saved
    // 300.
    loaded = cli.run({"-d", "1532:0062", "load", "-"});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(mouse->state().idle_seconds, 300);
}

}  // namespace
}  // namespace orvik::cli
