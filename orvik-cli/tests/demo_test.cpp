// `orvik demo`: the simulated mice changed from outside, as a program using them then sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "orvik/sim/state_folder.hpp"

namespace orvik::cli {
namespace {

namespace fs = std::filesystem;
using test::CliHarness;
using test::ScratchDir;

// The model id that `demo` commands act on when no -d is given, printed as 1532:0088 and kept in
// the state file 1532-0088.state.
constexpr hid::VidPid GARNET{0x1532, 0x0088};

// Each test gets its own scratch folder, so the state files that CLI runs write and that
// program_mouse reads never carry over from one test to the next.
class Demo : public ::testing::Test {
protected:
    // Runs before any cli.run, so every CLI command in a test and every program_mouse call use the
    // same sim folder under scratch.
    void SetUp() override { cli.demo_folder = scratch.path() / "sim"; }

    // What a --simulate program started now finds: the demo mouse, open, or the error.
    hid::Result<hid::Device> program_mouse() {
        // Opened anew on each call, so it reflects whatever the CLI commands run since the last
        // call have written.
        auto folder = sim::StateFolder::open(*cli.demo_folder);
        EXPECT_TRUE(folder);
        // A bus simulating a single Garnet whose state comes from the folder. It is kept in
        // fixture members with its context, rather than locals, so both outlive this call and the
        // returned device.
        bus = sim::make_demo_bus(std::span(&GARNET, 1), std::make_shared<const sim::StateFolder>(std::move(*folder)));
        context = bus->make_context();
        // When the state says the mouse is unplugged, this is an error of kind DeviceNotFound,
        // which is what the unplug step checks.
        auto device = hid::open_requested_device(*context, context->devices(), GARNET);
        // A zero response delay lets the reads in the tests run without waiting.
        if (device) device->response_delay = std::chrono::nanoseconds{0};
        return device;
    }

    ScratchDir scratch;
    CliHarness cli;
    // Replaced on each program_mouse call or by the two-mouse test, which builds its own bus.
    std::shared_ptr<sim::SimulatedBus> bus;
    std::unique_ptr<hid::HidContext> context;
};

// Each case must exit with EXIT_USAGE and print the given message. The cases cover a level above
// 100, a missing level, a model with no battery, an unsupported model with -d before or after the
// subcommand, no subcommand, and mouse numbers 0 and 'x'.
TEST_F(Demo, RefusesWhatNoSimulatedMouseTakesAndChangesNothing) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"demo", "battery", "101"}, "LEVEL: Value 101 not in range 0 to 100"},
        {{"demo", "battery"}, "LEVEL is required"},
        {{"demo", "battery", "20", "-d", "1532:00a3"}, "error: Norvel Flint has no battery"},
        {{"demo", "unplug", "-d", "1532:0001"}, "invalid --device: 1532:0001 is not a supported model"},
        {{"-d", "1532:0001", "demo", "plug"}, "invalid --device: 1532:0001 is not a supported model"},
        {{"demo"}, "A subcommand is required"},
        {{"demo", "plug", "-d", "1532:0088-0"}, "invalid --device: '0' is not a mouse number"},
        {{"demo", "plug", "-d", "1532:0088-x"}, "invalid --device: 'x' is not a mouse number"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the argument list of the case that caused it.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = cli.run(c.args);
        EXPECT_EQ(r.status, EXIT_USAGE);
        // Matches a substring, so extra text around the message does not matter.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Had any case been carried out, for example battery 101, the default Garnet's state file
    // would now exist.
    EXPECT_FALSE(fs::exists(*cli.demo_folder / "1532-0088.state"));
}

// The steps build on each other in order: battery, unplug twice, plug, then reset. Each change is
// made through the CLI and then read back as a program would see it.
TEST_F(Demo, BatteryUnplugPlugAndResetAreWhatTheProgramsThenSee) {
    // Before any command, status output starts (position 0) with the no-mice line.
    EXPECT_EQ(cli.run({"demo", "status"}).out.find("no simulated mice yet"), 0u);

    // Setting a battery level on a Garnet never simulated is accepted, and it is reported as not
    // charging.
    auto battery = cli.run({"demo", "battery", "12"});
    EXPECT_EQ(battery.out, "Norvel Garnet Ultimate (Receiver) (simulated): battery 12 %, not charging\n");
    {
        auto mouse = program_mouse();
        ASSERT_TRUE(mouse);
        const auto level = hid::read_battery(*mouse);
        ASSERT_TRUE(level);
        EXPECT_EQ(level->level, 12);
        EXPECT_FALSE(level->charging);
        // DPI is set to 1600 so that the later plug can show that settings return to the default
        // 800 while the battery stays at 12.
        ASSERT_TRUE(hid::set_dpi(*mouse, 1600, 1600));
    }

    EXPECT_EQ(cli.run({"demo", "unplug"}).out, "Norvel Garnet Ultimate (Receiver) (simulated): unplugged\n");
    // A second unplug succeeds and only reports that the mouse was not plugged in.
    EXPECT_EQ(cli.run({"demo", "unplug"}).out, "Norvel Garnet Ultimate (Receiver) (simulated): was not plugged in\n");
    EXPECT_EQ(program_mouse().error().kind(), hid::ErrorKind::DeviceNotFound);
    // The first line of status is skipped up to its newline and only the mouse's line is compared.
    // Status runs twice here, and both outputs match because nothing changes between the runs.
    EXPECT_EQ(cli.run({"demo", "status"}).out.substr(cli.run({"demo", "status"}).out.find('\n') + 1),
              "1532:0088  Norvel Garnet Ultimate (Receiver)  unplugged  battery 12 %\n");

    // Back with the model's defaults, as many mice come back; its battery is its own.
    EXPECT_EQ(cli.run({"demo", "plug"}).out,
              "Norvel Garnet Ultimate (Receiver) (simulated): plugged in, with the model's default settings\n");
    {
        auto mouse = program_mouse();
        ASSERT_TRUE(mouse);
        // 800, not the 1600 set before the unplug: plugging in restores the model's default
        // settings.
        EXPECT_EQ(hid::read_dpi(*mouse)->x, 800);
        EXPECT_EQ(hid::read_battery(*mouse)->level, 12);
    }

    // Charging at 55 % is set right before reset, so the reset is seen to replace both values:
    // afterwards the program reads 80 % and charging.
    EXPECT_EQ(cli.run({"demo", "battery", "--charging", "55"}).status, EXIT_OK);
    EXPECT_EQ(cli.run({"demo", "reset"}).out, "Norvel Garnet Ultimate (Receiver) (simulated): back to the model's defaults, plugged in\n");
    auto mouse = program_mouse();
    ASSERT_TRUE(mouse);
    EXPECT_EQ(hid::read_battery(*mouse)->level, 80);
    EXPECT_TRUE(hid::read_battery(*mouse)->charging);
}

// A state file in another format appears in status as unplugged and unreadable. The next battery
// command warns, keeps the old file under another name, and writes fresh state that the program
// then reads.
TEST_F(Demo, ABrokenStateFileIsSaidAndReplaced) {
    fs::create_directories(*cli.demo_folder);
    // Valid JSON, but with a format field that is not the simulated mouse's.
    std::ofstream(*cli.demo_folder / "1532-0088.state") << "{\"format\": \"something else\"}";
    EXPECT_NE(cli.run({"demo", "status"}).out.find("1532:0088  Norvel Garnet Ultimate (Receiver)  unplugged  (unreadable: "),
              std::string::npos);
    const auto r = cli.run({"demo", "battery", "20"});
    EXPECT_EQ(r.status, EXIT_OK);
    // Only the text up to "kept as " is pinned; the name the file is kept under is not checked.
    EXPECT_NE(r.err.find("warning: " + (*cli.demo_folder / "1532-0088.state").string() +
                         " is not a simulated mouse's state: not the state of a simulated mouse; kept as "),
              std::string::npos)
        << r.err;
    auto mouse = program_mouse();
    ASSERT_TRUE(mouse);
    EXPECT_EQ(hid::read_battery(*mouse)->level, 20);
}

// A model never simulated is added by a plug-in, said as such; a second mouse of a model is
// reached with the number its state file carries, and a program simulating two sees it.
TEST_F(Demo, PlugAddsAMouseNeverSimulatedAndTheNumberReachesASecondMouse) {
    // The model name is not pinned; only the added-and-plugged message and the --simulate hint
    // that follow it are checked.
    const auto first = cli.run({"demo", "plug", "-d", "1532:0099"});
    EXPECT_TRUE(first.out.ends_with(
        " (simulated): added, plugged in with the model's default settings (--simulate=1532:0099 runs on it)\n"))
        << first.out;
    // Plugging in a mouse that is already plugged in only says so.
    const auto again = cli.run({"demo", "plug", "-d", "1532:0099"});
    EXPECT_TRUE(again.out.ends_with(" (simulated): was already plugged in\n")) << again.out;

    // Number 2 adds a second Garnet, and the hint lists the model twice because a program must
    // simulate two Garnets to reach it.
    const auto added = cli.run({"demo", "plug", "-d", "1532:0088-2"});
    EXPECT_EQ(added.out, "Norvel Garnet Ultimate (Receiver) (simulated, 1532:0088-2): added, plugged in with the "
                         "model's default settings (--simulate=1532:0088,1532:0088 runs on it)\n");
    EXPECT_EQ(cli.run({"demo", "battery", "7", "-d", "1532:0088-2"}).out,
              "Norvel Garnet Ultimate (Receiver) (simulated, 1532:0088-2): battery 7 %, not charging\n");
    EXPECT_NE(cli.run({"demo", "status"}).out.find("1532:0088-2  Norvel Garnet Ultimate (Receiver)  plugged in  battery 7 %"),
              std::string::npos);

    // The second of two simulated Garnets is the one changed; the first keeps its own battery.
    auto folder = sim::StateFolder::open(*cli.demo_folder);
    ASSERT_TRUE(folder);
    // Two Garnets on one bus, as --simulate=1532:0088,1532:0088 would give.
    const hid::VidPid two[] = {GARNET, GARNET};
    bus = sim::make_demo_bus(two, std::make_shared<const sim::StateFolder>(std::move(*folder)));
    context = bus->make_context();
    // One control node per simulated mouse, so two are expected here.
    const auto nodes = hid::control_nodes(context->devices());
    ASSERT_EQ(nodes.size(), 2u);
    std::vector<int> levels;
    for (const auto& node : nodes) {
        auto device = hid::open_control_node(*context, node);
        ASSERT_TRUE(device);
        device->response_delay = std::chrono::nanoseconds{0};
        levels.push_back(hid::read_battery(*device)->level);
    }
    // Sorted because the order in which the bus lists the two mice is not pinned. 7 belongs to the
    // second mouse and 80 to the first, which was never set after the test plugged it in.
    std::ranges::sort(levels);
    EXPECT_EQ(levels, (std::vector<int>{7, 80}));
}

}  // namespace
}  // namespace orvik::cli
