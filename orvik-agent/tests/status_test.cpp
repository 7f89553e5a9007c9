// `orvik agent status` asks the session bus who owns the agent's name and the user service manager
// about the unit, on a private bus with a fake manager of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "agent_fixture.hpp"
#include "fake_service_manager.hpp"
#include "orvik/settings/state.hpp"
#include "status.hpp"
#include "stop.hpp"

namespace orvik::agent {
namespace {

// Each test gets its own session bus and a home whose config and state folders are named through
// XDG variables. Without dbus-daemon every test here is skipped.
class AgentStatus : public ::testing::Test {
protected:
    test::PrivateBus session;
    test::ScratchDir home;
    std::optional<test::ScopedEnv> address, config, state;

    void SetUp() override {
        if (session.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        address.emplace("DBUS_SESSION_BUS_ADDRESS", session.address());
        config.emplace("XDG_CONFIG_HOME", (home.path() / "config").string());
        state.emplace("XDG_STATE_HOME", (home.path() / "state").string());
    }
    // Runs print_status in this process and returns what it printed, checking that it returned 0
    // and wrote nothing to err.
    std::string status() {
        std::ostringstream out, err;
        EXPECT_EQ(print_status(out, err), 0);
        EXPECT_EQ(err.str(), "");
        return out.str();
    }
};

TEST_F(AgentStatus, SaysWhoOwnsTheAgentsNameAndWhatTheServiceManagerKnows) {
    struct Case {
        const char* name;
        bool agent_running;
        // nullopt means no manager on the bus. An empty unit file state stands for a unit that is
        // not installed, as the last case's expected text shows.
        std::optional<std::pair<const char*, const char*>> manager;  // unit file state, active state
        std::string expected;
    };
    // In the running cases the test process itself owns the name, so status must report this pid.
    const std::string pid = std::to_string(::getpid());
    const Case cases[] = {
        {"an agent started by hand, no service manager", true, std::nullopt,
         "agent: running as process " + pid + " (it owns org.orvik.Agent on the session bus)\n"
         "application in front: not followed by this agent\n"
         "service manager: no user service manager runs in this session\n"},
        {"the unit enabled and running", true, std::pair{"enabled", "active"},
         "agent: running as process " + pid + " (it owns org.orvik.Agent on the session bus)\n"
         "application in front: not followed by this agent\n"
         "service manager: orvik-agent.service is running\n"
         "at log-in: started (orvik-agent.service is enabled)\n"},
        {"the unit installed, never started", false, std::pair{"disabled", "inactive"},
         "agent: not running\n"
         "service manager: orvik-agent.service is not running\n"
         "at log-in: not started; `orvik agent enable` starts it now and at every log-in\n"},
        {"no unit installed", false, std::pair{"", "inactive"},
         "agent: not running\n"
         "service manager: orvik-agent.service is not installed; `orvik agent enable` sets the agent up\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An agent that answers on the bus but follows no focus (no display).
        orvik::test::Bus agent;
        // Serves the connection from another thread, so print_status, called on this thread, gets
        // answers from the name's owner.
        std::optional<orvik::test::ServeInThread> answering;
        if (c.agent_running) {
            agent = orvik::test::connect(session.address());
            ASSERT_GE(sd_bus_request_name(agent.get(), "org.orvik.Agent", 0), 0);
            answering.emplace(agent.get());
        }
        // Declared inside the loop, the agent connection and the fake manager end with each case,
        // so the next case starts from an empty bus.
        std::optional<test::FakeServiceManager> manager;
        if (c.manager) {
            manager.emplace(session.address(), c.manager->first, c.manager->second);
            ASSERT_TRUE(manager->ready());
        }
        // No remembered files and no restore note exist under the scratch home, so every case ends
        // with the same two lines.
        EXPECT_EQ(status(), c.expected + "remembered: nothing; `orvik remember` keeps a mouse's settings\n"
                                         "last restore: none yet\n");
    }
}

TEST_F(AgentStatus, ListsEveryRememberedModelAndTheLastRestore) {
    const std::filesystem::path folder = home.path() / "config" / "orvik" / "remembered";
    std::filesystem::create_directories(folder);
    // One valid settings file and one damaged file. The damaged one is still listed under the
    // model its file name gives (1532-0062), with a note that it cannot be restored.
    std::ofstream(folder / "1532-0084.json") << "{\"format\": \"orvik-settings\", \"version\": 1, \"device\": "
                                                 "{\"vid_pid\": \"1532:0084\"}, \"settings\": {}}\n";
    std::ofstream(folder / "1532-0062.json") << "not json";
    const std::string line = "Norvel Jasper V2: restored 1532-0084.json: nothing to send";
    // The note goes under the folder XDG_STATE_HOME points at, joined with orvik, which is where
    // the status output reads the last restore.
    ASSERT_TRUE(settings::note_last_restore(home.path() / "state" / "orvik", {std::chrono::system_clock::now(), line}));
    const std::string out = status();
    EXPECT_NE(out.find("remembered: Norvel Beryl (Receiver) (1532:0062), stored "), std::string::npos) << out;
    EXPECT_NE(out.find("remembered: Norvel Jasper V2 (1532:0084), stored "), std::string::npos) << out;
    EXPECT_NE(out.find("; cannot be restored: "), std::string::npos) << "the damaged file says so: " << out;
    EXPECT_NE(out.find(": " + line + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("remembered: nothing"), std::string::npos) << out;
}

TEST_F(AgentStatus, AgentStopGoesThroughTheUnitWhereTheManagerRunsIt) {
    // The manager reports the unit as running, so stop_agent asks it to stop orvik-agent.service;
    // stopped() records the unit and the mode replace.
    test::FakeServiceManager manager(session.address(), "enabled", "active", true);
    ASSERT_TRUE(manager.ready());
    std::ostringstream out, err;
    EXPECT_EQ(stop_agent(out, err), 0) << err.str();
    EXPECT_EQ(manager.stopped(), std::vector<std::string>{"orvik-agent.service replace"});
    EXPECT_EQ(out.str(),
              "The agent is stopped (orvik-agent.service is stopped; while it is enabled it starts again at the next "
              "log-in, and `orvik agent disable` ends that).\n");
    EXPECT_EQ(err.str(), "");
}

// After `enable` wrote an autostart entry (no user service manager), status names it.
TEST_F(AgentStatus, NamesTheAutostartEntryThatStartsTheAgent) {
    const std::filesystem::path entry = home.path() / "config/autostart/orvik-agent.desktop";
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\n";
    // The same entry is named whether or not a manager runs. With a manager, the unit reads as not
    // installed because its unit file state is empty.
    for (const bool manager_runs : {false, true}) {
        SCOPED_TRACE(manager_runs);
        std::optional<test::FakeServiceManager> manager;
        if (manager_runs) manager.emplace(session.address(), "", "inactive");
        const std::string expected =
            std::string(manager_runs ? "service manager: orvik-agent.service is not installed\n"
                                     : "service manager: no user service manager runs in this session\n") +
            "at log-in: started by the autostart entry " + entry.string() + "\n";
        // Uses find, not equality, because other lines, such as the agent and remembered lines,
        // surround the expected ones.
        EXPECT_NE(status().find(expected), std::string::npos) << status();
    }
}

}  // namespace
}  // namespace orvik::agent
