// Fault matrix: every fault kind of the simulated bus against every exchange of a connection's
// snapshot, every settings command, and the open itself, with the outcome the connection rules
// give — which snapshot fields keep their not-read value, what the status line says, whether the
// mouse stays connected.
//
// The tables:
//   EXCHANGE_FAULTS  fault kind -> what it does to one exchange (accepted, fails that exchange,
//                    or loses the mouse so that it and every later exchange fail) and the message
//                    a settings command shows for it;
//   POSITIONS        exchange 1..10 of the snapshot -> the field it fills;
//   COMMANDS         settings command -> its page, button, label and the snapshot value it writes.
// A case is one fault at one position (or one command); the expected outcome follows from the
// two rows.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app.hpp"
#include "harness.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;
using sim::Fault;

// Norvel Topaz Pro (Wired): every capability, so a snapshot takes all ten exchanges.
constexpr std::uint16_t FULL_MODEL = 0x008f;

// What a fault does to the exchange it hits.
enum class Reach {
    Accepted,      // the answer is still a good one: the value is read / the command succeeds
    ThisExchange,  // this exchange fails; the mouse keeps answering later ones
    MouseLost,     // the mouse leaves the bus: this and every later exchange fail
};

struct ExchangeFault {
    const char* name;
    Fault fault;
    Reach reach;
    // Display text of the error a settings command gets (empty when accepted). A lost mouse and a
    // "No such device" text give Disconnected, which drops the mouse instead of showing a text.
    std::string message;
    bool disconnected = false;
};

const std::string PERMISSION_TEXT =
    "permission denied opening Norvel HID device. Run `orvik udev install` to grant the local user access on "
    "Linux, or run with sudo";

const std::vector<ExchangeFault>& exchange_faults() {
    static const std::vector<ExchangeFault> faults = {
        {"SendFails", Fault::send_fails("Broken pipe"), Reach::ThisExchange,
         "HID I/O error: hidapi error: ioctl (SFEATURE): Broken pipe"},
        {"SendFailsNoDevice", Fault::send_fails("No such device"), Reach::ThisExchange, "", true},
        {"ReadFails", Fault::read_fails("Input/output error"), Reach::ThisExchange,
         "HID I/O error: hidapi error: ioctl (GFEATURE): Input/output error"},
        {"ReadFailsPermission", Fault::read_fails("Permission denied"), Reach::ThisExchange, PERMISSION_TEXT},
        {"ShortWrite", Fault::short_write(10), Reach::ThisExchange,
         "HID I/O error: Failed to send all data: only sent 10 out of 91 bytes"},
        {"VanishBeforeSend", Fault::vanish_before_send(), Reach::MouseLost, "", true},
        {"VanishBeforeRead", Fault::vanish_before_read(), Reach::MouseLost, "", true},
        {"ShortAnswerEmpty", Fault::short_answer(0), Reach::ThisExchange, "short HID read: got 0 bytes, expected 90"},
        {"ShortAnswer89", Fault::short_answer(89), Reach::ThisExchange, "short HID read: got 89 bytes, expected 90"},
        {"AnswerClass", Fault::answer_class(0x55), Reach::ThisExchange,
         "response did not match request (class/cmd/seq mismatch)"},
        {"AnswerCommand", Fault::answer_command(0x55), Reach::ThisExchange,
         "response did not match request (class/cmd/seq mismatch)"},
        {"AnswerSeq", Fault::answer_seq(0x0001), Reach::ThisExchange,
         "response did not match request (class/cmd/seq mismatch)"},
        {"Status00", Fault::answer_status(0x00), Reach::Accepted, ""},
        {"Status01", Fault::answer_status(0x01), Reach::Accepted, ""},
        {"Status03Failed", Fault::answer_status(0x03), Reach::ThisExchange, "device reported the command failed"},
        {"Status04TimedOut", Fault::answer_status(0x04), Reach::ThisExchange, "device timed out responding to command"},
        {"Status05NotSupported", Fault::answer_status(0x05), Reach::ThisExchange,
         "device reports the command is not supported"},
        {"Status06Unknown", Fault::answer_status(0x06), Reach::ThisExchange,
         "device returned unknown status byte 0x06"},
        {"StatusFFUnknown", Fault::answer_status(0xff), Reach::ThisExchange,
         "device returned unknown status byte 0xff"},
    };
    return faults;
}

// ---------------------------------------------------------------------------------------------
// The mouse, what a clean connection reads from it, and the rules for values not read

void give_distinct_values(sim::VirtualMouse& mouse) {
    auto& s = mouse.state();
    s.serial = "PM-MATRIX-01";
    s.firmware_major = 3;
    s.firmware_minor = 9;
    s.dpi_x = 1600;
    s.dpi_y = 1200;
    s.polling_code = 0x02;      // 500 Hz
    s.brightness[0x04] = 77;    // Logo, the first zone
    s.stages = {{0, 500, 500}, {1, 900, 900}};
    s.active_stage = 2;
    s.battery_raw = 128;        // 50 %
    s.charging = true;
    s.threshold_raw = 0x33;     // 20 %
    s.idle_seconds = 420;
}

DeviceSnapshot full_snapshot() {
    DeviceSnapshot s;
    s.model_name = "Norvel Topaz Pro (Wired)";
    s.serial = "PM-MATRIX-01";
    s.firmware = "v3.9";
    s.dpi_x = 1600;
    s.dpi_y = 1200;
    s.polling_rate = 500;
    s.brightness = 77;
    s.dpi_stages = hid::DpiStages{{{500, 500}, {900, 900}}, 2};
    s.battery = hid::BatteryStatus{.charging = true, .level = 50, .low_threshold = 20};
    s.idle_seconds = 420;
    return s;
}

enum class Field { Serial, Firmware, Dpi, Polling, Brightness, Stages, Battery, Idle };

struct Position {
    int exchange;  // 1-based, in the order of the snapshot
    const char* name;
    Field field;
};

constexpr Position POSITIONS[] = {
    {1, "Serial", Field::Serial},           {2, "Firmware", Field::Firmware},
    {3, "Dpi", Field::Dpi},                 {4, "Polling", Field::Polling},
    {5, "Brightness", Field::Brightness},   {6, "Stages", Field::Stages},
    {7, "BatteryLevel", Field::Battery},    {8, "BatteryCharging", Field::Battery},
    {9, "BatteryThreshold", Field::Battery}, {10, "Idle", Field::Idle},
};

// The not-read value of a field.
void mark_not_read(DeviceSnapshot& s, Field f) {
    switch (f) {
    case Field::Serial: s.serial = "(unavailable)"; break;
    case Field::Firmware: s.firmware = "(unavailable)"; break;
    case Field::Dpi: s.dpi_x = s.dpi_y = 0; break;
    case Field::Polling: s.polling_rate = 0; break;
    case Field::Brightness: s.brightness = 0; break;
    case Field::Stages: s.dpi_stages.reset(); break;
    case Field::Battery: s.battery.reset(); break;
    case Field::Idle: s.idle_seconds.reset(); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Faults at the exchanges of a connection

class SnapshotFault : public ::testing::TestWithParam<std::tuple<std::size_t, Position>> {};

TEST_P(SnapshotFault, LeavesOnlyTheFieldsItCostAtTheirNotReadValues) {
    const ExchangeFault& f = exchange_faults()[std::get<0>(GetParam())];
    const Position at = std::get<1>(GetParam());

    auto bus = sim::SimulatedBus::create();
    auto mouse = bus->plug(FULL_MODEL);
    give_distinct_values(*mouse);
    // The first attempt fails to open, so that a stale error is there for the next one to clear.
    mouse->arm(Fault::open_fails("Device or resource busy"));
    testkit::FakeClock clock;
    auto app = make_configurator_app(
        AppConfig{.requested = std::nullopt, .hid_context_factory = testkit::sim_factory(bus), .clock = clock.fn()});
    ASSERT_FALSE(app->device_handle);
    ASSERT_TRUE(app->last_error);

    mouse->arm(f.fault, static_cast<std::size_t>(at.exchange));
    clock.advance(2s);
    app->connection_tick();

    DeviceSnapshot want = full_snapshot();
    if (f.reach == Reach::ThisExchange) mark_not_read(want, at.field);
    if (f.reach == Reach::MouseLost) {
        for (const Position& later : POSITIONS) {
            if (later.exchange >= at.exchange) mark_not_read(want, later.field);
        }
    }

    EXPECT_TRUE(app->device_handle) << "queries at connect never drop the mouse";
    EXPECT_FALSE(app->last_error) << "a successful open clears the old text; query failures add none: "
                                  << app->last_error.value_or("");
    EXPECT_EQ(app->snapshot.model_name, want.model_name);
    EXPECT_EQ(app->snapshot.serial, want.serial);
    EXPECT_EQ(app->snapshot.firmware, want.firmware);
    EXPECT_EQ(app->snapshot.dpi_x, want.dpi_x);
    EXPECT_EQ(app->snapshot.dpi_y, want.dpi_y);
    EXPECT_EQ(app->snapshot.polling_rate, want.polling_rate);
    EXPECT_EQ(app->snapshot.brightness, want.brightness);
    EXPECT_EQ(app->snapshot.dpi_stages, want.dpi_stages);
    EXPECT_EQ(app->snapshot.battery, want.battery);
    EXPECT_EQ(app->snapshot.idle_seconds, want.idle_seconds);

    // Seeding: values not read leave the edit values as they were (initial values here), except
    // the brightness, which is always taken (0 when not read).
    EXPECT_EQ(app->dpi_edit, want.dpi_x ? want.dpi_x : 800);
    EXPECT_EQ(app->polling_edit, want.polling_rate ? want.polling_rate : 1000);
    EXPECT_EQ(app->brightness_edit, want.brightness);
    EXPECT_EQ(app->stages_edit, want.dpi_stages ? want.dpi_stages->stages : std::vector<hid::DpiStage>{});
    EXPECT_EQ(app->active_stage_edit, want.dpi_stages ? 2 : 1);
    EXPECT_EQ(app->threshold_edit, want.battery ? 20 : 15);
    EXPECT_EQ(app->idle_edit, want.idle_seconds ? 420 : 600);
}

std::vector<std::size_t> all_fault_indices() {
    std::vector<std::size_t> out(exchange_faults().size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, SnapshotFault, ::testing::Combine(::testing::ValuesIn(all_fault_indices()), ::testing::ValuesIn(POSITIONS)),
    [](const auto& info) {
        return fmt::format("{}_at_{}", exchange_faults()[std::get<0>(info.param)].name, std::get<1>(info.param).name);
    });

// ---------------------------------------------------------------------------------------------
// Faults at a settings command, pressed through the pages

struct Command {
    const char* name;
    Tab tab;
    const char* button;
    const char* label;
    // Sets edit values that differ from what the mouse reported.
    std::function<void(ConfiguratorApp&)> edit;
    // The snapshot as it must look after the command succeeded (from the snapshot before).
    std::function<void(DeviceSnapshot&)> applied;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"Dpi", Tab::Performance, "Apply DPI", "set DPI", [](ConfiguratorApp& a) { a.dpi_edit = 2400; },
         [](DeviceSnapshot& s) { s.dpi_x = s.dpi_y = 2400; }},
        {"Stages", Tab::Performance, "Apply stages", "set DPI stages",
         [](ConfiguratorApp& a) {
             a.stages_edit = {{700, 700}, {1400, 1400}, {2800, 2800}};
             a.active_stage_edit = 3;
         },
         [](DeviceSnapshot& s) { s.dpi_stages = hid::DpiStages{{{700, 700}, {1400, 1400}, {2800, 2800}}, 3}; }},
        {"Polling", Tab::Performance, "Apply polling rate", "set polling rate",
         [](ConfiguratorApp& a) { a.polling_edit = 125; }, [](DeviceSnapshot& s) { s.polling_rate = 125; }},
        {"Brightness", Tab::Lighting, "Apply brightness", "set brightness",
         [](ConfiguratorApp& a) { a.brightness_edit = 99; }, [](DeviceSnapshot& s) { s.brightness = 99; }},
        {"Effect", Tab::Lighting, "Apply effect", "set effect", [](ConfiguratorApp& a) { a.effect_edit = 1; },
         [](DeviceSnapshot&) {}},
        {"Threshold", Tab::Power, "Apply threshold", "set threshold",
         [](ConfiguratorApp& a) { a.threshold_edit = 25; }, [](DeviceSnapshot& s) { s.battery->low_threshold = 25; }},
        {"Idle", Tab::Power, "Apply idle", "set idle", [](ConfiguratorApp& a) { a.idle_edit = 700; },
         [](DeviceSnapshot& s) { s.idle_seconds = 700; }},
    };
    return list;
}

class CommandFault : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(CommandFault, ShowsItsTextOrDropsTheMouseAndChangesTheSnapshotOnlyOnSuccess) {
    const ExchangeFault& f = exchange_faults()[std::get<0>(GetParam())];
    const Command& c = commands()[std::get<1>(GetParam())];

    auto bus = sim::SimulatedBus::create();
    auto mouse = bus->plug(FULL_MODEL);
    give_distinct_values(*mouse);
    testkit::GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    ASSERT_TRUE(app.device_handle);
    app.tab = c.tab;
    c.edit(app);
    gui.frame();  // lays the page out with the new edit values, so the button is found where it is
    const DeviceSnapshot before = app.snapshot;

    mouse->arm(f.fault);
    gui.click(c.button);

    if (f.reach == Reach::Accepted) {
        DeviceSnapshot want = before;
        c.applied(want);
        EXPECT_EQ(app.snapshot, want) << "the applied value is recorded";
        EXPECT_TRUE(app.device_handle);
        EXPECT_FALSE(app.last_error) << *app.last_error;
        return;
    }
    EXPECT_EQ(app.snapshot, before) << "a failed command records nothing";
    if (f.disconnected) {
        EXPECT_FALSE(app.device_handle) << "a lost mouse is dropped at once";
        EXPECT_EQ(app.last_error, "Device disconnected. Waiting for replug.");
        gui.frame();
        EXPECT_TRUE(gui.has("No supported Norvel device found")) << "the empty state follows";
    } else {
        EXPECT_TRUE(app.device_handle) << "other failures keep the mouse";
        EXPECT_EQ(app.last_error, fmt::format("{}: {}", c.label, f.message));
    }
}

std::vector<std::size_t> all_command_indices() {
    std::vector<std::size_t> out(commands().size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, CommandFault,
                         ::testing::Combine(::testing::ValuesIn(all_fault_indices()),
                                            ::testing::ValuesIn(all_command_indices())),
                         [](const auto& info) {
                             return fmt::format("{}_at_{}", exchange_faults()[std::get<0>(info.param)].name,
                                                commands()[std::get<1>(info.param)].name);
                         });

// ---------------------------------------------------------------------------------------------
// Faults at the open

struct OpenFault {
    const char* name;
    const char* os_text;
    std::string message;  // after "Connect failed: "; "{path}" stands for the node path
    bool permission_help;
};

class OpenFaultTest : public ::testing::TestWithParam<OpenFault> {};

TEST_P(OpenFaultTest, ReportsTheClassifiedErrorAndConnectsOnceTheOpenWorks) {
    const OpenFault& f = GetParam();
    auto bus = sim::SimulatedBus::create();
    auto mouse = bus->plug(FULL_MODEL);
    const std::string path = mouse->paths().front();
    mouse->arm(Fault::open_fails(f.os_text));

    testkit::GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    gui.frame();
    std::string want = "Connect failed: " + f.message;
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path);
    EXPECT_FALSE(app.device_handle);
    EXPECT_EQ(app.last_error, want);
    EXPECT_EQ(app.snapshot, DeviceSnapshot{}) << "a failed attempt leaves the snapshot alone";
    EXPECT_TRUE(gui.has("No supported Norvel device found"));
    EXPECT_EQ(gui.has("Permission denied opening the HID node."), f.permission_help);

    gui.clock().advance(2s);
    gui.frame();
    EXPECT_TRUE(app.device_handle) << "the next attempt, 2 s later, opens it";
    EXPECT_FALSE(app.last_error);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, OpenFaultTest,
    ::testing::Values(
        OpenFault{"Permission", "Permission denied", PERMISSION_TEXT, true},
        OpenFault{"NoSuchDevice", "No such device", "Norvel device disconnected", false},
        OpenFault{"NoSuchFile", "No such file or directory",
                  "HID I/O error: hidapi error: Failed to open a device with path '{path}': No such file or directory",
                  false},
        OpenFault{"Busy", "Device or resource busy",
                  "HID I/O error: hidapi error: Failed to open a device with path '{path}': Device or resource busy",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::gui
