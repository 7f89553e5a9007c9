// The agent's triggers, driven one wake at a time: a simulated bus with announcements, a private
// system bus where a fake logind announces a resume, and a private session bus.

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/file.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "agent/agent.hpp"
#include "orvik/hid/changes.hpp"
#include "fake_notifications.hpp"
#include "orvik/sim/announcements.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "agent_fixture.hpp"
#include "file_node_context.hpp"

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;

// Product ids handed to plug() and find_model(). The battery tests depend on the notes beside
// them.
constexpr std::uint16_t BERYL = 0x0062;      // battery, warning at 15 %
constexpr std::uint16_t JASPER_V2 = 0x0084;  // no battery

// Emits logind's PrepareForSleep on the system bus, owning logind's name as the real one does.
class FakeLogind {
public:
    // Connects as a bus client and takes logind's well-known name, so its signals carry that
    // name's owner as sender. ready() is false if either the start or the name request failed.
    explicit FakeLogind(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ready_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    // Sends anything still queued before dropping the connection, which also gives the name up.
    ~FakeLogind() { sd_bus_flush_close_unref(bus_); }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;
    bool ready() const { return ready_; }
    // A broadcast, as logind sends it; with a `destination`, a signal to that connection alone.
    void prepare_for_sleep(bool going_to_sleep, const char* destination = nullptr) {
        sd_bus_message* raw = nullptr;
        // The boolean argument is true on going to sleep and false on resume. Only the false one
        // makes the agent restore, as the first test checks.
        sd_bus_message_new_signal(bus_, &raw, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep");
        orvik::test::Message signal(raw);
        sd_bus_message_append(signal.get(), "b", static_cast<int>(going_to_sleep));
        if (destination != nullptr) sd_bus_message_set_destination(signal.get(), destination);
        sd_bus_send(bus_, signal.get(), nullptr);
        // Flushed so the signal is already at the daemon when the test starts stepping the agent.
        sd_bus_flush(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

// Gives each test its own system and session daemons, with both address variables pointed at them,
// plus a simulated HID bus whose changes are announced on channel. start() builds the agent from
// these, and the test then drives it with step().
class AgentTest : public ::testing::Test {
protected:
    test::PrivateBus system_bus;
    test::PrivateBus session_bus;
    // Optional so the variables are only set once SetUp knows both daemons have an address.
    std::optional<test::ScopedEnv> system_address, session_address;
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    // Becomes the agent's hotplug source in start().
    std::shared_ptr<sim::AnnouncementChannel> channel = sim::AnnouncementChannel::create();
    // Collects the agent's messages; tests compare it to exact texts.
    std::ostringstream log;
    std::vector<std::string> restored;  // "<model> <path>" per restore
    std::unique_ptr<Agent> agent;

    void SetUp() override {
        if (system_bus.address().empty() || session_bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address());
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address());
        // Done before any plug, so each later plug, unplug and replug on bus is announced to the
        // agent.
        bus->announce_to(channel);
    }

    // With files_for_nodes(): the nodes are enumerated as files in `nodes`, which can be locked.
    std::optional<test::ScratchDir> nodes;
    int refreshes = 0, failing_from = 0, failing_count = 0;  // enumerations failing_from.. fail
    std::function<void(AgentSetup&)> adjust;                 // changes to the setup before start()

    // Must be called before start(), which only wraps the context when nodes is set.
    void files_for_nodes() { nodes.emplace(); }
    std::filesystem::path node_file(const sim::VirtualMouse& mouse) const {
        return test::FileNodeContext::file_of(nodes->path(), mouse.paths().at(0));
    }

    // Starts the agent on the bus as it is now.
    void start() {
        AgentSetup setup;
        setup.context = bus->make_context();
        // The wrapper shows the nodes as files under nodes->path(). It is given pointers to the
        // three counters, so a test can change the failure window while the agent runs.
        if (nodes)
            setup.context = std::make_unique<test::FileNodeContext>(std::move(setup.context), nodes->path(), &refreshes,
                                                                    &failing_from, &failing_count);
        setup.hotplug = channel->source();
        // Records instead of sending anything to the mouse. That is why a mouse's request log
        // shows only what the agent itself sent.
        setup.restore = [this](const hid::Device& device, std::ostream&) {
            restored.push_back(std::string(device.model().name) + " " + device.path);
        };
        setup.log = &log;
        // Short delays keep retries and lock waits inside the two-second and 200 ms serving
        // windows.
        setup.retry_delay = 50ms;
        setup.lock_retry_interval = 20ms;
        // Applied last, so a test's adjust can override anything set above, such as the hotplug
        // source.
        if (adjust) adjust(setup);
        auto made = Agent::create(std::move(setup));
        // An ASSERT in a void helper only returns from start(), leaving agent null for the rest of
        // the test.
        ASSERT_TRUE(made) << made.error();
        agent = std::move(*made);
        agent->start();
    }

    // Serves the agent's wakes until `done` holds (true) or two seconds passed (false).
    bool serve_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < give_up) agent->step(20ms);
        // Checked once more so a condition met on the final step still counts.
        return done();
    }
    // Serves whatever is ready for a moment, for checks that nothing more happens.
    void serve_a_while() {
        // With nothing ready, this is at least about ten 20 ms pauses, enough to catch a late,
        // unwanted restore.
        const auto until = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < until) agent->step(20ms);
    }
    std::string entry(const sim::VirtualMouse& mouse) const {
        // With file nodes, the restore callback sees the node file's path, so entries are built
        // the same way.
        return std::string(mouse.model().name) + " " + (nodes ? node_file(mouse).string() : mouse.paths().at(0));
    }
};

TEST_F(AgentTest, RestoresEveryPresentMouseAtStartAndEachAppearanceOnce) {
    auto beryl = bus->plug(BERYL);
    auto jasper = bus->plug(JASPER_V2);
    start();
    // Both mice that are present at start() are restored, in catalog order.
    EXPECT_EQ(restored, (std::vector<std::string>{entry(*beryl), entry(*jasper)})) << "at start, catalog order";
    EXPECT_EQ(agent->present_mice().size(), 2u);

    restored.clear();
    bus->replug(*jasper);  // announced: removed, then added with a new node
    ASSERT_TRUE(serve_until([&] { return restored.size() == 1; }));
    EXPECT_EQ(restored[0], entry(*jasper));

    // Announcements of other devices, and of the same mice again, restore nothing more.
    for (int i = 0; i < 20; ++i)
        channel->announce({.action = hid::HotplugAction::Add, .path = "/dev/hidraw-other", .vendor_id = 0x046d});
    // An Add for jasper's current node, though it is already present, must not restore it a second
    // time.
    channel->announce({.action = hid::HotplugAction::Add, .path = jasper->paths()[0], .vendor_id = 0x1532,
                       .product_id = JASPER_V2});
    serve_a_while();
    EXPECT_EQ(restored.size(), 1u);

    // A resume restores every present mouse once more; going to sleep does nothing.
    FakeLogind logind(system_bus.address());
    ASSERT_TRUE(logind.ready());
    restored.clear();
    // Going to sleep must restore nothing, even after a full serving window.
    logind.prepare_for_sleep(true);
    serve_a_while();
    EXPECT_TRUE(restored.empty());
    logind.prepare_for_sleep(false);
    // A resume restores both present mice once, in the same order as at start.
    ASSERT_TRUE(serve_until([&] { return restored.size() == 2; }));
    EXPECT_EQ(restored, (std::vector<std::string>{entry(*beryl), entry(*jasper)}));
    serve_a_while();
    EXPECT_EQ(restored.size(), 2u);
    // Each restore opens and closes its device, so no handle outlives an action.
    EXPECT_EQ(bus->open_handle_count(), 0u) << "no mouse is kept open between actions";
}

// In both cases the first open fails. Armed once, the retry succeeds; armed always, the single
// retry fails too and its error is logged.
TEST_F(AgentTest, ANodeThatDoesNotOpenIsTriedOnceMore) {
    start();
    struct Case {
        const char* name;
        bool always;  // the node never opens
    };
    for (const Case c : {Case{"opens on the retry", false}, Case{"never opens", true}}) {
        SCOPED_TRACE(c.name);
        restored.clear();
        log.str("");
        // A fresh mouse per case, so each case's fault is armed only on its own device.
        auto mouse = std::make_shared<sim::VirtualMouse>(*hid::find_model(0x1532, JASPER_V2));
        if (c.always)
            mouse->arm_always(sim::Fault::open_fails("Permission denied"));
        else
            mouse->arm(sim::Fault::open_fails("Permission denied"));
        bus->plug(mouse);
        if (c.always) {
            ASSERT_TRUE(serve_until([&] { return !log.str().empty(); }));
            EXPECT_EQ(log.str(), fmt::format("Norvel Jasper V2: error: cannot open {}: permission denied opening "
                                             "Norvel HID device. Run `orvik udev install` to grant the local user "
                                             "access on Linux, or run with sudo\n",
                                             mouse->paths()[0]));
        } else {
            ASSERT_TRUE(serve_until([&] { return restored.size() == 1; }));
            EXPECT_EQ(log.str(), "");
        }
        serve_a_while();
        EXPECT_EQ(restored.size(), c.always ? 0u : 1u);
        std::size_t opens = 0;
        // Counts only the opens of this mouse's node, ignoring any other path in the shared open
        // log.
        for (const std::string& path : bus->open_log()) opens += path == mouse->paths()[0] ? 1 : 0;
        EXPECT_EQ(opens, 2u) << "the first try and one retry, no more";
        // The mouse is unplugged and the loop served, so the next case starts with no leftover
        // mouse.
        bus->unplug(*mouse);
        serve_a_while();
    }
}

TEST_F(AgentTest, BatteryTimerOnlyWhileABatteryMouseIsPresent) {
    auto jasper = bus->plug(JASPER_V2);
    start();
    // jasper has no battery, so no timer is armed for it.
    EXPECT_FALSE(agent->battery_timer_armed());
    auto beryl = bus->plug(BERYL);
    ASSERT_TRUE(serve_until([&] { return restored.size() == 2; }));
    EXPECT_TRUE(agent->battery_timer_armed());
    // The battery reading after the restore is the only traffic: three exchanges.
    EXPECT_EQ(beryl->requests().size(), 3u) << "its battery was read at once: the three battery exchanges";
    EXPECT_TRUE(jasper->requests().empty()) << "the restore itself is the test's: nothing else was sent";
    bus->unplug(*beryl);
    // The timer is disarmed once the last mouse with a battery is gone.
    ASSERT_TRUE(serve_until([&] { return !agent->battery_timer_armed(); }));
}

TEST_F(AgentTest, LowBatteryNotificationsGoToTheSessionBus) {
    test::FakeNotificationServer server(session_bus.address());
    ASSERT_TRUE(server.ready());
    auto beryl = bus->plug(BERYL);
    // Set before start(), so the very first reading is already below the warning level.
    beryl->state().battery_raw = 36;  // 14 %
    start();
    ASSERT_TRUE(serve_until([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received()[0].body,
              "Norvel Beryl (Receiver): 14 % left (warning at 15 %). Connect it to charge.");
    bus->replug(*beryl);  // read at once again, still low: the same crossing, no second notification
    // Two restores: one at start and one after the replug.
    ASSERT_TRUE(serve_until([&] { return restored.size() == 2; }));
    serve_a_while();
    EXPECT_EQ(server.received().size(), 1u);
    // The log stays empty: a notification is not an error.
    EXPECT_EQ(log.str(), "");
}

TEST_F(AgentTest, OneAgentPerSession) {
    start();
    AgentSetup second;
    // Uses the same session bus through the fixture's address variable, where the first agent
    // already holds the name.
    second.context = bus->make_context();
    second.log = &log;
    auto made = Agent::create(std::move(second));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "another agent is running: org.orvik.Agent is taken on the session bus");
}

TEST_F(AgentTest, OnlyLogindsOwnBroadcastRestores) {
    auto jasper = bus->plug(JASPER_V2);
    start();
    FakeLogind logind(system_bus.address());
    ASSERT_TRUE(logind.ready());
    // A second connection on the same system bus that does not own logind's name.
    orvik::test::Bus impostor = orvik::test::connect(system_bus.address());
    ASSERT_TRUE(impostor);
    // The agent's unique name on the system bus, used to address a signal to it alone.
    const std::string agent_name = [&] {
        const char* name = nullptr;
        sd_bus_get_unique_name(agent->system_bus(), &name);
        return std::string(name != nullptr ? name : "");
    }();
    ASSERT_FALSE(agent_name.empty());

    // The same resume signal FakeLogind sends, but sent from the impostor's connection.
    const auto from_impostor = [&](const char* destination) {
        sd_bus_message* raw = nullptr;
        sd_bus_message_new_signal(impostor.get(), &raw, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep");
        orvik::test::Message signal(raw);
        sd_bus_message_append(signal.get(), "b", 0);
        if (destination != nullptr) sd_bus_message_set_destination(signal.get(), destination);
        sd_bus_send(impostor.get(), signal.get(), nullptr);
        sd_bus_flush(impostor.get());
    };
    struct Case {
        const char* name;
        std::function<void()> send;
        std::size_t restores;
    };
    // Only the last case restores. A signal aimed at the agent alone is ignored even when it comes
    // from logind's name; only a broadcast from that name counts.
    const Case cases[] = {
        {"an impostor's broadcast", [&] { from_impostor(nullptr); }, 0},
        {"an impostor's signal sent to the agent alone", [&] { from_impostor(agent_name.c_str()); }, 0},
        {"logind's own name sending to the agent alone", [&] { logind.prepare_for_sleep(false, agent_name.c_str()); }, 0},
        {"logind's broadcast", [&] { logind.prepare_for_sleep(false); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restored.clear();
        c.send();
        // Waiting is only needed when a restore is expected. The zero cases rely on serve_a_while
        // to give a stray restore time to appear.
        if (c.restores > 0) {
            ASSERT_TRUE(serve_until([&] { return restored.size() == c.restores; }));
        }
        serve_a_while();
        EXPECT_EQ(restored.size(), c.restores);
    }
    // restored is cleared per case, so this is what the last case produced.
    EXPECT_EQ(restored, std::vector<std::string>{entry(*jasper)});
}

TEST_F(AgentTest, ANodeHeldByAnotherProgramIsWaitedForWithoutStallingTheLoop) {
    files_for_nodes();
    auto beryl = bus->plug(BERYL);
    // Creates the empty node file so there is something for the other program's lock to hold.
    std::ofstream{node_file(*beryl)};
    test::HeldLock other(node_file(*beryl));
    ASSERT_TRUE(other.held());

    start();  // comes back at once: the restore and the battery reading wait on the lock timer
    EXPECT_TRUE(restored.empty());
    EXPECT_TRUE(beryl->requests().empty()) << "nothing is sent while another program holds the node";
    // The pending restore waits on the lock timer instead of blocking inside start().
    EXPECT_TRUE(agent->lock_timer_armed());
    serve_a_while();
    EXPECT_TRUE(restored.empty());

    other.release();
    // Both the restore and the battery reading must happen after release, not just one of them.
    ASSERT_TRUE(serve_until([&] { return restored.size() == 1 && beryl->requests().size() == 3; }))
        << "restored and its battery read once the lock is free";
    EXPECT_EQ(restored[0], entry(*beryl));
    EXPECT_FALSE(agent->lock_timer_armed()) << "no timer once nothing waits";
    EXPECT_EQ(log.str(), "");
}

TEST_F(AgentTest, ALockHeldForTooLongIsGivenUpWithAWarning) {
    files_for_nodes();
    // A 100 ms limit lets the give-up happen well inside serve_until's two seconds.
    adjust = [](AgentSetup& setup) { setup.lock_wait_limit = 100ms; };
    auto jasper = bus->plug(JASPER_V2);
    std::ofstream{node_file(*jasper)};
    test::HeldLock other(node_file(*jasper));
    ASSERT_TRUE(other.held());
    start();
    ASSERT_TRUE(serve_until([&] { return !agent->lock_timer_armed(); }));
    EXPECT_EQ(log.str(), fmt::format("warning: Norvel Jasper V2: another program has held {} for 1 s: its remembered "
                                     "settings are not put back\n",
                                     node_file(*jasper).string()));
    other.release();
    serve_a_while();
    // Releasing the lock after the give-up restores nothing: the appearance is not retried.
    EXPECT_TRUE(restored.empty()) << "given up for this appearance";
}

TEST_F(AgentTest, SigtermEndsTheAgentWhileAnotherProgramHoldsTheLock) {
    files_for_nodes();
    auto beryl = bus->plug(BERYL);
    std::ofstream{node_file(*beryl)};
    test::HeldLock other(node_file(*beryl));
    ASSERT_TRUE(other.held());
    start();
    // Delivered to this same thread, so the agent's own handling of SIGTERM is what must end its
    // loop.
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
    const auto sent = std::chrono::steady_clock::now();
    // Steps until the agent reports it has ended, bounded at five seconds so a hang fails instead
    // of blocking.
    while (agent->step(20ms) && std::chrono::steady_clock::now() - sent < 5s) {
    }
    // The held lock must not delay shutdown: under a second.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    EXPECT_FALSE(agent->step(0ms));
    // Ending on SIGTERM is a normal exit, status 0.
    EXPECT_EQ(agent->exit_status(), 0);
}

TEST_F(AgentTest, ARetryWhoseDeviceListFailsIsTriedAgainBounded) {
    files_for_nodes();
    start();  // enumeration 1
    struct Case {
        const char* name;
        int failing;  // enumerations of the retry that fail
        bool restored;
    };
    for (const Case c : {Case{"the list comes back", 3, true}, Case{"the list never comes back", 100, false}}) {
        SCOPED_TRACE(c.name);
        restored.clear();
        log.str("");
        // For example, if refreshes is 1 after start, failing_from becomes 3. Enumeration 2, the
        // announcement's own, succeeds; enumerations from 3 on fail.
        failing_from = refreshes + 2;  // the announcement's own enumeration works; the retry's fail
        // The first case fails 3 enumerations and then lists again; the second fails 100, more
        // than the retries can outlast.
        failing_count = c.failing;
        auto mouse = std::make_shared<sim::VirtualMouse>(*hid::find_model(0x1532, JASPER_V2));
        // Armed once, so the first open fails and a retry is required, which is when the failing
        // enumerations begin.
        mouse->arm(sim::Fault::open_fails("Permission denied"));
        bus->plug(mouse);
        if (c.restored) {
            ASSERT_TRUE(serve_until([&] { return restored.size() == 1; }));
            EXPECT_EQ(log.str(), "");
        } else {
            ASSERT_TRUE(serve_until([&] { return !log.str().empty(); }));
            EXPECT_EQ(log.str(), "warning: cannot list the HID devices: enumeration failed (test): a mouse that just "
                                 "appeared is not restored\n");
            const int tries = refreshes;
            serve_a_while();
            EXPECT_EQ(refreshes, tries) << "no more tries after the limit";
            // Counts the failed enumerations from failing_from through the last one. For example,
            // failing_from 3 and tries 6 give 4. This must equal OPEN_RETRY_LIMIT + 1.
            EXPECT_EQ(tries - (failing_from - 1), OPEN_RETRY_LIMIT + 1);
        }
        // Reset before unplugging, so the unplug's enumeration and the next case are not failed.
        failing_count = 0;
        bus->unplug(*mouse);
        serve_a_while();
    }
}

// A source whose descriptor shows the error flag until it is closed: the write end of a pipe
// whose read end is gone.
class StuckErrorSource : public hid::HotplugSource {
public:
    // Once the read end is closed, poll reports an error on the write end until it is closed. If
    // pipe2 fails, fd_ stays -1.
    StuckErrorSource() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            ::close(fds[0]);
            fd_ = fds[1];
        }
    }
    ~StuckErrorSource() override { ::close(fd_); }
    int fd() const override { return fd_; }
    // No events ever arrive, so the error flag is the only thing that wakes the loop.
    std::vector<hid::HotplugEvent> read_events() override { return {}; }

private:
    int fd_ = -1;
};

TEST_F(AgentTest, AnErrorFlagThatDoesNotClearRestsTheAnnouncements) {
    adjust = [](AgentSetup& setup) { setup.hotplug = std::make_unique<StuckErrorSource>(); };
    start();
    const std::size_t before = agent->wakeups();
    // 350 ms of 50 ms pauses is about seven pauses. A limit of 30 allows a few wakes per pause but
    // fails a loop that spins on the flag.
    const auto until = std::chrono::steady_clock::now() + 350ms;
    while (std::chrono::steady_clock::now() < until) agent->step(50ms);
    // At one look per pause the source wakes the loop a handful of times, not thousands.
    EXPECT_LT(agent->wakeups() - before, 30u);
}

TEST_F(AgentTest, TheLowBatteryNoticeClosesWhenTheMouseCharges) {
    test::FakeNotificationServer server(session_bus.address());
    ASSERT_TRUE(server.ready());
    auto beryl = bus->plug(BERYL);
    // 7 %, per the note, is below the critical level, so the notice can later be closed.
    beryl->state().battery_raw = 20;  // 7 %: critical
    start();
    // Waits for the answer, which carries the id that the close must use.
    ASSERT_TRUE(serve_until([&] { return server.answered() == 1; }));
    serve_a_while();  // the id arrives with the answer
    EXPECT_TRUE(server.closed().empty());
    beryl->state().charging = true;
    bus->replug(*beryl);  // read again at once
    ASSERT_TRUE(serve_until([&] { return server.closed().size() == 1; }));
    // 41 is 40 plus the one Notify received when the fake answered.
    EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{41}) << "the id the server gave it";
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(AgentTest, AnAnnouncedChangeIsReadAtOnceAndAFloodOfThemIsOneReading) {
    test::FakeNotificationServer server(session_bus.address());
    ASSERT_TRUE(server.ready());
    const test::ScratchDir changes;
    adjust = [&](AgentSetup& setup) {
        // The test announces from its own process, so the listener is opened with own_too set.
        auto listener = hid::ChangeListener::open(changes.path(), /*own_too=*/true);
        ASSERT_TRUE(listener) << listener.error();
        setup.changes = std::move(*listener);
    };
    auto beryl = bus->plug(BERYL);
    start();
    serve_a_while();
    ASSERT_TRUE(server.received().empty());

    // `orvik demo battery 14`, a thousand times over, from another program: the battery timer is
    // minutes away, yet the reading and its notice come at once, and only one of each.
    beryl->state().battery_raw = 36;
    // Cleared so requests() counts only the readings caused by the flood.
    beryl->clear_log();
    const auto t0 = std::chrono::steady_clock::now();
    // A thousand announcements of the same mouse before the agent is stepped at all.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(hid::announce_change(changes.path(), {0x1532, BERYL}));
    const auto announced = std::chrono::steady_clock::now();
    ASSERT_TRUE(serve_until([&] { return server.received().size() == 1; }));
    const auto noticed = std::chrono::steady_clock::now();
    serve_a_while();
    // The whole flood is taken as one change, giving one reading and one notice.
    EXPECT_EQ(agent->changes_taken(), 1u);
    EXPECT_EQ(beryl->requests().size(), 3u) << "one battery reading for the whole flood";
    EXPECT_EQ(server.received().size(), 1u);
    // Informational only: the timings are printed, not asserted.
    std::printf("[ figures  ] 1000 announcements: %.1f ms to make; then %.1f ms to the notice, %zu reading(s)\n",
                std::chrono::duration<double, std::milli>(announced - t0).count(),
                std::chrono::duration<double, std::milli>(noticed - announced).count(), agent->changes_taken());
}

// Both bus addresses point nowhere, so only the lock file in the runtime folder can keep a second
// agent out.
TEST(AgentInstance, OneAgentPerRuntimeFolderEvenWithoutASessionBus) {
    test::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", test::NO_BUS);
    test::ScopedEnv no_system("DBUS_SYSTEM_BUS_ADDRESS", test::NO_BUS);
    test::ScratchDir runtime;
    auto bus = sim::SimulatedBus::create();
    std::ostringstream log;
    const auto make = [&] {
        AgentSetup setup;
        setup.context = bus->make_context();
        setup.log = &log;
        setup.runtime_dir = runtime.path();
        return Agent::create(std::move(setup));
    };
    auto first = make();
    ASSERT_TRUE(first) << first.error();
    auto second = make();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              fmt::format("another agent is running: {} is locked", (runtime.path() / "orvik-agent.lock").string()));
    // Destroys the first agent; creating a new one then succeeds, so the lock goes with it.
    first->reset();
    EXPECT_TRUE(make()) << "the lock goes with the agent";
}

TEST_F(AgentTest, LosingTheSessionBusEndsTheAgentWithAFailure) {
    // Its own daemon, held in an optional so the test can end it while the agent runs; the
    // ScopedEnv below points the session variable at it.
    std::optional<test::PrivateBus> own_session(std::in_place);
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", own_session->address());
    start();
    ASSERT_NE(agent->session_bus(), nullptr);
    // Ends this daemon only; the system bus from the fixture stays up.
    own_session.reset();  // the daemon ends
    const auto gone = std::chrono::steady_clock::now();
    while (agent->step(20ms) && std::chrono::steady_clock::now() - gone < 5s) {
    }
    EXPECT_FALSE(agent->step(0ms));
    // Unlike SIGTERM, losing the session bus ends the agent with status 1.
    EXPECT_EQ(agent->exit_status(), 1);
    EXPECT_EQ(log.str(), "error: the session bus went away: the agent ends so that it can be started again\n");
}

}  // namespace
}  // namespace orvik::agent
