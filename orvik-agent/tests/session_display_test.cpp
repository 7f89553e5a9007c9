// The display that the session gets after the agent started, and one that comes back after its X
// server went: found through the user's service manager (a fake of it on a private session bus)
// and the follower's timer, with displays that the test makes answer or not.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "agent_fixture.hpp"
#include "fake_focus_source.hpp"
#include "fake_service_manager.hpp"
#include "focus/follower.hpp"
#include "focus/session_display.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::agent::focus {
namespace {

using namespace std::chrono_literals;

constexpr hid::VidPid BERYL{0x1532, 0x0062};

class SessionDisplayTest : public ::testing::Test {
protected:
    test::PrivateBus session_bus;
    std::optional<test::ScopedEnv> system_address, session_address, display_env, xauthority_env;
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> beryl = bus->plug(BERYL.product_id);
    std::ostringstream log;
    std::vector<std::string> sent;
    std::optional<test::FakeServiceManager> manager;
    std::set<std::string> servers;   // the displays where an X server answers
    std::vector<std::string> tried;  // the displays the agent tried, in order
    test::FakeFocusSource* source = nullptr;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<FocusFollower> follower;

    void SetUp() override {
        if (session_bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", test::NO_BUS);
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address());
        display_env.emplace("DISPLAY", std::nullopt);
        xauthority_env.emplace("XAUTHORITY", std::nullopt);
        manager.emplace(session_bus.address(), "enabled", "active");
        ASSERT_TRUE(manager->ready());
    }

    std::string mouse(const std::string& what) const { return std::string(beryl->model().name) + " " + what; }

    void start(std::optional<std::string> own_display, std::chrono::milliseconds retry_interval) {
        AgentSetup setup;
        setup.context = bus->make_context();
        setup.has_remembered = [](const hid::DeviceModel&) { return true; };
        setup.log = &log;
        auto made = Agent::create(std::move(setup));
        ASSERT_TRUE(made) << made.error();
        agent = std::move(*made);
        agent->start();  // the mice are known before the display
        auto display = std::make_shared<SessionDisplay>(
            agent->session_bus(), std::move(own_display),
            [this](const std::string& name) -> std::expected<std::unique_ptr<FocusSource>, std::string> {
                tried.push_back(name);
                if (!servers.contains(name)) return std::unexpected("cannot connect to the X display " + name);
                auto opened = std::make_unique<test::FakeFocusSource>();
                opened->initial = {FocusUpdate::Kind::Moved, FrontApp{"game", "game"}, {}};
                source = opened.get();
                return opened;
            });
        auto started = FocusFollower::start(
            *agent, FollowerSetup{
                        .source = display->open(),
                        .display = display,
                        .display_retry_interval = retry_interval,
                        .links = [] { return std::vector<AppLink>{{BERYL, "aim", "game"}}; },
                        .send_profile =
                            [this](const hid::Device&, const std::string& profile) {
                                sent.push_back(mouse(profile));
                                return ProfileSent{ProfileSent::Result::Sent, "DPI set to 1600"};
                            },
                        .restore = [this](const hid::Device&, std::ostream&) { sent.push_back(mouse("remembered")); },
                        .log = &log,
                    });
        ASSERT_TRUE(started) << started.error();
        follower = std::move(*started);
    }

    bool serve_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 3s;
        while (!done() && std::chrono::steady_clock::now() < give_up) agent->step(20ms);
        return done();
    }
    void serve_a_while() {
        const auto until = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < until) agent->step(20ms);
    }
};

TEST_F(SessionDisplayTest, ADesktopThatStartsAfterTheAgentIsFoundWhenItsTargetIsReached) {
    // Started at log-in: no display of its own, none in the manager's environment yet; the timer
    // is far off, so only the manager's signal can bring the display.
    start(std::nullopt, 1h);
    ASSERT_TRUE(serve_until([&] { return manager->subscribers() == 1; })) << "it listens while it waits";
    EXPECT_EQ(follower->unknown(), "no X display (DISPLAY is not set)");
    EXPECT_TRUE(sent.empty());

    servers.insert(":5");
    manager->set_environment({"PATH=/usr/bin", "DISPLAY=:5", "XAUTHORITY=/run/user/1000/xauth"});
    manager->job_removed("pipewire.service");  // another unit's job: not a reason to ask
    serve_a_while();
    EXPECT_TRUE(sent.empty());
    manager->job_removed("graphical-session.target");
    ASSERT_TRUE(serve_until([&] { return !sent.empty(); })) << log.str();
    EXPECT_EQ(sent, std::vector<std::string>{mouse("aim")});
    EXPECT_EQ(tried.back(), ":5");
    EXPECT_EQ(follower->unknown(), std::nullopt);
    EXPECT_STREQ(std::getenv("DISPLAY"), ":5") << "what the agent starts finds the display too";
    EXPECT_STREQ(std::getenv("XAUTHORITY"), "/run/user/1000/xauth");
    EXPECT_NE(log.str().find("following the application in front on the display\n"), std::string::npos) << log.str();
    EXPECT_TRUE(serve_until([&] { return manager->subscribers() == 0; })) << "no signals once it follows";
}

TEST_F(SessionDisplayTest, AnXServerThatComesBackIsFollowedAgainAndTheTimerRunsOnlyWhileNoneAnswers) {
    servers.insert(":3");
    start(":3", 50ms);
    ASSERT_TRUE(serve_until([&] { return sent.size() == 1; }));
    const auto lose_display = [&] {
        servers.clear();
        source->push({FocusUpdate::Kind::Lost, std::nullopt, "the X display closed (the connection failed or closed)"});
    };

    // The X server goes: the remembered settings come back, and the display is tried on the timer.
    lose_display();
    ASSERT_TRUE(serve_until([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent.back(), mouse("remembered"));
    const std::size_t tries = tried.size();
    serve_a_while();
    EXPECT_GT(tried.size(), tries + 1) << "tried again on the timer";
    EXPECT_EQ(follower->unknown(), "cannot connect to the X display :3");

    // A new X server on the same display.
    servers.insert(":3");
    ASSERT_TRUE(serve_until([&] { return sent.size() == 3; })) << log.str();
    EXPECT_EQ(sent.back(), mouse("aim"));
    const std::size_t while_working = tried.size();
    serve_a_while();
    EXPECT_EQ(tried.size(), while_working) << "no timer while the display answers";

    // Gone again, and the next desktop on another display puts only its environment in the manager
    // (no graphical session target): found on the timer.
    lose_display();
    ASSERT_TRUE(serve_until([&] { return sent.size() == 4; }));
    servers.insert(":9");
    manager->set_environment({"DISPLAY=:9"});
    ASSERT_TRUE(serve_until([&] { return sent.size() == 5; })) << log.str();
    EXPECT_EQ(tried.back(), ":9");
    const std::string said = log.str();
    const auto times = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(times("warning: the X display closed"), 2u) << "each loss said once:\n" << said;
    EXPECT_EQ(times("following the application in front"), 2u) << said;
    EXPECT_EQ(times("cannot connect"), 0u) << "the tries are not logged:\n" << said;
}

}  // namespace
}  // namespace orvik::agent::focus
