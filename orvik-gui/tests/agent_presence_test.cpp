// Whether the agent runs: asked on a private session bus, where the test owns the agent's name or not.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent_presence.hpp"
#include "private_bus.hpp"
#include "session_bus_address.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;

// Polls as the frames would, until the answer is in.
std::optional<bool> answer_of(AgentPresence& presence) {
    presence.ask();
    for (int i = 0; i < 500 && presence.asking(); ++i) {
        presence.poll();
        if (presence.asking()) std::this_thread::sleep_for(10ms);
    }
    return presence.running();
}

TEST(AgentPresence, FollowsTheOwnerOfTheAgentsName) {
    orvik::test::PrivateSessionBus daemon;
    if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    testkit::SessionBusAddress address(daemon.address());

    AgentPresence presence;
    EXPECT_FALSE(presence.running()) << "nothing known before the first question";
    EXPECT_EQ(answer_of(presence), false);

    orvik::test::Bus agent = orvik::test::connect(daemon.address());
    ASSERT_TRUE(agent);
    ASSERT_GE(sd_bus_request_name(agent.get(), AGENT_BUS_NAME, 0), 0);
    EXPECT_EQ(answer_of(presence), true);

    agent.reset();  // the agent ends
    EXPECT_EQ(answer_of(presence), false);
}

TEST(AgentPresence, WithoutASessionBusItCannotTell) {
    testkit::SessionBusAddress address("unix:path=/nonexistent/orvik-test-bus");
    AgentPresence presence;
    presence.ask();
    EXPECT_FALSE(presence.asking());
    EXPECT_EQ(presence.running(), std::nullopt);
    EXPECT_TRUE(presence.cannot_tell());
}

}  // namespace
}  // namespace orvik::gui
