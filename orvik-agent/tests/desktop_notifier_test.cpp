// Desktop notifications on a private session bus, received by a notification server of the test's
// own: what is sent, which failures are worth a warning, and that a slow server holds nothing up.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "orvik/battery/tracker.hpp"
#include "orvik/battery/watch.hpp"
#include "desktop_notifier.hpp"
#include "fake_notifications.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "agent_fixture.hpp"

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;
using battery::Notification;
using Outcome = std::expected<std::uint32_t, std::string>;

// Serves the notifier's bus through the watch's own waiter until `done` or five seconds passed.
bool serve_until(battery::Notifier& notifier, const std::function<bool()>& done) {
    auto waiter = battery::make_signal_waiter(nullptr, notifier.source());
    if (!waiter) return false;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < give_up)
        (*waiter)->wait_until(std::chrono::steady_clock::now() + 20ms);
    return done();
}

TEST(DesktopNotifier, SendsTheNotificationWithItsUrgencyAndReplacesTheEarlierOne) {
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    test::FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.ready());
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto notifier = make_desktop_notifier();
    std::vector<Outcome> outcomes;
    const auto record = [&](Outcome o) { outcomes.push_back(std::move(o)); };
    notifier->show({"Mouse battery low", "Norvel Beryl (Receiver): 12 % left", "battery-caution", false, 0}, record);
    notifier->settle(5s);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0]) << outcomes[0].error();
    notifier->show({"Mouse battery almost empty", "4 % left", "battery-empty", true, *outcomes[0]}, record);
    notifier->settle(5s);
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[1]) << outcomes[1].error();

    const std::vector<test::Received> got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].app, "orvik");
    EXPECT_EQ(got[0].summary, "Mouse battery low");
    EXPECT_EQ(got[0].body, "Norvel Beryl (Receiver): 12 % left");
    EXPECT_EQ(got[0].icon, "battery-caution");
    EXPECT_EQ(got[0].urgency, 1);
    EXPECT_EQ(got[0].replaces, 0u);
    EXPECT_EQ(got[0].timeout, -1);
    EXPECT_EQ(got[1].urgency, 2);
    EXPECT_EQ(got[1].replaces, *outcomes[0]);
}

TEST(DesktopNotifier, WarnsOnARefusalNoServiceOrNoBus) {
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    struct Case {
        const char* name;
        std::string address;
        const char* refusal;  // the server answers with this error; none: no server at all
        const char* starts;
    };
    const Case cases[] = {
        {"no service owns the name", bus.address(), nullptr, "no notification service answered: "},
        {"an error reply", bus.address(), "org.freedesktop.DBus.Error.AccessDenied",
         "the notification service refused it: refused by the test"},
        {"no bus", test::NO_BUS, nullptr, "no session bus: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::FakeNotificationServer> server;
        if (c.refusal != nullptr) {
            server.emplace(bus.address());
            ASSERT_TRUE(server->ready());
            server->refuse_with(c.refusal);
        }
        test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", c.address);
        auto notifier = make_desktop_notifier();
        std::vector<Outcome> outcomes;
        notifier->show({"s", "b", "", false, 0}, [&](Outcome o) { outcomes.push_back(std::move(o)); });
        notifier->settle(5s);
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_FALSE(outcomes[0]);
        EXPECT_TRUE(outcomes[0].error().starts_with(c.starts)) << outcomes[0].error();
    }
}

// The watch's readings go on while the server sits on its answer; the late answer is no warning,
// and its id is what the next notification replaces.
TEST(DesktopNotifier, ASlowServerHoldsUpNeitherTheReadingsNorTheNextNotification) {
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    test::FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.ready());
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto hid_bus = sim::SimulatedBus::create();
    auto mouse = hid_bus->plug(0x0062);  // Norvel Beryl (Receiver), warning at 15 %
    mouse->state().battery_raw = 36;     // 14 %
    auto context = hid_bus->make_context();
    auto notifier = make_desktop_notifier();
    std::ostringstream out, err;
    battery::Tracker tracker(*context, {.notifier = notifier.get()}, out, err);

    server.hold(true);
    tracker.poll(battery::Tracker::Scope::Everyone);
    ASSERT_TRUE(serve_until(*notifier, [&] { return server.received().size() == 1; }));
    mouse->state().battery_raw = 33;  // 13 %
    tracker.poll(battery::Tracker::Scope::Everyone);
    EXPECT_EQ(out.str(),
              "Norvel Beryl (Receiver): 14 %, not charging\nNorvel Beryl (Receiver): 13 %, not charging\n");
    EXPECT_EQ(server.answered(), 0u) << "the second reading came before the answer";

    server.hold(false);
    notifier->settle(5s);  // until the answer is in
    EXPECT_EQ(server.answered(), 1u);
    mouse->state().battery_raw = 10;                // 4 %: critical
    tracker.poll(battery::Tracker::Scope::Everyone);
    ASSERT_TRUE(serve_until(*notifier, [&] { return server.received().size() == 2; }));
    // The fake numbers an answer 40 + the calls received by then: the held answer went out as 41.
    EXPECT_EQ(server.received()[1].replaces, 41u) << "the critical one replaces the low one";
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace orvik::agent
