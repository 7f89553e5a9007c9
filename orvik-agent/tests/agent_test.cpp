// The agent's triggers, driven one wake at a time: a simulated bus with announcements, a private
// system bus where a fake logind announces a resume, and a private session bus.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include "agent/agent.hpp"
#include "fake_notifications.hpp"
#include "orvik/sim/announcements.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "agent_fixture.hpp"

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t BERYL = 0x0062;      // battery, warning at 15 %
constexpr std::uint16_t JASPER_V2 = 0x0084;  // no battery

// Emits logind's PrepareForSleep on the system bus, owning logind's name as the real one does.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ready_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    ~FakeLogind() { sd_bus_flush_close_unref(bus_); }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;
    bool ready() const { return ready_; }
    void prepare_for_sleep(bool going_to_sleep) {
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           static_cast<int>(going_to_sleep));
        sd_bus_flush(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

class AgentTest : public ::testing::Test {
protected:
    test::PrivateBus system_bus;
    test::PrivateBus session_bus;
    std::optional<test::ScopedEnv> system_address, session_address;
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::AnnouncementChannel> channel = sim::AnnouncementChannel::create();
    std::ostringstream log;
    std::vector<std::string> restored;  // "<model> <path>" per restore
    std::unique_ptr<Agent> agent;

    void SetUp() override {
        if (system_bus.address().empty() || session_bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address());
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address());
        bus->announce_to(channel);
    }

    // Starts the agent on the bus as it is now.
    void start() {
        AgentSetup setup;
        setup.context = bus->make_context();
        setup.hotplug = channel->source();
        setup.restore = [this](const hid::Device& device, std::ostream&) {
            restored.push_back(std::string(device.model().name) + " " + device.path);
        };
        setup.log = &log;
        setup.retry_delay = 50ms;
        auto made = Agent::create(std::move(setup));
        ASSERT_TRUE(made) << made.error();
        agent = std::move(*made);
        agent->start();
    }

    // Serves the agent's wakes until `done` holds (true) or two seconds passed (false).
    bool serve_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < give_up) agent->step(20ms);
        return done();
    }
    // Serves whatever is ready for a moment, for checks that nothing more happens.
    void serve_a_while() {
        const auto until = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < until) agent->step(20ms);
    }
    static std::string entry(const sim::VirtualMouse& mouse) { return std::string(mouse.model().name) + " " + mouse.paths().at(0); }
};

TEST_F(AgentTest, RestoresEveryPresentMouseAtStartAndEachAppearanceOnce) {
    auto beryl = bus->plug(BERYL);
    auto jasper = bus->plug(JASPER_V2);
    start();
    EXPECT_EQ(restored, (std::vector<std::string>{entry(*beryl), entry(*jasper)})) << "at start, catalog order";
    EXPECT_EQ(agent->present_mice().size(), 2u);

    restored.clear();
    bus->replug(*jasper);  // announced: removed, then added with a new node
    ASSERT_TRUE(serve_until([&] { return restored.size() == 1; }));
    EXPECT_EQ(restored[0], entry(*jasper));

    // Announcements of other devices, and of the same mice again, restore nothing more.
    for (int i = 0; i < 20; ++i)
        channel->announce({.action = hid::HotplugAction::Add, .path = "/dev/hidraw-other", .vendor_id = 0x046d});
    channel->announce({.action = hid::HotplugAction::Add, .path = jasper->paths()[0], .vendor_id = 0x1532,
                       .product_id = JASPER_V2});
    serve_a_while();
    EXPECT_EQ(restored.size(), 1u);

    // A resume restores every present mouse once more; going to sleep does nothing.
    FakeLogind logind(system_bus.address());
    ASSERT_TRUE(logind.ready());
    restored.clear();
    logind.prepare_for_sleep(true);
    serve_a_while();
    EXPECT_TRUE(restored.empty());
    logind.prepare_for_sleep(false);
    ASSERT_TRUE(serve_until([&] { return restored.size() == 2; }));
    EXPECT_EQ(restored, (std::vector<std::string>{entry(*beryl), entry(*jasper)}));
    serve_a_while();
    EXPECT_EQ(restored.size(), 2u);
    EXPECT_EQ(bus->open_handle_count(), 0u) << "no mouse is kept open between actions";
}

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
        for (const std::string& path : bus->open_log()) opens += path == mouse->paths()[0] ? 1 : 0;
        EXPECT_EQ(opens, 2u) << "the first try and one retry, no more";
        bus->unplug(*mouse);
        serve_a_while();
    }
}

TEST_F(AgentTest, BatteryTimerOnlyWhileABatteryMouseIsPresent) {
    auto jasper = bus->plug(JASPER_V2);
    start();
    EXPECT_FALSE(agent->battery_timer_armed());
    auto beryl = bus->plug(BERYL);
    ASSERT_TRUE(serve_until([&] { return restored.size() == 2; }));
    EXPECT_TRUE(agent->battery_timer_armed());
    EXPECT_EQ(beryl->requests().size(), 3u) << "its battery was read at once: the three battery exchanges";
    EXPECT_TRUE(jasper->requests().empty()) << "the restore itself is the test's: nothing else was sent";
    bus->unplug(*beryl);
    ASSERT_TRUE(serve_until([&] { return !agent->battery_timer_armed(); }));
}

TEST_F(AgentTest, LowBatteryNotificationsGoToTheSessionBus) {
    test::FakeNotificationServer server(session_bus.address());
    ASSERT_TRUE(server.ready());
    auto beryl = bus->plug(BERYL);
    beryl->state().battery_raw = 36;  // 14 %
    start();
    ASSERT_TRUE(serve_until([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received()[0].body,
              "Norvel Beryl (Receiver): 14 % left (warning at 15 %). Connect it to charge.");
    bus->replug(*beryl);  // read at once again, still low: the same crossing, no second notification
    ASSERT_TRUE(serve_until([&] { return restored.size() == 2; }));
    serve_a_while();
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(log.str(), "");
}

TEST_F(AgentTest, OneAgentPerSession) {
    start();
    AgentSetup second;
    second.context = bus->make_context();
    second.log = &log;
    auto made = Agent::create(std::move(second));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "another agent is running: org.orvik.Agent is taken on the session bus");
}

}  // namespace
}  // namespace orvik::agent
