// Hotplug announcements in the window: frames fed by a fake announcement source on the simulated
// bus, and the listener thread that fills the inbox.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app.hpp"
#include "harness.hpp"
#include "hotplug_listener.hpp"
#include "orvik/sim/announcements.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;
using hid::HotplugAction;
using hid::HotplugEvent;
using testkit::STATUS;
using Strings = std::vector<std::string>;

// Product ids handed to bus->plug. CONNECTED is the status text expected once a GARNET_ULTIMATE
// mouse is open, and LOST is the text expected once an open mouse is gone.
constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;
constexpr std::uint16_t SPINEL_MINI = 0x008a;
const std::string CONNECTED = "Connected: Norvel Garnet Ultimate (Receiver)";
const std::string LOST = "Device disconnected. Waiting for replug.";

// The bus announces its plugs on a channel; deliver() hands them to the window as the listener
// thread would, so that every frame sees exactly what was announced before it.
class Hotplug : public ::testing::Test {
protected:
    // From here on, every plug and unplug on the bus is queued on the channel. Nothing reaches the
    // window until deliver() moves it, which lets each test choose the frame that sees an
    // announcement.
    void SetUp() override { bus->announce_to(channel); }

    // Runs one frame right after starting. Any mouse already plugged is then connected, or its
    // first attempt made, before the test looks.
    ConfiguratorApp& start(std::optional<hid::VidPid> requested = std::nullopt) {
        ConfiguratorApp& app = gui.start(bus, requested);
        gui.frame();
        return app;
    }
    // Pushes everything taken from the channel so far as one batch. announce() below skips the bus
    // and pushes one hand-made event, whose path and ids need not match any plugged mouse.
    void deliver() { gui.app().hotplug_inbox.push(channel->take()); }
    void announce(HotplugEvent event) { gui.app().hotplug_inbox.push({std::move(event)}); }
    Strings status() const { return gui.last().texts_in(STATUS); }

    // A mouse whose node refuses to open (once, or until disarmed) is plugged half a second
    // after the last attempt and announced; the frame tries it once.
    std::shared_ptr<sim::VirtualMouse> announce_unopenable_mouse(bool always) {
        auto mouse = bus->plug(GARNET_ULTIMATE);
        // arm() makes the next open fail once, while arm_always() keeps failing until disarm().
        // This lets a test tell the single retry apart from the later timed attempts.
        const auto refusal = sim::Fault::open_fails("Permission denied");
        if (always)
            mouse->arm_always(refusal);
        else
            mouse->arm(refusal);
        // Half a second since the last attempt is past the 250 ms spacing between attempts, so the
        // spacing does not hold back the announced attempt.
        gui.clock().advance(500ms);
        deliver();
        gui.frame();
        EXPECT_FALSE(gui.app().device_handle);
        // One open so far, by the announced attempt; the attempt made at start found no mouse and
        // opened nothing.
        EXPECT_EQ(bus->open_count(), 1u);
        return mouse;
    }

    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::AnnouncementChannel> channel = sim::AnnouncementChannel::create();
    testkit::GuiHarness gui;
};

TEST_F(Hotplug, APlugIsConnectedInTheNextFrameAndAnUnplugDropsTheMouseAtOnce) {
    start();
    // 300 ms passes first, so the connect that follows can only come from the announcement and not
    // from the timed attempt.
    gui.clock().advance(300ms);
    auto mouse = bus->plug(GARNET_ULTIMATE);
    gui.frame();
    EXPECT_EQ(status(), Strings{"No device connected"}) << "unannounced, it waits for the tick";

    deliver();
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED}) << "announced: connected 0.3 s after the last attempt";
    EXPECT_TRUE(gui.has("Overview"));
    // Connected and idle, the window asks for its next redraw only at the 2000 ms timed interval.
    EXPECT_EQ(gui.app().redraw_request, 2000ms);

    bus->unplug(*mouse);
    deliver();
    gui.frame();
    EXPECT_EQ(status(), Strings{LOST}) << "no command had to fail first";
    EXPECT_TRUE(gui.has("No supported Norvel device found"));
    EXPECT_TRUE(mouse->protocol_violations().empty());
    // RECONNECT_INTERVAL after the loss the timed attempt runs, finds no mouse and leaves LOST in
    // place.
    gui.clock().advance(RECONNECT_INTERVAL);
    gui.frame();
    EXPECT_EQ(status(), Strings{LOST}) << "a timed attempt that finds nothing leaves the text";

    // The replug comes 1 s after the loss, short of the next timed attempt, so only the
    // announcement can explain the reconnect.
    gui.clock().advance(1s);
    bus->replug(*mouse);
    deliver();
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED}) << "replugged a second later, before the tick: back at once";
}

TEST_F(Hotplug, WhileConnectedOnlyTheRemovalOfTheOpenNodeDropsTheMouse) {
    // The mouse has two nodes; the open is expected on paths()[1], not on the first one listed.
    auto mouse = bus->plug(GARNET_ULTIMATE, {.interfaces = {1, 0}});
    ConfiguratorApp& app = start();
    ASSERT_TRUE(app.device_handle);
    EXPECT_EQ(app.device_handle->path, mouse->paths()[1]) << "the control interface's node";
    EXPECT_EQ(app.present_models.size(), 1u);
    (void)channel->take();

    // Counts taken now, so the checks below can show that nothing was opened and nothing exchanged
    // while a mouse was open.
    const auto opens = bus->open_count();
    const auto exchanges = mouse->exchanges().size();
    auto other = bus->plug(SPINEL_MINI);  // another mouse arrives, ten times over
    // Ten additions of the same newcomer in one batch. They update the list of present models but
    // start no attempt, because a mouse is already open.
    for (int i = 0; i < 10; ++i) announce({.path = other->paths()[0], .vendor_id = 0x1532, .product_id = SPINEL_MINI});
    deliver();
    // Neither this removal of the mouse's other node nor the next one of an unknown path names the
    // open node, so the mouse stays connected.
    announce({.action = HotplugAction::Remove, .path = mouse->paths()[0]});  // the mouse's other interface
    announce({.action = HotplugAction::Remove, .path = "/dev/hidraw-sim/elsewhere"});
    // 5 s covers more than two timed intervals, which shows the timer makes no attempt while
    // connected either.
    gui.clock().advance(5s);
    gui.frames(3);
    EXPECT_EQ(app.device_handle->path, mouse->paths()[1]);
    EXPECT_EQ(status(), Strings{CONNECTED});
    EXPECT_EQ(bus->open_count(), opens) << "no attempt while connected";
    EXPECT_EQ(mouse->exchanges().size(), exchanges) << "and no exchange with the open mouse";
    EXPECT_EQ(app.present_models.size(), 2u) << "but the selector lists the newcomer";
    EXPECT_TRUE(app.device_selector_shown());

    const auto enumerations = bus->enumeration_count();
    bus->unplug(*other);
    deliver();
    gui.frame();
    // The announced unplug asks for a list refresh, but a refresh within 250 ms of the previous
    // one waits. The window requests a redraw for the moment it becomes due.
    EXPECT_EQ(app.present_models.size(), 2u) << "a refresh less than 250 ms after the last waits";
    EXPECT_EQ(app.redraw_request, 250ms);
    gui.clock().advance(250ms);
    gui.frame();
    EXPECT_EQ(app.present_models.size(), 1u);
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1);

    // Both changes arrive in one batch. The open mouse is dropped, and the attempt that follows in
    // the same frame opens the other mouse.
    bus->plug(other);
    bus->unplug(*mouse);
    deliver();
    gui.frame();
    ASSERT_TRUE(app.device_handle) << "dropped, and the attempt that follows finds the other mouse";
    EXPECT_EQ(app.device_handle->model().product_id, SPINEL_MINI);
}

TEST_F(Hotplug, AnnouncementsThatAreNotTheWantedMouseStartNoAttempt) {
    struct Case {
        const char* what;
        std::optional<hid::VidPid> requested;
        HotplugEvent event;
    };
    const Case cases[] = {
        {"another vendor", std::nullopt, {.path = "/dev/hidraw7", .vendor_id = 0x046d, .product_id = 0xc077}},
        {"ids unknown", std::nullopt, {.path = "/dev/hidraw7"}},
        {"not the requested model", hid::VidPid{0x1532, GARNET_ULTIMATE},
         {.path = "/dev/hidraw7", .vendor_id = 0x1532, .product_id = SPINEL_MINI}},
        {"a removal while none is open", std::nullopt, {.action = HotplugAction::Remove, .path = "/dev/hidraw7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh harness with its own last_attempt and empty inbox; all cases
        // share the fixture's bus, which has no mouse plugged.
        testkit::GuiHarness fresh;
        fresh.start(bus, c.requested);
        const TimePoint last_attempt = fresh.app().last_attempt;
        fresh.app().hotplug_inbox.push({c.event});
        // 500 ms is past the attempt spacing, so if an attempt were due, the spacing would not be
        // what holds it back.
        fresh.clock().advance(500ms);
        fresh.frames(2);
        // An unchanged last_attempt and the plain 2000 ms redraw together show that no attempt was
        // made and no retry scheduled.
        EXPECT_EQ(fresh.app().last_attempt, last_attempt);
        EXPECT_EQ(fresh.app().redraw_request, 2000ms);
    }
}

TEST_F(Hotplug, ANodeThatDoesNotOpenYetIsRetriedOnceThenLeftToTheTimer) {
    start();
    auto mouse = announce_unopenable_mouse(true);
    ASSERT_EQ(status().size(), 1u);
    EXPECT_TRUE(status()[0].starts_with("Connect failed: ")) << status()[0];
    // One failed attempt schedules a single retry 250 ms later.
    EXPECT_EQ(gui.app().redraw_request, 250ms) << "the window wakes for the retry without input";

    gui.clock().advance(249ms);
    gui.frame();
    EXPECT_EQ(bus->open_count(), 1u);
    // At 249 ms the retry is 1 ms away, and the redraw request counts down to it.
    EXPECT_EQ(gui.app().redraw_request, 1ms);
    gui.clock().advance(1ms);
    gui.frame();
    EXPECT_EQ(bus->open_count(), 2u) << "the one retry";
    // Once the retry fails, the redraw falls back to the 2000 ms timer.
    EXPECT_EQ(gui.app().redraw_request, 2000ms);

    // 1999 ms after the retry no timed attempt has run yet. After disarm(), the attempt at 2000 ms
    // opens the mouse.
    gui.clock().advance(1999ms);
    gui.frame();
    EXPECT_EQ(bus->open_count(), 2u) << "then only the timed attempts, 2 s after the retry";
    mouse->disarm();
    gui.clock().advance(1ms);
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED});
}

TEST_F(Hotplug, TheRetryConnectsWhenTheAccessRulesArriveInTime) {
    start();
    announce_unopenable_mouse(false);
    // The single refusal was spent on the announced attempt, so the retry 250 ms later opens the
    // mouse and its status text replaces the failure text.
    gui.clock().advance(250ms);
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED}) << "a later failure's text is replaced by the connect";
}

TEST_F(Hotplug, AFloodOfAnnouncementsGivesAFewSpacedAttempts) {
    start();
    const auto enumerations = bus->enumeration_count();
    // A second of announcements from a noisy Norvel device that never opens: 1000 additions, ten
    // per 10 ms frame.
    for (int frame = 0; frame < 100; ++frame) {
        for (int i = 0; i < 10; ++i) {
            // No mouse is plugged at this path, so every attempt finds nothing and the flood keeps
            // asking for more.
            announce({.path = "/dev/hidraw9", .vendor_id = 0x1532, .product_id = SPINEL_MINI});
        }
        gui.frame();
        gui.clock().advance(10ms);
    }
    // Each attempt enumerates the bus once. With 250 ms spacing, frames from 0 to 990 ms leave
    // room for about four attempts, hence the bounds of 2 and 5.
    const auto attempts = bus->enumeration_count() - enumerations;
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 5u) << "at most one per 250 ms";
}

TEST_F(Hotplug, LostAnnouncementsAreMadeUpForByLookingAgain) {
    start();
    gui.clock().advance(300ms);
    auto mouse = bus->plug(GARNET_ULTIMATE);
    channel->overflow();  // its announcement is lost
    deliver();
    // A lost announcement makes this frame enumerate the bus at once instead of waiting for the
    // timed attempt.
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED}) << "found at once, not at the timed attempt";

    const auto exchanges = mouse->exchanges().size();
    channel->overflow();
    deliver();
    // 250 ms passes so this second look-again is not held back by the spacing. It finds the open
    // node still listed and sends nothing to the mouse.
    gui.clock().advance(250ms);
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED}) << "its node is still listed";
    EXPECT_EQ(mouse->exchanges().size(), exchanges) << "looked for in the list, not asked";

    bus->unplug(*mouse);
    channel->overflow();  // the removal is lost
    deliver();
    gui.clock().advance(250ms);
    gui.frame();
    // The removal was lost too, yet the look-again misses the open node and drops the mouse.
    EXPECT_EQ(status(), Strings{LOST}) << "no command had to fail first";
}

// The window builds its state on a thread of its own while it makes itself: the mouse is open by
// the first frame, and the listener started there wakes the frames that follow.
TEST_F(Hotplug, TheStateBuiltBesideTheWindowIsConnectedByTheFirstFrameAndListens) {
    auto mouse = bus->plug(GARNET_ULTIMATE);
    (void)channel->take();  // plugged before the window started
    // The mutex, condition variable and counter record calls of wake_window, which arrive on the
    // listener's thread.
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    gui.start_beside(AppConfig{
        .requested = std::nullopt,
        .hid_context_factory = testkit::sim_factory(bus),
        .clock = {},
        .hotplug_source = [&]() -> std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure> {
            // The listener gets its source from the channel; the factory's expected result carries
            // it on success.
            return channel->source();
        },
        .wake_window = [&] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        },
    });
    // The first frame already shows the mouse connected, because the state built beside the window
    // opened it.
    gui.frame();
    EXPECT_EQ(status(), Strings{CONNECTED});
    EXPECT_TRUE(gui.has("Overview"));

    // No deliver() here: the unplug reaches the inbox only through the listener thread, which then
    // calls wake_window.
    bus->unplug(*mouse);
    {
        std::unique_lock lock(mutex);
        // The 10 s bound makes a listener that never wakes fail the test instead of hanging it.
        ASSERT_TRUE(woken.wait_for(lock, 10s, [&] { return wakes > 0; }));
    }
    gui.frame();
    EXPECT_EQ(status(), Strings{LOST});
}

TEST(HotplugListener, MovesEachBatchIntoTheInboxWithOneWakeAndStopsPromptly) {
    auto channel = sim::AnnouncementChannel::create();
    HotplugInbox inbox;
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    auto wait_for_wakes = [&](int n) {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, 10s, [&] { return wakes >= n; });
    };
    // 500 announcements are queued before the listener starts; the checks below expect all of
    // them, in order, in one batch with one wake.
    for (int i = 0; i < 500; ++i) channel->announce({.path = "/dev/hidraw" + std::to_string(i)});
    {
        HotplugListener listener(channel->source(), inbox, [&] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        });
        ASSERT_TRUE(wait_for_wakes(1));
        const std::vector<HotplugEvent> batch = inbox.drain();
        ASSERT_EQ(batch.size(), 500u);
        EXPECT_EQ(batch.front().path, "/dev/hidraw0");
        EXPECT_EQ(batch.back().path, "/dev/hidraw499");

        channel->announce({.action = HotplugAction::Remove, .path = "/dev/hidraw3"});
        ASSERT_TRUE(wait_for_wakes(2));
        EXPECT_EQ(inbox.drain().size(), 1u);
    }  // the thread sleeps in poll here; the destructor wakes and joins it
    // Two wakes, one per batch; stopping the listener adds none.
    EXPECT_EQ(wakes, 2);
}

// An error flag on the source is passed on as lost announcements, each time, and the listener
// goes on listening.
TEST(HotplugListener, PassesLostAnnouncementsOnAndListensOn) {
    auto channel = sim::AnnouncementChannel::create();
    HotplugInbox inbox;
    std::mutex mutex;
    std::condition_variable woken;
    std::vector<HotplugEvent> taken;
    // Each check drains the inbox into taken, and taken keeps growing across calls. That is why
    // the later calls wait for 2 and then 3 events in total.
    auto take_until = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, 10s, [&] {
            for (HotplugEvent& e : inbox.drain()) taken.push_back(std::move(e));
            return taken.size() >= n;
        });
    };
    HotplugListener listener(channel->source(), inbox, [&] {
        std::lock_guard lock(mutex);
        woken.notify_all();
    });
    // Each overflow must arrive as its own Overflow event, and the listener must keep delivering
    // after it.
    channel->overflow();
    ASSERT_TRUE(take_until(1));
    channel->overflow();
    ASSERT_TRUE(take_until(2));
    channel->announce({.path = "/dev/hidraw5"});
    ASSERT_TRUE(take_until(3));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].action, HotplugAction::Overflow);
    EXPECT_EQ(taken[1].action, HotplugAction::Overflow);
    EXPECT_EQ(taken[2].path, "/dev/hidraw5");
}

// The directory iterator holds a descriptor of its own while counting, so a count is only
// meaningful when compared with another count made the same way.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

// Run in a child that may start no thread: as another user with a process limit of zero (root
// is not held to the limit).
TEST(HotplugListener, AThreadThatCannotStartLeavesNoDescriptorOpen) {
    auto channel = sim::AnnouncementChannel::create();
    HotplugInbox inbox;
    std::fflush(nullptr);  // the child's copy of unwritten output is not written twice
    // After fork only the calling thread exists in the child, and exit codes carry the result back
    // to the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is not bound by the process limit, so a root child first switches to user 65534;
        // exit code 2 means that switch failed.
        if (getuid() == 0 && setuid(65534) != 0) _exit(2);
        prctl(PR_SET_DUMPABLE, 1);  // /proc/self/fd stays readable after the change of user
        // A process limit of zero keeps this user from starting any new thread, so the listener's
        // constructor has to fail.
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
        // The source is made before the first count, so only descriptors the listener itself opens
        // and leaks change the result.
        auto source = channel->source();
        const std::size_t before = open_descriptors();
        try {
            HotplugListener listener(std::move(source), inbox, {});
            _exit(4);  // the thread started after all: nothing was tried
        } catch (const std::system_error&) {
        }
        // Exit codes: 0 means no leak, 1 a leaked descriptor, 2 and 3 failed setup, 4 a thread
        // that started.
        _exit(open_descriptors() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the stop descriptor was left open; 4: the thread started anyway";
}

}  // namespace
}  // namespace orvik::gui
