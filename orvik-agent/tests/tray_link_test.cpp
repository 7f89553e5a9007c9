// The icon fed by a running agent: opening the menu reads a mouse's stage table afresh, after the
// panel has its answer, and a change shows as a property update of the menu.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <memory>
#include <sstream>
#include <string>

#include <systemd/sd-bus.h>

#include "agent/agent.hpp"
#include "agent/tray_link.hpp"
#include "agent_fixture.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "private_bus.hpp"

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t BERYL = 0x0062;  // three stages, the second active

class TrayLinkTest : public ::testing::Test {
protected:
    test::PrivateBus system_bus, session_bus;
    std::optional<test::ScopedEnv> system_address, session_address;
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::ostringstream log;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<TrayLink> link;
    orvik::test::Bus panel;
    std::string item;  // the icon's bus name
    std::size_t menu_updates = 0;

    void SetUp() override {
        if (system_bus.address().empty() || session_bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address());
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address());
    }

    void start() {
        AgentSetup setup;
        setup.context = bus->make_context();
        setup.log = &log;
        auto made = Agent::create(std::move(setup));
        ASSERT_TRUE(made) << made.error();
        agent = std::move(*made);
        agent->start();
        link = TrayLink::start(*agent, log);
        ASSERT_TRUE(link);
        panel = orvik::test::connect(session_bus.address());
        ASSERT_TRUE(panel);
        char** names = nullptr;
        ASSERT_GE(sd_bus_list_names(panel.get(), &names, nullptr), 0);
        for (char** name = names; *name != nullptr; ++name) {
            if (std::string_view(*name).starts_with("org.kde.StatusNotifierItem-")) item = *name;
            std::free(*name);
        }
        std::free(names);
        ASSERT_FALSE(item.empty());
        ASSERT_GE(sd_bus_match_signal(panel.get(), nullptr, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                      "ItemsPropertiesUpdated", on_menu_update, this),
                  0);
    }

    // AboutToShow on the whole menu, served by the agent's loop; gives the answer's needUpdate.
    int about_to_show() {
        int answer = -1;
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(panel.get(), &call, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                       "AboutToShow");
        sd_bus_message_append(call, "i", 0);
        sd_bus_call_async(panel.get(), nullptr, call, on_answer, &answer, 0);
        sd_bus_message_unref(call);
        serve_until([&] { return answer >= 0; });
        return answer;
    }

    bool serve_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            agent->step(10ms);
            while (sd_bus_process(panel.get(), nullptr) > 0) {
            }
        }
        return done();
    }
    void serve_for(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        serve_until([&] { return std::chrono::steady_clock::now() >= until; });
    }

private:
    static int on_answer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        int value = 0;
        *static_cast<int*>(userdata) = sd_bus_message_read(reply, "b", &value) >= 0 ? value : 2;
        return 0;
    }
    static int on_menu_update(sd_bus_message*, void* userdata, sd_bus_error*) {
        ++static_cast<TrayLinkTest*>(userdata)->menu_updates;
        return 0;
    }
};

TEST_F(TrayLinkTest, OpeningTheMenuReadsTheStagesAgainAndShowsAChangeMadeOnTheMouse) {
    auto beryl = bus->plug(BERYL);
    start();
    // Past the gap since the tables were read at the start.
    serve_for(STAGE_REREAD_GAP + 100ms);
    const std::size_t opened_at_start = bus->open_count();

    // The mouse's own button moved the stage: the next opening of the menu shows it.
    beryl->state().active_stage = 3;
    EXPECT_EQ(about_to_show(), 0) << "answered at once, the read follows";
    EXPECT_TRUE(serve_until([&] { return menu_updates == 1; }));
    EXPECT_EQ(bus->open_count(), opened_at_start + 1);

    // Opened again at once: nothing is read; nothing changed, so nothing is sent.
    EXPECT_EQ(about_to_show(), 0);
    serve_for(200ms);
    EXPECT_EQ(bus->open_count(), opened_at_start + 1);
    EXPECT_EQ(menu_updates, 1u);
}

TEST(TrayLinkWindow, AWindowStartedForTheSimulatedBusGetsTheSameModels) {
    EXPECT_EQ(TrayLink::window_command({}).size(), 1u);
    const std::vector<std::string> command = TrayLink::window_command({{0x1532, 0x0088}, {0x1532, 0x0084}});
    ASSERT_EQ(command.size(), 2u);
    EXPECT_TRUE(command[0].ends_with("orvik-gui")) << command[0];
    EXPECT_EQ(command[1], "--simulate=1532:0088,1532:0084");
}

}  // namespace
}  // namespace orvik::agent
