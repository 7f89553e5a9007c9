// Remembering a mouse's settings and restoring them on the simulated bus: what goes out on the
// wire, and that nothing does when the remembered file cannot be used.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "orvik/hid/device.hpp"
#include "orvik/settings/restore.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchFolder;
using test::write_text;

// This holds only the product id; the fixture pairs it with vendor 0x1532.
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // one stage, polling, idle, four zones, battery

// Members are built in declaration order: bus, mouse, context, then the device opened through that
// context. After those come the scratch folder and the store, and file is where this mouse's
// settings are remembered.
class RestoreTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> mouse = bus->plug(GARNET_ULTIMATE);
    std::unique_ptr<hid::HidContext> context = bus->make_context();
    hid::Device device = open();
    ScratchFolder scratch;
    RememberedStore store{scratch.path()};
    fs::path file = store.file_of({0x1532, GARNET_ULTIMATE});
    std::vector<std::string> lines;  // the text of each setting sent, in order

    hid::Device open() {
        auto opened = hid::find_supported_device(*context, context->devices());
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }
    // lines is cleared first, so it holds only this restore's steps; each step adds its done text.
    RestoreOutcome restore_now() {
        lines.clear();
        return restore(device, store, [&](const Step& step) { lines.push_back(step.done); });
    }
};

TEST_F(RestoreTest, RememberedSettingsGoOutOnceEachInLoadOrder) {
    mouse->state().dpi_x = 1600;
    mouse->state().dpi_y = 1200;
    mouse->state().brightness[0x01] = 128;  // Scroll
    mouse->state().idle_seconds = 600;
    // The state is copied before remembering, so it can be compared once the restore is done.
    const sim::MouseState remembered_state = mouse->state();
    auto remembered = remember(device, store);
    ASSERT_TRUE(remembered) << remembered.error();
    EXPECT_EQ(remembered->file, file);
    EXPECT_TRUE(remembered->warnings.empty());
    for (const auto& request : mouse->requests()) EXPECT_NE(request[8] & 0x80, 0) << "remembering only asks";

    // The mouse comes back with other values.
    mouse->state().dpi_x = mouse->state().dpi_y = 400;
    // Every remembered value is changed, and the log is cleared, so only the restore's requests
    // are counted.
    mouse->state().polling_code = 0x08;
    mouse->state().brightness.clear();
    mouse->state().idle_seconds = 60;
    mouse->state().threshold_raw = 0x3f;
    mouse->clear_log();

    const RestoreOutcome outcome = restore_now();
    EXPECT_EQ(outcome.result, RestoreOutcome::Result::Restored) << outcome.reason;
    // There are nine settings: DPI, stages, polling, four zones, idle time and threshold, in the
    // order below. Values this test never set, such as 1000 Hz and 15 %, are what the mouse held
    // when it was remembered.
    EXPECT_EQ(outcome.applied, 9u);
    EXPECT_EQ(lines, (std::vector<std::string>{"DPI set to 1600 x 1200", "DPI stages set to 800 (active: 1)",
                                               "polling rate set to 1000 Hz", "brightness of Logo set to 255",
                                               "brightness of Scroll set to 128", "brightness of Left set to 255",
                                               "brightness of Right set to 255", "idle time set to 600 s",
                                               "low-battery threshold set to 15 %"}));
    // The whole state is equal again, including polling_code and threshold_raw, which were changed
    // above.
    EXPECT_EQ(mouse->state(), remembered_state);
    // The streamed front() is evaluated only on failure, when the list is not empty.
    EXPECT_TRUE(mouse->protocol_violations().empty()) << mouse->protocol_violations().front();

    // On the wire, exactly what a load of the same file sends.
    const std::vector<sim::BufferBytes> restored = mouse->requests();
    mouse->clear_log();
    const Plan plan = plan_load(**store.load({0x1532, GARNET_ULTIMATE}), device.model(), false);
    ASSERT_EQ(apply(plan, device, [](const Step&) {}).applied, 9u);
    EXPECT_EQ(restored, mouse->requests());
}

TEST_F(RestoreTest, NothingIsSentFromAFileThatCannotBeUsed) {
    const std::string head = R"({"format_version": 1, "vid_pid": "1532:0088")";
    struct Case {
        std::string text;
        std::string reason;  // part of the one-line reason
    };
    // Three cases fail to read, and two read but do not suit the model; every one of the five must
    // send nothing.
    const Case cases[] = {
        {head + R"(, "dpi": {"x": 1600, "y": 1600}, "idle_seconds": "long"})",
         " is broken: idle_seconds: expected a whole number, not a string"},
        {R"({"format_version": 1, "vid_pid": "1532:0062", "dpi": {"x": 1600, "y": 1600}})",
         " holds the settings of Norvel Beryl (Receiver) (1532:0062)"},
        {R"({"format_version": 7, "vid_pid": "1532:0088", "dpi": {"x": 1600, "y": 1600}})",
         " is from a newer orvik: format version 7"},
        // Readable, but the last value is one the model does not take: the first is not sent either.
        {head + R"(, "dpi": {"x": 1600, "y": 1600}, "polling_rate": 250})",
         " does not suit Norvel Garnet Ultimate (Receiver): polling_rate: polling rate 250 Hz is not offered"},
        {head + R"(, "brightness": {"Logo": 10, "Wheel": 20}})",
         " does not suit Norvel Garnet Ultimate (Receiver): brightness.Wheel: Norvel Garnet Ultimate (Receiver) has "
         "no lighting zone Wheel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Nothing was remembered in this test, so the folder may not exist yet.
        fs::create_directories(store.directory());
        write_text(file, c.text);
        const RestoreOutcome outcome = restore_now();
        EXPECT_EQ(outcome.result, RestoreOutcome::Result::Unusable);
        EXPECT_TRUE(outcome.reason.starts_with(file.string())) << outcome.reason;
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        // The reason must be a single line.
        EXPECT_EQ(outcome.reason.find('\n'), std::string::npos) << "one line";
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(mouse->requests().empty());
    }

    // Without the file the result is NothingRemembered, and the outcome still names the file it
    // looked for.
    fs::remove(file);
    const RestoreOutcome nothing = restore_now();
    EXPECT_EQ(nothing.result, RestoreOutcome::Result::NothingRemembered);
    EXPECT_EQ(nothing.file, file);
    EXPECT_TRUE(mouse->requests().empty());
}

TEST_F(RestoreTest, AFailingSettingEndsTheRestoreAndSaysWhatWasSent) {
    ASSERT_TRUE(remember(device, store));
    mouse->clear_log();
    // The fault is armed with 3. DPI and stages go through, and the polling-rate request is
    // answered with the failed status.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_FAILED), 3);
    const RestoreOutcome outcome = restore_now();
    EXPECT_EQ(outcome.result, RestoreOutcome::Result::Failed);
    // The restore stops at the failure: two steps are recorded, and only three requests reached
    // the mouse.
    EXPECT_EQ(outcome.applied, 2u);
    ASSERT_TRUE(outcome.failure);
    // The reason lists what was applied, then everything not applied, including the setting that
    // failed.
    EXPECT_EQ(outcome.reason, "cannot set polling rate: " + outcome.failure->message() +
                                  "; applied: DPI, DPI stages; not applied: polling rate, brightness of Logo, "
                                  "brightness of Scroll, brightness of Left, brightness of Right, idle time, "
                                  "low-battery threshold");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(mouse->requests().size(), 3u);
}

TEST_F(RestoreTest, AFailedReadingRemembersNothingAndKeepsTheOldFile) {
    ASSERT_TRUE(remember(device, store));
    const std::string before = read_file(file);
    mouse->state().dpi_x = 3200;
    // The fault is armed with 2, which fails the read of the DPI stages; the changed DPI of 3200
    // means a partial rewrite would show in the file.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_TIMED_OUT), 2);
    auto failed = remember(device, store);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot read the DPI stages: device timed out responding to command");
    EXPECT_EQ(read_file(file), before);
}

// Between two settings of a restore another program finds the node locked; after it, free.
TEST_F(RestoreTest, TheNodeStaysLockedForTheWholeRestore) {
    ASSERT_TRUE(remember(device, store));
    const fs::path node = scratch.path() / "hidraw7";
    write_text(node, "");
    device.path = node.string();  // a lockable file in place of the simulated node
    // A separately opened descriptor is used because flock locks belong to open file descriptions,
    // so its try competes with the restore's lock.
    const int other = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    std::vector<bool> locked_between;
    const RestoreOutcome outcome = restore(device, store, [&](const Step&) {
        // This is a non-blocking try; a lock that is taken is released at once so the restore is
        // not disturbed.
        const bool taken = ::flock(other, LOCK_EX | LOCK_NB) == 0;
        if (taken) ::flock(other, LOCK_UN);
        locked_between.push_back(!taken);
    });
    EXPECT_EQ(outcome.result, RestoreOutcome::Result::Restored) << outcome.reason;
    // The node was locked at each of the nine steps.
    EXPECT_EQ(locked_between, std::vector<bool>(9, true));
    // Once the restore is over, the lock can be taken, so the restore released it.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// The name on disk is what other versions and the user look for: lower-case hex.
TEST(Remember, WritesTheFileUnderTheModelsLowerCaseHexName) {
    auto bus = sim::SimulatedBus::create();
    // This product id contains hex letters, which the expected file name shows in lower case.
    bus->plug(0x00a3);
    auto context = bus->make_context();
    auto device = hid::find_supported_device(*context, context->devices());
    ASSERT_TRUE(device) << device.error().message();
    ScratchFolder scratch;
    const RememberedStore store(scratch.path());
    ASSERT_TRUE(remember(*device, store));
    std::vector<std::string> names;
    // The folder is read directly, not through the store, so the test sees the actual name on
    // disk.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path() / "orvik/remembered"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"1532-00a3.json"});
}

}  // namespace
}  // namespace orvik::settings
