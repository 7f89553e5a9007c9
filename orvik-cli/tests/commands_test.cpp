// `orvik info`, `set`, `devices` and `models` run in-process against the simulated bus, with the
// virtual mouse's state read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "command_line.hpp"
#include "one_command_parser.hpp"
#include "orvik/build_info.hpp"
#include "json_output.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::cli {
namespace {

using test::CliHarness;
using test::RunResult;

// Product IDs of catalog models, all under vendor 1532 as the -d arguments show (1532:0088 is
// GARNET_ULTIMATE); the notes list what each model offers where the tests rely on it.
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // everything; one stage; effects 0-6; zone Logo 0x04
constexpr std::uint16_t GARNET_V3_PRO = 0x00aa;    // five stages; effects 0,1,2
constexpr std::uint16_t GARNET = 0x0064;           // no idle, no battery
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;      // static colour in two requests
constexpr std::uint16_t QUARTZ_2011 = 0x0013;      // firmware and serial only
// FLINT serves as a second model: it is the absent -d target in the failure cases, and the device
// that cannot be opened in the devices listing.
constexpr std::uint16_t FLINT = 0x00a3;

// Splits text on '\n' and drops the newlines. A trailing newline adds no empty last line, because
// the loop stops once start reaches the end, and empty text gives no lines. For example, "a\n\nb"
// gives {"a", "", "b"}, and "a\n" gives {"a"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Column padding (two or more spaces) made two spaces, so widths do not matter.
std::string squeezed(const std::string& line) { return std::regex_replace(line, std::regex(" {2,}"), "  "); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Keys come back in the order items() yields them, and tests compare them against a written order,
// so that iteration order is part of what they check.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// One `set` run: the model to plug in, the arguments after the program name, and a check applied
// to the mouse state afterwards.
struct SetCase {
    std::uint16_t product_id;
    std::vector<std::string> args;
    std::function<void(const sim::MouseState&)> check;
};

// Each case must exit 0 with nothing on standard error and a line naming the model. The check then
// reads the resulting state.
TEST(SetCommand, EachSettingReachesTheMouse) {
    const std::vector<SetCase> cases = {
        {GARNET_ULTIMATE, {"set", "dpi", "1600"},
         [](const sim::MouseState& s) {
             // A single DPI value sets both axes to the same number.
             EXPECT_EQ(s.dpi_x, 1600);
             EXPECT_EQ(s.dpi_y, 1600);
         }},
        {GARNET_V3_PRO, {"set", "stages", "2", "400", "800:600", "1600"},
         [](const sim::MouseState& s) {
             // Stage records are numbered from 0, while the active stage keeps the 1-based number
             // typed; "800:600" gives separate x and y values, and a bare value gives equal axes.
             EXPECT_EQ(s.active_stage, 2);
             EXPECT_EQ(s.stages, (std::vector<sim::StageRecord>{{0, 400, 400}, {1, 800, 600}, {2, 1600, 1600}}));
         }},
        {GARNET_V3_PRO, {"set", "stages", "1", "500,900"},
         [](const sim::MouseState& s) {
             // Stages may also come as one comma-separated argument: "500,900" becomes two stages.
             EXPECT_EQ(s.active_stage, 1);
             EXPECT_EQ(s.stages, (std::vector<sim::StageRecord>{{0, 500, 500}, {1, 900, 900}}));
         }},
        {GARNET_ULTIMATE, {"set", "dpi", "1600:800"},
         [](const sim::MouseState& s) {
             EXPECT_EQ(s.dpi_x, 1600);
             EXPECT_EQ(s.dpi_y, 800);
         }},
        {GARNET_ULTIMATE, {"set", "polling", "500"}, [](const sim::MouseState& s) { EXPECT_EQ(s.polling_code, 0x02); }},
        {GARNET_ULTIMATE, {"set", "polling", "125"}, [](const sim::MouseState& s) { EXPECT_EQ(s.polling_code, 0x08); }},
        {GARNET_ULTIMATE, {"set", "brightness", "128"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.brightness.at(0x04), 128); }},
        {GARNET_ULTIMATE, {"set", "effect", "off"}, [](const sim::MouseState& s) { EXPECT_EQ(s.effect_code, 0); }},
        {GARNET_ULTIMATE, {"set", "effect", "breath-dual", "#ff0000", "00FF00"},
         [](const sim::MouseState& s) {
             // Colours are accepted with or without '#' and in either letter case. The expected
             // bytes are the whole effect record the mouse holds, compared as one vector.
             EXPECT_EQ(s.effect, (std::vector<std::uint8_t>{0x01, 0x04, 0x02, 0x02, 0x00, 0x02, 0xff, 0x00, 0x00,
                                                            0x00, 0xff, 0x00}));
         }},
        {GARNET_ULTIMATE, {"set", "effect", "reactive", "0000ff", "--speed", "3"},
         [](const sim::MouseState& s) {
             // --speed after the colour still applies to reactive. The effect record is compared
             // whole, not field by field.
             EXPECT_EQ(s.effect, (std::vector<std::uint8_t>{0x01, 0x04, 0x05, 0x00, 0x03, 0x01, 0x00, 0x00, 0xff}));
         }},
        {TOPAZ_TRIAD, {"set", "effect", "static", "112233"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.static_colour, (sim::Colour{0x11, 0x22, 0x33})); }},
        {GARNET_ULTIMATE, {"set", "idle", "600"}, [](const sim::MouseState& s) { EXPECT_EQ(s.idle_seconds, 600); }},
        {GARNET_ULTIMATE, {"set", "threshold", "20"}, [](const sim::MouseState& s) { EXPECT_EQ(s.threshold_raw, 0x33); }},
        // Values exactly at the model's limits are taken (DPI 100 to 26000, idle 60 to 900 s).
        {GARNET_ULTIMATE, {"set", "dpi", "26000"},
         [](const sim::MouseState& s) {
             // 26000 is GARNET_ULTIMATE's ceiling, so exactly that value is taken on both axes.
             EXPECT_EQ(s.dpi_x, 26000);
             EXPECT_EQ(s.dpi_y, 26000);
         }},
        {GARNET_ULTIMATE, {"set", "dpi", "100:26000"},
         [](const sim::MouseState& s) {
             // Limits are checked per axis: 100 on x and 26000 on y are each at an edge and both
             // pass.
             EXPECT_EQ(s.dpi_x, 100);
             EXPECT_EQ(s.dpi_y, 26000);
         }},
        {GARNET_ULTIMATE, {"set", "stages", "1", "26000:100"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.stages, (std::vector<sim::StageRecord>{{0, 26000, 100}})); }},
        {GARNET_V3_PRO, {"set", "stages", "5", "100", "200", "400", "800", "30000"},
         [](const sim::MouseState& s) {
             // GARNET_V3_PRO takes 30000, above GARNET_ULTIMATE's 26000, because limits come from
             // each model. Its five stages fill all five slots, and the last record is numbered 4.
             EXPECT_EQ(s.active_stage, 5);
             EXPECT_EQ(s.stages.size(), 5u);
             EXPECT_EQ(s.stages.back(), (sim::StageRecord{4, 30000, 30000}));
         }},
        {GARNET_ULTIMATE, {"set", "idle", "60"}, [](const sim::MouseState& s) { EXPECT_EQ(s.idle_seconds, 60); }},
        {GARNET_ULTIMATE, {"set", "idle", "900"}, [](const sim::MouseState& s) { EXPECT_EQ(s.idle_seconds, 900); }},
        // -d after the setting, as well as before it.
        {GARNET_ULTIMATE, {"set", "dpi", "2400", "-d", "1532:0088"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.dpi_x, 2400); }},
        {GARNET_ULTIMATE, {"set", "--device", "1532:0088", "dpi", "3200"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.dpi_x, 3200); }},
        // -d before the subcommand, as users type it; the subcommand's own one wins.
        {GARNET_ULTIMATE, {"-d", "1532:0088", "set", "dpi", "2000"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.dpi_x, 2000); }},
        {GARNET_ULTIMATE, {"--device", "1532:00a3", "set", "-d", "1532:0088", "dpi", "1000"},
         [](const sim::MouseState& s) { EXPECT_EQ(s.dpi_x, 1000); }},
    };
    // A new harness and bus per case keeps earlier cases from changing the state a later one
    // checks. SCOPED_TRACE prints the command line of any case that fails.
    for (const SetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "orvik " << testing::PrintToString(c.args));
        CliHarness h;
        auto mouse = h.bus->plug(c.product_id);
        RunResult r = h.run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Success output starts with the model name and ": ", and contains " set to "; the exact
        // wording is left to the per-setting tests.
        EXPECT_TRUE(r.out.starts_with(std::string(mouse->model().name) + ": ")) << r.out;
        EXPECT_TRUE(contains(r.out, " set to ")) << r.out;
        c.check(mouse->state());
        // The mouse's list of protocol violations must stay empty, so a value that reaches the
        // state by a malformed exchange still fails.
        EXPECT_EQ(mouse->protocol_violations(), std::vector<std::string>{});
    }
}

struct FailureCase {
    std::uint16_t product_id;
    std::vector<std::string> args;
    // 2 for usage errors and values the model refuses, 1 for failures the device library reports,
    // as the case comments split them.
    int status;
    std::string_view message;  // part of standard error
};

// Refused commands print nothing to standard output, and the mouse state must equal its snapshot
// from before the run. Usage errors also print the usage line.
TEST(SetCommand, FailuresLeaveTheMouseAloneAndExitWithTheirStatus) {
    const std::vector<FailureCase> cases = {
        // Usage errors: 2, the parser's kind of message and the usage line.
        {GARNET_ULTIMATE, {"set", "dpi", "70000"}, 2, "error: invalid DPI: 70000 is out of range (0 to 65535)"},
        {GARNET_ULTIMATE, {"set", "dpi", "-1"}, 2, "invalid DPI: '-1' is not a whole number from 0 to 65535"},
        {GARNET_ULTIMATE, {"set", "dpi", "800dpi"}, 2, "invalid DPI"},
        {GARNET_ULTIMATE, {"set", "dpi"}, 2, "N is required"},
        {GARNET_ULTIMATE, {"set", "dpi", "800", "900"}, 2, "900"},
        {GARNET_ULTIMATE, {"set", "brightness", "256"}, 2, "invalid brightness: 256 is out of range (0 to 255)"},
        {GARNET_ULTIMATE, {"set", "threshold", "300"}, 2, "invalid threshold"},
        {GARNET_ULTIMATE, {"set", "threshold", "101"}, 2, "error: low-battery threshold 101 is out of range: 0 to 100\n"},
        {GARNET_ULTIMATE, {"set", "idle", "65536"}, 2, "invalid idle time"},
        {GARNET_ULTIMATE, {"set", "polling", "1k"}, 2, "invalid polling rate"},
        {GARNET_V3_PRO, {"set", "stages", "256", "400"}, 2, "invalid active stage"},
        {GARNET_V3_PRO, {"set", "stages", "1", "400:"}, 2, "invalid DPI stages: stage '400:'"},
        {GARNET_ULTIMATE, {"set", "effect", "static", "red"}, 2, "invalid effect: 'red' is not a colour"},
        {GARNET_ULTIMATE, {"set", "effect", "static"}, 2, "static takes 1 colour, got 0"},
        {GARNET_ULTIMATE, {"set", "effect", "spectrum", "--speed", "2"}, 2, "--speed applies to reactive only"},
        {GARNET_ULTIMATE, {"set", "effect", "rainbow"}, 2, "'rainbow' is not an effect"},
        {GARNET_ULTIMATE, {"set", "dpi", "800:"}, 2, "invalid DPI: expected a whole number from 0 to 65535, got nothing"},
        {GARNET_ULTIMATE, {"set", "-d", "1532", "dpi", "800"}, 2, "invalid --device: invalid argument: expected VID:PID"},
        {GARNET_ULTIMATE, {"-d", "1532", "set", "dpi", "800"}, 2, "invalid --device: invalid argument: expected VID:PID"},
        {GARNET_ULTIMATE, {"-d", "1532:0088", "models"}, 2, "--device does not apply to orvik models"},
        {GARNET_ULTIMATE, {"set"}, 2, "A subcommand is required"},
        {GARNET_ULTIMATE, {"set", "dpi", "800", "--simulate=1532:0001"}, 2, "invalid --simulate: 1532:0001 is not a supported model"},
        // A model outside the catalog is refused as --simulate refuses it, before any mouse is opened.
        {GARNET_ULTIMATE, {"set", "-d", "046d:c077", "dpi", "800"}, 2, "error: invalid --device: 046d:c077 is not a supported model\n"},
        {GARNET_ULTIMATE, {"fly"}, 2, "error: unknown subcommand 'fly'"},
        {GARNET_ULTIMATE, {"set", "speed", "3"}, 2, "error: unknown subcommand 'speed'"},
        // Library errors: 1 and the library's message.
        {GARNET_ULTIMATE, {"set", "-d", "1532:00a3", "dpi", "800"}, 1,
         "error: no Norvel device with VID:PID 1532:00a3 found on this system"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "orvik " << testing::PrintToString(c.args));
        CliHarness h;
        auto mouse = h.bus->plug(c.product_id);
        // A full copy of the state, taken before the run, so any write at all shows up as a
        // difference.
        const sim::MouseState before = mouse->state();
        RunResult r = h.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Only usage errors promise the usage line; the status-1 library error is checked by its
        // message alone.
        if (c.status == 2) {
            EXPECT_TRUE(contains(r.err, "Usage: orvik")) << r.err;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(mouse->state(), before);
        EXPECT_EQ(mouse->protocol_violations(), std::vector<std::string>{});
    }
}

constexpr std::uint16_t JASPER_V2 = 0x0084;        // no idle timer; zones Logo, Scroll
constexpr std::uint16_t BERYL_RECEIVER = 0x0062;   // no lighting

// Limits come from the catalog entry of the model found, and are checked before any request: each
// refusal names the allowed range, offer or zones, and handled_count stays 0.
TEST(SetCommand, ValuesTheModelRefusesAreUsageErrorsNamingWhatItTakes) {
    const std::vector<FailureCase> cases = {
        {GARNET_ULTIMATE, {"set", "dpi", "30000"}, 2,
         "error: DPI 30000 is out of range for Norvel Garnet Ultimate (Receiver): 100 to 26000\n"},
        {GARNET_ULTIMATE, {"set", "dpi", "99"}, 2, "error: DPI 99 is out of range"},
        {GARNET_ULTIMATE, {"set", "dpi", "800:26001"}, 2, "error: DPI 26001 is out of range"},
        {GARNET_ULTIMATE, {"set", "polling", "250"}, 2, "error: polling rate 250 Hz is not offered: 125, 500 or 1000\n"},
        {GARNET_ULTIMATE, {"set", "idle", "59"}, 2,
         "error: idle time 59 s is out of range for Norvel Garnet Ultimate (Receiver): 60 to 900 s\n"},
        {GARNET_ULTIMATE, {"set", "stages", "1", "400", "800"}, 2,
         "error: Norvel Garnet Ultimate (Receiver) holds 1 DPI stage, not 2\n"},
        {GARNET_V3_PRO, {"set", "stages", "3", "400", "800"}, 2, "error: active stage 3 is out of range: 1 to 2\n"},
        {GARNET_V3_PRO, {"set", "stages", "0", "400"}, 2, "error: active stage 0 is out of range: 1 to 1\n"},
        {GARNET_V3_PRO, {"set", "stages", "1", "400", "800:99"}, 2,
         "error: stage 2: DPI 99 is out of range for Norvel Garnet V3 Pro (Wired): 100 to 30000\n"},
        {JASPER_V2, {"set", "idle", "300"}, 2, "error: Norvel Jasper V2 has no idle timer\n"},
        {JASPER_V2, {"set", "threshold", "20"}, 2, "error: Norvel Jasper V2 has no battery\n"},
        {BERYL_RECEIVER, {"set", "brightness", "10"}, 2, "error: Norvel Beryl (Receiver) has no lighting\n"},
        {BERYL_RECEIVER, {"set", "effect", "off", "--zone", "all"}, 2, "error: Norvel Beryl (Receiver) has no lighting\n"},
        {QUARTZ_2011, {"set", "dpi", "800"}, 2, "error: Norvel Quartz 2011 has no DPI setting\n"},
        {QUARTZ_2011, {"set", "stages", "1", "800"}, 2, "error: Norvel Quartz 2011 has no DPI stages\n"},
        {QUARTZ_2011, {"set", "polling", "500"}, 2, "error: Norvel Quartz 2011 has no polling rate setting\n"},
        {GARNET_V3_PRO, {"set", "effect", "reactive", "ff0000"}, 2,
         "error: Norvel Garnet V3 Pro (Wired) has no reactive effect; it offers off, static or spectrum\n"},
        {GARNET_ULTIMATE, {"set", "brightness", "9", "--zone", "wheel"}, 2,
         "error: Norvel Garnet Ultimate (Receiver) has no lighting zone 'wheel'; its zones: Logo, Scroll, Left, Right "
         "or all\n"},
        {JASPER_V2, {"set", "effect", "spectrum", "--zone", "Left"}, 2, "its zones: Logo, Scroll or all\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "orvik " << testing::PrintToString(c.args));
        CliHarness h;
        auto mouse = h.bus->plug(c.product_id);
        RunResult r = h.run(c.args);
        EXPECT_EQ(r.status, c.status);
        // Messages are matched as a prefix or a substring, so a case can give either the whole
        // first line or just a tail such as the zone list.
        EXPECT_TRUE(r.err.starts_with(c.message) || contains(r.err, c.message)) << r.err;
        // Model refusals carry the `set` usage line and status 2, like parser errors, even though
        // the reason is the model's limits.
        EXPECT_TRUE(contains(r.err, "Usage: orvik set ")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(mouse->handled_count(), 0u);  // nothing sent
    }
}

// Zone names match regardless of case: "sCROLL" reaches Scroll. Brightness is kept per zone key,
// so setting one zone changes one entry, and the rest keep 255.
TEST(SetCommand, LightingZonesByNameOrAll) {
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_ULTIMATE);
    RunResult one = h.run({"set", "brightness", "40", "--zone", "sCROLL"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The message names the zone as the catalog spells it, not as typed.
    EXPECT_EQ(one.out, "Norvel Garnet Ultimate (Receiver): brightness of Scroll set to 40\n");
    EXPECT_EQ(mouse->state().brightness,
              (std::map<std::uint8_t, std::uint8_t>{{0x01, 40}, {0x04, 255}, {0x10, 255}, {0x11, 255}}));

    // `all` applies the setting zone by zone in catalog order (Logo, Scroll, Left, Right) and
    // prints one line per zone.
    RunResult all = h.run({"set", "brightness", "7", "--zone", "all"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(lines_of(all.out), (std::vector<std::string>{
                                     "Norvel Garnet Ultimate (Receiver): brightness of Logo set to 7",
                                     "Norvel Garnet Ultimate (Receiver): brightness of Scroll set to 7",
                                     "Norvel Garnet Ultimate (Receiver): brightness of Left set to 7",
                                     "Norvel Garnet Ultimate (Receiver): brightness of Right set to 7",
                                 }));
    EXPECT_EQ(mouse->state().brightness,
              (std::map<std::uint8_t, std::uint8_t>{{0x01, 7}, {0x04, 7}, {0x10, 7}, {0x11, 7}}));

    RunResult effect = h.run({"set", "effect", "static", "010203", "--zone", "right"});
    ASSERT_EQ(effect.status, 0) << effect.err;
    EXPECT_EQ(mouse->state().effect, (std::vector<std::uint8_t>{0x01, 0x11, 0x01, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03}));

    // `all` stops at the first zone that fails and says what was done.
    mouse->arm(sim::Fault::answer_status(0x03), 2);
    // The fault is armed for the second exchange from here, so Logo is set and Scroll's request
    // gets the failing status. The run stops there, with status 1.
    RunResult stopped = h.run({"set", "effect", "off", "--zone", "all"});
    EXPECT_EQ(stopped.status, 1);
    // The line for the zone already set is kept on standard output, so the user sees what changed
    // before the error.
    EXPECT_EQ(stopped.out, "Norvel Garnet Ultimate (Receiver): effect of Logo set to Off\n");
    EXPECT_EQ(stopped.err, "error: set effect: device reported the command failed\n");
    EXPECT_EQ(mouse->protocol_violations(), std::vector<std::string>{});
}

// The typed percent is stored in the mouse's raw form, and out-of-range percents are limited to
// what the mouse keeps. The message reports the kept value and the limit: 15 is stored as 0x26 and
// read back as 15; 100 becomes 0x3f and reads 25; 0 becomes 0x0c and reads 5.
TEST(SetCommand, ThresholdReportsWhatTheMouseHolds) {
    struct Case {
        std::string percent;
        std::uint8_t raw;
        std::string held;
        std::string_view said;
    };
    const Case cases[] = {
        {"15", 0x26, "15", "low-battery threshold set to 15 %\n"},
        {"100", 0x3f, "25", "low-battery threshold set to 25 % (limited from 100 %: the mouse keeps 5 to 25 %)\n"},
        {"0", 0x0c, "5", "low-battery threshold set to 5 % (limited from 0 %: the mouse keeps 5 to 25 %)\n"},
    };
    for (const Case& c : cases) {
        CliHarness h;
        auto mouse = h.bus->plug(GARNET_ULTIMATE);
        RunResult r = h.run({"set", "threshold", c.percent});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Norvel Garnet Ultimate (Receiver): " + std::string(c.said));
        // Raw values are compared exactly, so a change in the percent-to-raw conversion shows up
        // here, before the read-back check.
        EXPECT_EQ(mouse->state().threshold_raw, c.raw);
        // What the mouse reads back is what was said.
        EXPECT_TRUE(contains(h.run({"info"}).out, "warning at " + c.held + " %\n"));
    }
}

// A mouse that vanishes before the request is a device failure (status 1), and the message is
// prefixed by the operation, "set DPI".
TEST(SetCommand, LostMouseIsADeviceFailure) {
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_ULTIMATE);
    mouse->arm(sim::Fault::vanish_before_send());
    RunResult r = h.run({"set", "dpi", "1600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: set DPI: Norvel device disconnected\n");
}

// State fields are written directly before the run, then the text is compared line by line with
// padding squeezed. The cases include polling code 0x08 shown as 125 Hz, battery_raw 127 as 50 %,
// and firmware 2 and 11 as v2.11.
TEST(InfoCommand, TextShowsTheMouseState) {
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_ULTIMATE);
    sim::MouseState& s = mouse->state();
    s.dpi_x = 1200;
    s.dpi_y = 1000;
    s.polling_code = 0x08;
    s.brightness[0x04] = 77;
    s.idle_seconds = 420;
    s.battery_raw = 127;
    s.charging = false;
    s.firmware_major = 2;
    s.firmware_minor = 11;
    s.serial = "XY123";

    RunResult r = h.run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(r.out)) lines.push_back(squeezed(line));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Model  Norvel Garnet Ultimate (Receiver)",
                         "VID:PID  1532:0088",
                         "Serial  XY123",
                         "Firmware  v2.11",
                         "DPI  1200 x 1000",
                         "Polling rate  125 Hz",
                         "Brightness  77 (Logo)",
                         "Zones  Logo, Scroll, Left, Right",
                         "DPI stages  800 (active: 1)",
                         "Battery  50 %, not charging",
                         "Low battery  warning at 15 %",
                         "Idle time  420 s",
                     }));
    // The values start in one column.
    const std::size_t column = lines_of(r.out)[0].find("Norvel");
    for (const std::string& line : lines_of(r.out)) {
        // This guards the index below, so a short line fails the test instead of reading out of
        // bounds.
        ASSERT_GT(line.size(), column) << line;
        EXPECT_EQ(line[column - 1], ' ') << line;
        EXPECT_NE(line[column], ' ') << line;
    }
    EXPECT_EQ(mouse->protocol_violations(), std::vector<std::string>{});
}

TEST(InfoCommand, JsonReadsBackToTheMouseState) {
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_V3_PRO);
    sim::MouseState& s = mouse->state();
    // The hex escape \x01 ends at the next backslash, so the serial holds 0x01 followed by 0xff as
    // separate bytes.
    s.serial = "S\"1\\\x01\xff";  // quote, backslash, control byte, invalid UTF-8
    s.polling_code = 0x02;
    s.charging = true;
    s.battery_raw = 255;

    RunResult r = h.run({"info", "--json", "-d", "1532:00aa"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Keys come out in a fixed order, and the state's starting values show through: firmware v1.5,
    // active stage 2 of 3, idle 300, threshold 15.
    Json v = Json::parse(r.out);
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"model", "vid_pid", "serial", "firmware", "dpi", "polling_rate",
                                                  "brightness", "brightness_zone", "zones", "dpi_stages", "battery",
                                                  "idle_seconds"}));
    EXPECT_EQ(v.at("model").get<std::string>(), "Norvel Garnet V3 Pro (Wired)");
    EXPECT_EQ(v.at("vid_pid").get<std::string>(), "1532:00aa");
    // After parsing, the quote, backslash and control byte come back as they were, while the
    // invalid 0xff comes back as U+FFFD (bytes ef bf bd).
    EXPECT_EQ(v.at("serial").get<std::string>(), "S\"1\\\x01\xef\xbf\xbd");
    EXPECT_EQ(v.at("firmware").get<std::string>(), "v1.5");
    EXPECT_EQ(v.at("dpi").at("x").get<std::int64_t>(), 800);
    EXPECT_EQ(v.at("dpi").at("y").get<std::int64_t>(), 800);
    EXPECT_EQ(v.at("polling_rate").get<std::int64_t>(), 500);
    EXPECT_EQ(v.at("brightness").get<std::int64_t>(), 255);
    EXPECT_EQ(v.at("brightness_zone").get<std::string>(), "Logo");
    EXPECT_EQ(v.at("dpi_stages").at("active").get<std::int64_t>(), 2);
    ASSERT_EQ(v.at("dpi_stages").at("stages").size(), 3u);
    EXPECT_EQ(v.at("dpi_stages").at("stages").at(2).at("x").get<std::int64_t>(), 1600);
    // battery_raw 255 reads as level 100, the top of the percent range.
    EXPECT_EQ(v.at("battery").at("level").get<std::int64_t>(), 100);
    EXPECT_TRUE(v.at("battery").at("charging").get<bool>());
    EXPECT_EQ(v.at("battery").at("low_threshold").get<std::int64_t>(), 15);
    EXPECT_EQ(v.at("idle_seconds").get<std::int64_t>(), 300);
}

TEST(InfoCommand, JsonTextIsExact) {
    // Scripts and diffs rely on the layout: two-space indentation, members in this order, one
    // U+FFFD for bytes that are not UTF-8, control characters escaped, DEL and '/' as they are.
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_V3_PRO);
    sim::MouseState& s = mouse->state();
    // Along with the escapes, the serial holds a cut-off multibyte sequence before 'x', a valid
    // two-byte é, and a lone 0xff. The expected text turns the cut-off pair into one replacement,
    // keeps é unchanged, and replaces 0xff.
    s.serial = "a/\"\\\x01\x1b[2J\x7f\xe2\x89x\xc3\xa9\xff";
    // A query that fails gives null for its member while the run still exits 0.
    mouse->arm(sim::Fault::answer_status(0x04), 2);  // firmware: timed out

    RunResult r = h.run({"info", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The raw string is broken into ordinary literals where the expected text holds bytes that a
    // raw string cannot spell.
    EXPECT_EQ(r.out, R"json({
  "model": "Norvel Garnet V3 Pro (Wired)",
  "vid_pid": "1532:00aa",
  "serial": "a/\"\\\u0001\u001b[2J)json" "\x7f\xef\xbf\xbd" "x\xc3\xa9\xef\xbf\xbd" R"json(",
  "firmware": null,
  "dpi": {
    "x": 800,
    "y": 800
  },
  "polling_rate": 1000,
  "brightness": 255,
  "brightness_zone": "Logo",
  "zones": [
    "Logo",
    "Scroll"
  ],
  "dpi_stages": {
    "active": 2,
    "stages": [
      {
        "x": 400,
        "y": 400
      },
      {
        "x": 800,
        "y": 800
      },
      {
        "x": 1600,
        "y": 1600
      }
    ]
  },
  "battery": {
    "level": 80,
    "charging": false,
    "low_threshold": 15
  },
  "idle_seconds": 300
}
)json");
    // With no mouse, the devices list is an empty array on one line, not the indented layout.
    CliHarness empty;
    EXPECT_EQ(empty.run({"devices", "--json"}).out, "[]\n");
}

// Bytes below 0x20 from the mouse are written as \xNN text, so ESC and BEL in a serial cannot act
// on the terminal. No raw ESC reaches standard output.
TEST(InfoCommand, TextEscapesControlCharactersFromTheMouse) {
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_ULTIMATE);
    mouse->state().serial = "AB\x1b[2J\x1b]0;x\x07";
    RunResult r = h.run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(squeezed(r.out), "Serial  AB\\x1b[2J\\x1b]0;x\\x07\n")) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// QUARTZ_2011 offers only serial and firmware: two exchanges, four text lines, and JSON with just
// four keys. Features the model lacks are left out, not shown as null.
TEST(InfoCommand, AsksOnlyForWhatTheModelHas) {
    CliHarness h;
    auto mouse = h.bus->plug(QUARTZ_2011);
    RunResult text = h.run({"info"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(lines_of(text.out).size(), 4u) << text.out;  // model, VID:PID, serial, firmware
    EXPECT_EQ(mouse->handled_count(), 2u);

    Json v = Json::parse(h.run({"info", "--json"}).out);
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"model", "vid_pid", "serial", "firmware"}));
    EXPECT_EQ(mouse->protocol_violations(), std::vector<std::string>{});
}

// Failed queries show as "(unavailable)" in text and null in JSON, never as 0. Battery covers
// three exchanges, and failing the third one still makes the whole Battery line unavailable.
TEST(InfoCommand, FailedQueriesShowAsUnavailableNotZero) {
    // Exchanges in order: serial 1, firmware 2, DPI 3, polling 4, brightness 5, stages 6,
    // battery 7-9, idle 10.
    CliHarness h;
    auto mouse = h.bus->plug(GARNET_ULTIMATE);
    mouse->arm(sim::Fault::answer_status(0x04), 1);   // serial: timed out
    mouse->arm(sim::Fault::answer_status(0x05), 3);   // DPI: not supported
    mouse->arm(sim::Fault::answer_status(0x03), 9);   // battery threshold: failed

    RunResult r = h.run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = squeezed(r.out);
    EXPECT_TRUE(contains(text, "Serial  (unavailable)\n")) << text;
    EXPECT_TRUE(contains(text, "Firmware  v1.5\n")) << text;
    EXPECT_TRUE(contains(text, "DPI  (unavailable)\n")) << text;
    EXPECT_TRUE(contains(text, "Battery  (unavailable)\n")) << text;
    EXPECT_TRUE(contains(text, "Idle time  300 s\n")) << text;

    // Faults are tied to exchange numbers, so arming them out of order still hits firmware,
    // polling and idle. The serial fault from the first run is used up and does not return.
    mouse->arm(sim::Fault::answer_status(0x04), 2);   // firmware
    mouse->arm(sim::Fault::answer_status(0x04), 10);  // idle
    mouse->arm(sim::Fault::answer_status(0x04), 4);   // polling
    Json v = Json::parse(h.run({"info", "--json"}).out);
    EXPECT_EQ(v.at("serial").get<std::string>(), "PM0000000001");
    EXPECT_TRUE(v.at("firmware").is_null());
    EXPECT_TRUE(v.at("polling_rate").is_null());
    EXPECT_TRUE(v.at("idle_seconds").is_null());
    // DPI reads normally in this run, because its fault was also used up by the first run.
    EXPECT_EQ(v.at("dpi").at("x").get<std::int64_t>(), 800);
}

TEST(InfoCommand, OpenAndConnectionFailures) {
    {
        CliHarness h;
        auto mouse = h.bus->plug(GARNET_ULTIMATE);
        // A permission failure on open is turned into advice to run `orvik udev install` or sudo,
        // with status 1 and nothing on standard output.
        mouse->arm(sim::Fault::open_fails("Permission denied"));
        RunResult r = h.run({"info"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "error: permission denied opening Norvel HID device. Run `orvik udev install` to grant the local "
                  "user access on Linux, or run with sudo\n");
        EXPECT_EQ(r.out, "");
    }
    {
        CliHarness h;  // nothing plugged in
        RunResult r = h.run({"info"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: no supported Norvel mouse found\n");
        // `set` reports the empty bus with the same message as `info`.
        EXPECT_EQ(h.run({"set", "dpi", "800"}).err, "error: no supported Norvel mouse found\n");
    }
    // -d after the subcommand, and before it as users also type it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "-d", "046d:c077"},
                                                 std::vector<std::string>{"-d", "046d:c077", "info"}}) {
        CliHarness h;
        h.bus->plug(GARNET_ULTIMATE);
        RunResult r = h.run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("error: invalid --device: 046d:c077 is not a supported model\n")) << r.err;
    }
    {
        CliHarness h;
        // A failure to open the HID context is reported as a HID I/O error carrying the backend's
        // text, with status 1.
        h.context_failure = hid::BackendFailure{"hidapi error: no hidraw"};
        RunResult r = h.run({"info"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: HID I/O error: hidapi error: no hidraw\n");
    }
    {
        // The mouse leaves after the firmware answer: what was read is shown, and the run fails.
        CliHarness h;
        auto mouse = h.bus->plug(GARNET_ULTIMATE);
        // Exchange 3 is the DPI query, so serial and firmware are already printed when the mouse
        // vanishes. The output is kept, and the run then fails.
        mouse->arm(sim::Fault::vanish_before_send(), 3);
        RunResult r = h.run({"info"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(squeezed(r.out), "Firmware  v1.5\n")) << r.out;
        EXPECT_EQ(r.err, "error: Norvel device disconnected\n");
    }
}

// The system's reason may carry any bytes (here a terminal escape): shown escaped, as devices does.
TEST(InfoCommand, TheReasonANodeWouldNotOpenIsEscaped) {
    // Standard output followed by standard error is compared, so each case checks the whole text.
    // Battery reports the mouse it could not open, then a summary error.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"info"}, "error: HID I/O error: hidapi error: Failed to open a device with path '/dev/hidraw-sim/0': "
                   "Input/output error\\x1b]0;owned\\x07\n"},
        {{"battery"}, "Norvel Garnet Ultimate (Receiver): cannot open: HID I/O error: hidapi error: Failed to open a "
                      "device with path '/dev/hidraw-sim/0': Input/output error\\x1b]0;owned\\x07\n"
                      "error: no mouse could be read\n"},
    };
    for (const auto& [args, shown] : cases) {
        SCOPED_TRACE(args.front());
        CliHarness h;
        auto mouse = h.bus->plug(GARNET_ULTIMATE);
        // The reason text carries an OSC escape ending in BEL. The expected text shows it as \x1b
        // and \x07.
        mouse->arm(sim::Fault::open_fails("Input/output error\x1b]0;owned\x07"));
        RunResult r = h.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out + r.err, shown);
    }
}

TEST(DevicesCommand, ListsControlNodesInCatalogOrderWithAccess) {
    CliHarness h;
    // A device from another vendor is on the bus and must not be listed.
    h.bus->add_foreign_device(0x046d, 0xc077);
    // FLINT has interfaces 0, 1 and 2, and GARNET_ULTIMATE enumerates interface 1 first. Each is
    // listed once, by the path of its interface 0.
    auto flint = h.bus->plug(FLINT, {.interfaces = {0, 1, 2}});
    auto garnet = h.bus->plug(GARNET_ULTIMATE, {.interfaces = {1, 0}});
    // arm_always makes every open of FLINT fail, including the probe `devices` makes.
    flint->arm_always(sim::Fault::open_fails("Permission denied"));

    RunResult r = h.run({"devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The Garnet Ultimate comes first in the catalog, whatever the enumeration order.
    EXPECT_EQ(squeezed(lines[0]),
              "Norvel Garnet Ultimate (Receiver)  1532:0088  interface 0  " + garnet->paths()[1] + "  ok");
    EXPECT_EQ(squeezed(lines[1]), "Norvel Flint  1532:00a3  interface 0  " + flint->paths()[0] +
                                      "  cannot open: permission denied opening Norvel HID device. Run `orvik udev "
                                      "install` to grant the local user access on Linux, or run with sudo");
    // Every probe handle is closed again, including those for the device that could not be opened.
    EXPECT_EQ(h.bus->open_handle_count(), 0u);  // every probe closed again

    Json v = Json::parse(h.run({"devices", "--json"}).out);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.at(0u).at("vid_pid").get<std::string>(), "1532:0088");
    EXPECT_EQ(v.at(0u).at("interface").get<std::int64_t>(), 0);
    EXPECT_EQ(v.at(0u).at("path").get<std::string>(), garnet->paths()[1]);
    EXPECT_TRUE(v.at(0u).at("accessible").get<bool>());
    EXPECT_TRUE(v.at(0u).at("error").is_null());
    // The node that cannot be opened is still listed, with accessible false and the error text,
    // which carries the udev advice.
    EXPECT_FALSE(v.at(1).at("accessible").get<bool>());
    EXPECT_TRUE(contains(v.at(1).at("error").get<std::string>(), "orvik udev install"));
}

// Finding no supported mouse is not an error here: status 0, an empty standard output with the
// notice on standard error, and an empty JSON array. This differs from `info`, which exits 1.
TEST(DevicesCommand, NothingPresent) {
    CliHarness h;
    h.bus->add_foreign_device(0x046d, 0xc077);
    RunResult text = h.run({"devices"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "no supported Norvel mouse found\n");
    RunResult json = h.run({"devices", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(Json::parse(json.out).empty());
}

TEST(ModelsCommand, WholeCatalogInOrderAsTextAndJson) {
    CliHarness h;
    RunResult text = h.run({"models"});
    ASSERT_EQ(text.status, 0);
    std::vector<std::string> lines = lines_of(text.out);
    hid::DeviceCatalog catalog = hid::device_catalog();
    // One line per catalog entry, in catalog order, each starting with VID:PID, two spaces and the
    // model name.
    ASSERT_EQ(lines.size(), catalog.size());
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with(hid::to_string({catalog[i].vendor_id, catalog[i].product_id}) + "  " +
                                         std::string(catalog[i].name)))
            << lines[i];
    }
    auto line_for = [&](std::string_view vid_pid) {
        for (const std::string& l : lines)
            if (l.starts_with(vid_pid)) return squeezed(l);
        return std::string();
    };
    // The summary lists only what the model has: DPI ceiling (shown with ≤), stage count, polling,
    // idle, lighting zones, effects and battery, in that order.
    EXPECT_EQ(line_for("1532:0088"),
              "1532:0088  Norvel Garnet Ultimate (Receiver)  dpi\u226426000 stages=1 polling idle "
              "lighting=Logo,Scroll,Left,Right effects=off,static,spectrum,breath-random,breath-single,breath-dual,reactive "
              "battery");
    EXPECT_EQ(line_for("1532:0099"),
              "1532:0099  Norvel Garnet V3  dpi\u226426000 stages=5 polling lighting=Logo,Scroll effects=static,spectrum");
    // A model with none of these shows "-".
    EXPECT_EQ(line_for("1532:0013"), "1532:0013  Norvel Quartz 2011  -");
    EXPECT_EQ(line_for("1532:00be"), "1532:00be  Norvel Jasper V4 Pro (Wired)  dpi\u226445000 stages=5 idle battery");

    RunResult json = h.run({"models", "--json"});
    ASSERT_EQ(json.status, 0);
    Json v = Json::parse(json.out);
    ASSERT_EQ(v.size(), catalog.size());
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        EXPECT_EQ(v.at(i).at("name").get<std::string>(), catalog[i].name);
        EXPECT_EQ(v.at(i).at("product_id").get<std::int64_t>(), catalog[i].product_id);
        // dpi is null exactly when the catalog entry has no DPI range, and battery is true exactly
        // when the entry has a battery transaction ID.
        EXPECT_EQ(v.at(i).at("dpi").is_null(), !catalog[i].dpi.has_value());
        EXPECT_EQ(v.at(i).at("battery").get<bool>(), catalog[i].battery_txn_id.has_value());
    }
    // Index 80 is pinned to TOPAZ_TRIAD by its vid_pid check, so a reordered catalog fails here.
    const Json& triad = v.at(80);
    EXPECT_EQ(triad.at("vid_pid").get<std::string>(), "1532:0067");
    EXPECT_EQ(triad.at("dpi").at("min").get<std::int64_t>(), 100);
    EXPECT_EQ(triad.at("dpi").at("max").get<std::int64_t>(), 16000);
    EXPECT_EQ(triad.at("polling_rates").size(), 3u);
    EXPECT_EQ(triad.at("lighting").at("zones").at(0u).get<std::string>(), "Matrix");
    EXPECT_EQ(triad.at("lighting").at("effects"), Json::array({"static"}));
    const auto garnet = std::find_if(v.begin(), v.end(), [](const Json& m) { return m.at("vid_pid") == "1532:0088"; });
    ASSERT_NE(garnet, v.end());
    EXPECT_EQ(garnet->at("lighting").at("effects"),
              Json::array({"off", "static", "spectrum", "breath-random", "breath-single", "breath-dual", "reactive"}));
    // A model without an idle timer has idle as null.
    EXPECT_TRUE(triad.at("idle").is_null());
}

TEST(VersionFlag, PrintsTheWindowsBuildText) {
    // Both spellings print "orvik", the version text and a newline, with status 0; the text must
    // include ", built ".
    for (const char* flag : {"-V", "--version"}) {
        RunResult r = CliHarness().run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "orvik " + std::string(orvik::version_text()) + "\n");
        EXPECT_TRUE(contains(r.out, ", built ")) << r.out;
    }
}

// A run that names its subcommand parses with that subcommand alone: it must be the very one the
// whole command line holds, and every word another subcommand could take leaves it to the whole one.
TEST(OneCommandParser, HoldsTheSubcommandItsWordsNameAsTheWholeCommandLineDoes) {
    // Every subcommand of the whole parser is tried, with the global flags -v and -d placed before
    // its name and --json after. build_parser_for must return a parser that holds only that
    // subcommand, with help text identical to the whole parser's.
    const auto whole = build_parser();
    for (const CLI::App* sub : whole->app().get_subcommands([](const CLI::App*) { return true; })) {
        const std::string name = sub->get_name();
        const char* argv[] = {"orvik", "-v", "-d", "1532:0088", name.c_str(), "--json"};
        const auto one = build_parser_for("orvik", 6, argv);
        ASSERT_NE(one, nullptr) << name;
        const auto held = one->app().get_subcommands([](const CLI::App*) { return true; });
        ASSERT_EQ(held.size(), 1u) << name;
        EXPECT_EQ(held.front()->get_name(), name);
        EXPECT_EQ(held.front()->help(), sub->help()) << name;
    }
    // Each of these gets null, leaving the run to the whole parser. The cases are: no subcommand,
    // --simulate with no value, an unknown word, a -d that would take "devices" as its value, a
    // run with --simulate, a word under profile, and a second subcommand word.
    const std::vector<std::vector<const char*>> whole_only = {
        {"orvik"},
        {"orvik", "-v", "--simulate"},
        {"orvik", "fly"},
        {"orvik", "-d", "devices"},
        {"orvik", "--simulate", "1532:0088", "devices"},
        {"orvik", "profile", "save", "devices"},
        {"orvik", "devices", "info"},
    };
    for (const auto& argv : whole_only)
        EXPECT_EQ(build_parser_for("orvik", static_cast<int>(argv.size()), argv.data()), nullptr) << argv.back();
}

}  // namespace
}  // namespace orvik::cli
