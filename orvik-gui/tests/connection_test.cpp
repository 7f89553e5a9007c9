// The device connection against the simulated bus: attempts, snapshot, seeding, apply_result.

#include <chrono>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "harness.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using Command = std::pair<int, int>;  // command class, command id

// Bytes 7 and 8 of each request, in exchange order, give the sequence of (class, id) pairs the app
// sent to this mouse.
std::vector<Command> commands_sent(const sim::VirtualMouse& mouse) {
    std::vector<Command> out;
    for (const auto& exchange : mouse.exchanges()) out.emplace_back(exchange.request[7], exchange.request[8]);
    return out;
}

// Each test gets a fresh simulated bus and fake clock. `make` builds the app from them, so mice
// must be plugged and faults armed before `make` if the connect that runs at creation should see
// them.
class Connection : public ::testing::Test {
protected:
    std::unique_ptr<ConfiguratorApp> make(std::optional<hid::VidPid> requested = std::nullopt) {
        return make_configurator_app(
            AppConfig{.requested = requested, .hid_context_factory = testkit::sim_factory(bus), .clock = clock.fn()});
    }

    // `make` reads this member each time it is called, so a test can replace `bus` (as the DPI
    // case loop does) to start from an empty bus.
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    testkit::FakeClock clock;
};

TEST_F(Connection, StartsWithInitialValuesAndNoErrorWhenNoMouseIsPresent) {
    auto app = make();
    EXPECT_TRUE(app->hid_context);
    EXPECT_FALSE(app->device_handle);
    EXPECT_FALSE(app->requested);
    EXPECT_FALSE(app->last_error);
    EXPECT_EQ(app->snapshot, DeviceSnapshot{});
    // The fake clock has not moved, so the attempt made at creation stamps exactly the current
    // reading.
    EXPECT_EQ(app->last_attempt, clock.now()) << "the first attempt runs at creation";
    EXPECT_EQ(app->tab, Tab::Overview);
    EXPECT_EQ(app->dpi_edit, 800);
    EXPECT_TRUE(app->stages_edit.empty());
    EXPECT_EQ(app->active_stage_edit, 1);
    EXPECT_EQ(app->polling_edit, 1000);
    EXPECT_EQ(app->brightness_edit, 255);
    EXPECT_EQ(app->effect_edit, 2);
    EXPECT_EQ(app->color_edit, (hid::Rgb{255, 0, 0}));
    EXPECT_EQ(app->color2_edit, (hid::Rgb{0, 255, 0}));
    EXPECT_EQ(app->speed_edit, 2);
    EXPECT_EQ(app->threshold_edit, 15);
    EXPECT_EQ(app->idle_edit, 600);
}

// Each connect attempt enumerates the bus once, so `enumeration_count` counts attempts. At 1999 ms
// there is no attempt; at 2000 ms there is one.
TEST_F(Connection, RetriesEveryTwoSecondsWithAFreshEnumerationUntilAMouseAppears) {
    auto app = make();
    const auto enumerations = bus->enumeration_count();

    clock.advance(1999ms);
    app->connection_tick();
    EXPECT_EQ(bus->enumeration_count(), enumerations) << "1.999 s is not yet 2 whole seconds";

    clock.advance(1ms);
    app->connection_tick();
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1);
    EXPECT_EQ(app->last_attempt, clock.now());
    app->connection_tick();
    // Calling a second time at the same clock reading must not enumerate again.
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1) << "the interval restarts at each attempt";

    bus->plug(0x0088);
    clock.advance(2s);
    app->connection_tick();
    ASSERT_TRUE(app->device_handle);
    EXPECT_EQ(app->snapshot.model_name, "Norvel Garnet Ultimate (Receiver)");
    EXPECT_FALSE(app->last_error);

    clock.advance(10s);
    app->connection_tick();
    // The +2 is the failed attempt at 2 s plus the successful one after plugging; no further ticks
    // enumerate while a handle is held.
    EXPECT_EQ(bus->enumeration_count(), enumerations + 2) << "no attempt while connected";
}

TEST_F(Connection, ClockReadingBeforeTheLastAttemptGivesNoAttempt) {
    auto app = make();
    const auto enumerations = bus->enumeration_count();
    clock.set(app->last_attempt - 10s);
    app->connection_tick();
    EXPECT_EQ(bus->enumeration_count(), enumerations);
}

// The state is filled in before `make`, because the snapshot is read during the connect that
// creation performs.
TEST_F(Connection, ReadsTheSnapshotInOrderAndSeedsTheEditValues) {
    auto mouse = bus->plug(0x0088);
    auto& s = mouse->state();
    s.serial = "PM123";
    s.firmware_major = 2;
    s.firmware_minor = 7;
    s.dpi_x = 1600;
    s.dpi_y = 1200;
    s.polling_code = 0x02;
    s.brightness[0x04] = 77;  // Logo, the first zone
    s.stages = {{0, 1000, 1000}};
    s.active_stage = 0;
    s.battery_raw = 204;
    s.charging = true;
    s.threshold_raw = 0x26;
    s.idle_seconds = 300;

    auto app = make();
    ASSERT_TRUE(app->device_handle);
    // The exact order of ten queries expected for this model; a reordering or an extra query fails
    // here.
    const std::vector<Command> expected = {{0x00, 0x82}, {0x00, 0x81}, {0x04, 0x85}, {0x00, 0x85}, {0x0f, 0x84},
                                           {0x04, 0x86}, {0x07, 0x80}, {0x07, 0x84}, {0x07, 0x81}, {0x07, 0x83}};
    EXPECT_EQ(commands_sent(*mouse), expected);
    // `front()` is read only when the expectation fails, that is, when the list is not empty.
    EXPECT_TRUE(mouse->protocol_violations().empty()) << mouse->protocol_violations().front();

    const DeviceSnapshot& snap = app->snapshot;
    EXPECT_EQ(snap.model_name, "Norvel Garnet Ultimate (Receiver)");
    EXPECT_EQ(snap.serial, "PM123");
    EXPECT_EQ(snap.firmware, "v2.7");
    EXPECT_EQ(snap.dpi_x, 1600);
    EXPECT_EQ(snap.dpi_y, 1200);
    EXPECT_EQ(snap.polling_rate, 500);
    EXPECT_EQ(snap.brightness, 77);
    ASSERT_TRUE(snap.dpi_stages);
    EXPECT_EQ(snap.dpi_stages->stages, (std::vector<hid::DpiStage>{{1000, 1000}}));
    EXPECT_EQ(snap.dpi_stages->active_stage, 0);
    // The expected level 80 and threshold 15 come from the raw 204 and 0x26 set on the mouse
    // above.
    EXPECT_EQ(snap.battery, (hid::BatteryStatus{.charging = true, .level = 80, .low_threshold = 15}));
    EXPECT_EQ(snap.idle_seconds, 300);

    EXPECT_EQ(app->dpi_edit, 1600);
    EXPECT_EQ(app->polling_edit, 500);
    EXPECT_EQ(app->brightness_edit, 77);
    EXPECT_EQ(app->active_stage_edit, 1) << "a reported active stage 0 seeds 1";
    EXPECT_EQ(app->stages_edit, (std::vector<hid::DpiStage>{{1000, 1000}}));
    EXPECT_EQ(app->threshold_edit, 15);
    EXPECT_EQ(app->idle_edit, 300);
    // Never seeded: the mouse's effect is not read.
    EXPECT_EQ(app->effect_edit, 2);
    EXPECT_EQ(app->color_edit, (hid::Rgb{255, 0, 0}));
    EXPECT_EQ(app->speed_edit, 2);
}

// The DPI edit becomes the larger of itself (800 at start) and the reported X resolution. A report
// of 400 keeps 800, a report of 1600 moves it to 1600, and a failed read leaves both the edit at
// 800 and the snapshot at 0.
TEST_F(Connection, DpiEditTakesTheLargerOfItselfAndTheReportedResolution) {
    struct Case {
        const char* what;
        std::uint16_t reported;
        bool read_fails;
        std::uint16_t dpi_edit;
    };
    const Case cases[] = {
        {"lower report keeps it", 400, false, 800},
        {"higher report moves it", 1600, false, 1600},
        {"failed read keeps it", 1600, true, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bus for each case, so earlier mice and faults do not carry over into the next
        // `make`.
        bus = sim::SimulatedBus::create();
        auto mouse = bus->plug(0x00a3);
        mouse->state().dpi_x = c.reported;
        if (c.read_fails) mouse->arm(Fault::answer_status(0x03), 3);  // serial, firmware, then DPI
        auto app = make();
        ASSERT_TRUE(app->device_handle);
        EXPECT_EQ(app->dpi_edit, c.dpi_edit);
        EXPECT_EQ(app->snapshot.dpi_x, c.read_fails ? 0 : c.reported);
    }
}

// Faults hit exchanges 1, 2 and 7 only. The checks show that each failed or unknown value keeps
// its default while the other values are still read.
TEST_F(Connection, UnreadableValuesKeepTheirNotReadValues) {
    auto mouse = bus->plug(0x0088);
    mouse->arm(Fault::answer_status(0x05), 1);  // serial
    mouse->arm(Fault::answer_status(0x03), 2);  // firmware
    mouse->state().polling_code = 0x04;         // not a known rate
    mouse->arm(Fault::answer_status(0x04), 7);  // battery level: the whole battery query fails

    auto app = make();
    ASSERT_TRUE(app->device_handle);
    EXPECT_FALSE(app->last_error) << "query failures at connect are not reported";
    EXPECT_EQ(app->snapshot.serial, "(unavailable)");
    EXPECT_EQ(app->snapshot.firmware, "(unavailable)");
    EXPECT_EQ(app->snapshot.dpi_x, 800) << "the rest is read normally";
    // An unknown polling code becomes 0 in the snapshot and does not seed `polling_edit`.
    EXPECT_EQ(app->snapshot.polling_rate, 0);
    EXPECT_EQ(app->polling_edit, 1000) << "an unknown rate leaves the edit value";
    EXPECT_FALSE(app->snapshot.battery);
    EXPECT_EQ(app->threshold_edit, 15);
    EXPECT_EQ(app->snapshot.idle_seconds, 300);
}

TEST_F(Connection, ModelWithoutDpiSendsNoDpiOrStageQueryAndKeepsStageEdits) {
    // First a mouse with a stage table, so that the edit values hold something.
    auto first = bus->plug(0x00a3);  // Flint: 5 stages
    auto app = make();
    ASSERT_TRUE(app->device_handle);
    ASSERT_EQ(app->stages_edit.size(), 3u);
    EXPECT_EQ(app->active_stage_edit, 2);
    // A copy of the stage edits seeded by the first mouse, compared after the second mouse
    // connects without touching them.
    const auto stages = app->stages_edit;

    bus->unplug(*first);
    auto second = bus->plug(0x0020);  // Agate 1800: polling rate only
    // `try_connect` attempts at once, without waiting for the interval that `connection_tick`
    // enforces.
    app->try_connect();
    ASSERT_TRUE(app->device_handle);
    EXPECT_EQ(app->snapshot.model_name, "Norvel Agate 1800");
    // Only three queries reach this model: nothing about DPI, stages or lighting.
    EXPECT_EQ(commands_sent(*second), (std::vector<Command>{{0x00, 0x82}, {0x00, 0x81}, {0x00, 0x85}}));
    EXPECT_FALSE(app->snapshot.dpi_stages);
    EXPECT_EQ(app->snapshot.dpi_x, 0);
    EXPECT_EQ(app->stages_edit, stages);
    EXPECT_EQ(app->active_stage_edit, 2);
    EXPECT_EQ(app->brightness_edit, 0) << "brightness is seeded always, 0 without lighting";
}

TEST_F(Connection, ReconnectWhileConnectedRereadsAndReseeds) {
    auto mouse = bus->plug(0x0088);
    auto app = make();
    ASSERT_TRUE(app->device_handle);
    app->brightness_edit = 10;
    app->idle_edit = 900;
    app->dpi_edit = 5000;
    mouse->state().brightness[0x04] = 99;
    mouse->state().idle_seconds = 120;
    mouse->state().dpi_x = 2000;

    // Connecting while connected opens a second handle and closes the first. The values are read
    // and seeded again, except DPI, where the larger-value rule keeps the user's 5000 over the
    // reported 2000.
    app->try_connect();
    ASSERT_TRUE(app->device_handle);
    EXPECT_EQ(bus->open_count(), 2u);
    EXPECT_EQ(bus->open_handle_count(), 1u) << "the old handle is closed once the new one is stored";
    EXPECT_EQ(app->snapshot.brightness, 99);
    EXPECT_EQ(app->snapshot.idle_seconds, 120);
    EXPECT_EQ(app->brightness_edit, 99);
    EXPECT_EQ(app->idle_edit, 120);
    EXPECT_EQ(app->dpi_edit, 5000) << "the larger value still wins";

    // The same press with the mouse gone drops the handle, without a message.
    bus->unplug(*mouse);
    // With the mouse gone, the attempt drops the handle but leaves the last snapshot as it was.
    app->try_connect();
    EXPECT_FALSE(app->device_handle);
    EXPECT_FALSE(app->last_error);
    EXPECT_EQ(bus->open_handle_count(), 0u);
    EXPECT_EQ(app->snapshot.brightness, 99) << "the snapshot is not cleared";
}

// A requested pair absent from the catalogue is reported without opening anything. Each later
// attempt still enumerates and sets the same text.
TEST_F(Connection, RequestedPairMissingFromTheCatalogIsReportedAtEveryAttempt) {
    bus->plug(0x0088);
    auto app = make(hid::VidPid{0x046d, 0xc077});
    const std::string expected = "Connect failed: device 046d:c077 is not yet supported by orvik-hid";
    EXPECT_EQ(app->last_error, expected);
    EXPECT_FALSE(app->device_handle) << "no fallback to the supported mouse";
    EXPECT_EQ(bus->open_count(), 0u);

    const auto enumerations = bus->enumeration_count();
    clock.advance(2s);
    app->connection_tick();
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1);
    EXPECT_EQ(app->last_error, expected);
}

// Only a mouse matching the requested pair is opened; the 0088 on the bus is ignored until 00a3
// appears.
TEST_F(Connection, RequestedModelIsTheOnlyOneOpened) {
    bus->plug(0x0088);
    auto app = make(hid::VidPid{0x1532, 0x00a3});
    EXPECT_FALSE(app->device_handle);
    EXPECT_FALSE(app->last_error) << "a requested mouse that is simply absent gives no message";
    EXPECT_EQ(bus->open_count(), 0u);

    bus->plug(0x00a3);
    clock.advance(2s);
    app->connection_tick();
    ASSERT_TRUE(app->device_handle);
    EXPECT_EQ(app->snapshot.model_name, "Norvel Flint");
}

// Open failures are turned into "Connect failed: " plus the library's message. A permission error
// gives the `permission_denied` text, and an I/O error gives the hidapi text with the device path.
TEST_F(Connection, OpenFailuresBecomeConnectFailedUntilTheMouseOpens) {
    auto mouse = bus->plug(0x0088);
    mouse->arm_always(Fault::open_fails("Permission denied"));
    auto app = make();
    EXPECT_FALSE(app->device_handle);
    EXPECT_EQ(app->last_error, "Connect failed: " + hid::DeviceError::permission_denied().message());

    mouse->disarm();
    mouse->arm_always(Fault::open_fails("Input/output error"));
    clock.advance(2s);
    app->connection_tick();
    ASSERT_TRUE(app->last_error);
    EXPECT_TRUE(app->last_error->starts_with("Connect failed: HID I/O error: hidapi error: Failed to open"))
        << *app->last_error;

    mouse->disarm();
    clock.advance(2s);
    app->connection_tick();
    EXPECT_TRUE(app->device_handle);
    EXPECT_FALSE(app->last_error) << "a successful attempt clears the text";
}

// When hidapi init fails at creation, ticks still stamp `last_attempt`. The context is not built
// again, so clearing the failure afterwards does not help.
TEST_F(Connection, HidapiThatCannotInitialiseIsReportedAtEveryAttempt) {
    bus->set_init_failure("hid_init failed");
    bus->plug(0x0088);
    auto app = make();
    EXPECT_FALSE(app->hid_context);
    EXPECT_EQ(app->last_error, "hidapi failed to initialize");

    bus->set_init_failure(std::nullopt);
    clock.advance(2s);
    app->connection_tick();
    EXPECT_EQ(app->last_attempt, clock.now());
    EXPECT_FALSE(app->device_handle) << "the context is never created again";
    EXPECT_EQ(app->last_error, "hidapi failed to initialize");
}

// `apply_result` returns whether the call succeeded. A failure sets "label: message", and success
// leaves any earlier text in place. A device that is gone drops the handle and sets the replug
// text.
TEST_F(Connection, ApplyResultRecordsFailuresAndDropsALostMouse) {
    auto mouse = bus->plug(0x0088);
    auto app = make();
    ASSERT_TRUE(app->device_handle);

    EXPECT_FALSE(app->apply_result("set DPI", std::unexpected(hid::DeviceError::command_timed_out())));
    EXPECT_EQ(app->last_error, "set DPI: device timed out responding to command");
    EXPECT_TRUE(app->device_handle);

    EXPECT_TRUE(app->apply_result("set polling rate", hid::set_polling_rate(*app->device_handle, 500)));
    EXPECT_EQ(app->last_error, "set DPI: device timed out responding to command") << "success keeps the text";

    // Active stage 3 is rejected for the seeded stage table, with an invalid-argument message; the
    // handle survives a rejected argument.
    EXPECT_FALSE(app->apply_result("set DPI stages", hid::set_dpi_stages(*app->device_handle, 3, app->stages_edit)));
    EXPECT_EQ(app->last_error, "set DPI stages: invalid argument: active stage out of range");
    EXPECT_TRUE(app->device_handle);

    bus->unplug(*mouse);
    EXPECT_FALSE(app->apply_result("set DPI", hid::set_dpi(*app->device_handle, 1600, 1600)));
    EXPECT_FALSE(app->device_handle);
    EXPECT_EQ(app->last_error, "Device disconnected. Waiting for replug.");

    // last_attempt is still the time of the connect: once 2 s have passed since then, the next
    // tick tries at once, and the mouse that came back is connected.
    bus->replug(*mouse);
    clock.advance(2s);
    app->connection_tick();
    EXPECT_TRUE(app->device_handle);
    EXPECT_FALSE(app->last_error);
}

// The replug text survives attempts that find nothing. A different connect failure replaces it,
// and after that, an attempt that finds nothing clears the text.
TEST_F(Connection, ALostMouseStaysReportedUntilAConnectOrAnotherFailure) {
    auto mouse = bus->plug(0x0088);
    auto app = make();
    bus->unplug(*mouse);
    EXPECT_FALSE(app->apply_result("set DPI", hid::set_dpi(*app->device_handle, 1600, 1600)));

    // The frame after the loss tries at once, and then every 2 s; none of them finds the mouse.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The clock is not advanced before the first pass, so the tick right after the loss
        // attempts at once.
        app->connection_tick();
        EXPECT_EQ(app->last_error, "Device disconnected. Waiting for replug.") << "attempt " << attempt;
        clock.advance(RECONNECT_INTERVAL);
    }

    bus->replug(*mouse);
    mouse->arm(sim::Fault::open_fails("Input/output error"));
    app->connection_tick();
    // The expected text includes the mouse's first path, so it depends on the simulated path list.
    EXPECT_EQ(app->last_error,
              "Connect failed: HID I/O error: hidapi error: Failed to open a device with path '" + mouse->paths()[0] +
                  "': Input/output error")
        << "another failure replaces it";

    bus->unplug(*mouse);
    clock.advance(RECONNECT_INTERVAL);
    app->connection_tick();
    EXPECT_FALSE(app->last_error) << "nothing found clears any other text, as before";

    bus->replug(*mouse);
    clock.advance(RECONNECT_INTERVAL);
    app->connection_tick();
    // A successful connect clears whatever text the last failure left.
    ASSERT_TRUE(app->device_handle);
    EXPECT_FALSE(app->last_error);
}

}  // namespace
}  // namespace orvik::gui
