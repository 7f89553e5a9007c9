// The programs as they run: `orvik` hands `agent` over to orvik-agent, which then owns its name on
// the session bus and ends cleanly on SIGTERM; without orvik-agent beside it, `orvik` says so.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include "agent_fixture.hpp"

// Each child gets environ, so the ScopedEnv settings made in a test reach the programs it starts.
extern char** environ;

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;

// Reads the whole file into a string. A file that does not exist yet reads as empty, so the
// polling loops below can call it before the child has written anything.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts `program args...` with standard error going to `err` (and standard output to `out`).
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& err,
            const std::filesystem::path& out = "/dev/null") {
    // argv[0] is always "orvik", whichever program is started; the arguments follow in order,
    // ending with the null that posix_spawn needs.
    std::vector<const char*> argv{"orvik"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both outputs are truncated on open, so read_file sees only the latest run's text even when
    // runs share one file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn takes program as a path and does not search PATH, so the build's binary paths
    // are used as given; a failed start returns -1, which the callers' ASSERT_GT(pid, 0) stops on.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Gives the exit code as a shell does: a normal exit returns its status, a death by signal
    // returns 128 plus the signal. A process killed outright by SIGTERM (15) gives 143, while an
    // agent that handles SIGTERM and returns 0 gives 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Asks the bus daemon at address whether name has an owner, on a fresh connection for each call. A
// bus that cannot be reached or a call that fails leaves owned at 0 and answers false.
bool name_has_owner(const std::string& address, const char* name) {
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address.c_str());
    // As a bus client the connection sends Hello on start, which the daemon needs before it
    // answers method calls.
    sd_bus_set_bus_client(bus, 1);
    int owned = 0;
    if (sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name) >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

TEST(AgentProcess, OrvikHandsOverAndTheAgentOwnsItsNameUntilSigterm) {
    // The system bus is a private daemon too, so the agent never reaches the machine's own.
    test::PrivateBus session, system;
    if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    test::ScopedEnv session_address("DBUS_SESSION_BUS_ADDRESS", session.address());
    test::ScopedEnv system_address("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    test::ScratchDir scratch;
    // State, config and runtime folders all point into the scratch folder, so the agent reads and
    // writes nothing of the user's.
    test::ScopedEnv state("XDG_STATE_HOME", scratch.path().string());
    test::ScopedEnv config("XDG_CONFIG_HOME", scratch.path().string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path().string());

    const std::filesystem::path err = scratch.path() / "err";
    // The first line says the mice are simulated. With no panel on the bus the icon says so once;
    // --no-tray asks for none.
    const std::string simulated = "the mice are simulated (1532:0088): no real mouse is touched\n";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"--simulate", "agent"},
         simulated +
             "warning: no StatusNotifierWatcher on the session bus: no tray icon until a panel with a tray starts\n"},
        {{"--simulate", "agent", "--no-tray"}, simulated},
    };
    // Each run starts a new agent on the same buses and writes to the same err file, which spawn
    // truncates.
    for (const auto& [args, expected_err] : runs) {
        const pid_t pid = spawn(ORVIK_BINARY, args, err);
        ASSERT_GT(pid, 0);
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        // The name is taken first; the icon's line follows once the tray has looked for a panel.
        const auto ready = [&] {
            // Ready only when the name is owned and err holds exactly the expected text, so a
            // warning still to come keeps the loop polling. After 20 seconds the checks below
            // report whatever state was reached.
            return name_has_owner(session.address(), "org.orvik.Agent") && read_file(err) == expected_err;
        };
        while (!ready() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(name_has_owner(session.address(), "org.orvik.Agent"));
        ::kill(pid, SIGTERM);
        // 0 here rather than 143 means the process caught SIGTERM and exited by itself, after
        // which its name is gone.
        EXPECT_EQ(wait_for_exit(pid), 0);
        EXPECT_EQ(read_file(err), expected_err);
        EXPECT_FALSE(name_has_owner(session.address(), "org.orvik.Agent"));
    }
}

TEST(AgentProcess, AgentStopEndsTheAgentThatOwnsTheName) {
    test::PrivateBus session, system;
    if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    test::ScopedEnv session_address("DBUS_SESSION_BUS_ADDRESS", session.address());
    test::ScopedEnv system_address("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    test::ScratchDir scratch;
    test::ScopedEnv state("XDG_STATE_HOME", scratch.path().string());
    test::ScopedEnv config("XDG_CONFIG_HOME", scratch.path().string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path().string());
    const std::filesystem::path err = scratch.path() / "err", out = scratch.path() / "out";

    // The agent's own output goes to a separate file, so err and out hold only what `agent stop`
    // prints.
    const pid_t agent = spawn(ORVIK_BINARY, {"--simulate", "agent", "--no-tray"}, scratch.path() / "agent-err");
    ASSERT_GT(agent, 0);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!name_has_owner(session.address(), "org.orvik.Agent") && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(name_has_owner(session.address(), "org.orvik.Agent"));

    // No user service manager on this bus: the process that owns the name is asked to end.
    EXPECT_EQ(wait_for_exit(spawn(ORVIK_BINARY, {"agent", "stop"}, err, out)), 0) << read_file(err);
    // The expected pid is the one spawn returned for orvik, so after the handover the name's owner
    // is that same process.
    EXPECT_EQ(read_file(out), "The agent (process " + std::to_string(agent) + ") is stopped.\n");
    EXPECT_EQ(read_file(err), "");
    EXPECT_EQ(wait_for_exit(agent), 0) << "a clean end, as on SIGTERM";
    EXPECT_FALSE(name_has_owner(session.address(), "org.orvik.Agent"));

    // A second stop finds no owner on the bus and still exits with 0.
    EXPECT_EQ(wait_for_exit(spawn(ORVIK_BINARY, {"agent", "stop"}, err, out)), 0);
    EXPECT_EQ(read_file(out), "The agent is not running: nothing to stop.\n");
}

TEST(AgentProcess, TheAgentProgramTakesOnlyWhatOrvikHandsOver) {
    test::ScratchDir scratch;
    const std::filesystem::path err = scratch.path() / "err";
    const std::string usage =
        "Usage: orvik-agent [OPTIONS] agent [--no-tray] | agent status | agent stop | battery --notify [OPTIONS]\n";
    const std::string only_this =
        "orvik-agent runs only the agent (`agent`, `agent status`, `agent stop`) and battery notifications "
        "(`battery --notify`); `orvik` does the rest\n";
    // Each case holds the arguments, the first line expected on standard error, and whether the
    // line that sends users to `orvik` follows it.
    struct Case {
        std::vector<std::string> args;
        std::string first_line;  // of the error
        bool says_what_it_is_for;
    };
    const Case cases[] = {
        {{"--simulate", "set", "dpi", "1600"}, "error: unknown subcommand 'set'\n", true},
        {{"--simulate"}, "error: A subcommand is required\n", true},
        {{"--simulate", "battery"}, "error: battery runs here only with --notify\n", true},
        {{"--simulate=1532:9999", "agent"}, "error: invalid --simulate: 1532:9999 is not a supported model\n", false},
        {{"--simulate", "battery", "--notify", "--watch=3"},
         "error: invalid --watch: 3 seconds is too often; at least 10\n", false},
        {{"-d", "1532:0084", "agent"}, "error: --device does not apply to orvik-agent agent\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const pid_t pid = spawn(ORVIK_AGENT_BINARY, c.args, err);
        ASSERT_GT(pid, 0);
        // Every rejected invocation exits with 2. Err is the first line, then only_this when the
        // case asks for it, then the usage line. For example, {"--simulate"} gives "error: A
        // subcommand is required", then only_this, then usage.
        EXPECT_EQ(wait_for_exit(pid), 2);
        EXPECT_EQ(read_file(err), c.first_line + (c.says_what_it_is_for ? only_this : "") + usage);
    }
}

TEST(AgentProcess, WithoutTheAgentProgramOrvikSaysSo) {
    test::ScratchDir scratch;
    const std::filesystem::path alone = scratch.path() / "orvik";
    // The copy sits alone in the scratch folder, so there is no orvik-agent beside it.
    std::filesystem::copy_file(ORVIK_BINARY, alone);
    const std::filesystem::path err = scratch.path() / "err";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--simulate", "agent"}, {"--simulate", "battery", "--notify"}}) {
        const pid_t pid = spawn(alone.string(), args, err);
        ASSERT_GT(pid, 0);
        // Exit 1, not the usage code 2: the arguments are valid, but the program is missing.
        EXPECT_EQ(wait_for_exit(pid), 1);
        // ORVIK_AGENT_FROM_BINDIR is resolved against the copy's folder and normalized, giving the
        // second path that the message must name.
        const std::filesystem::path installed = (scratch.path() / ORVIK_AGENT_FROM_BINDIR).lexically_normal();
        EXPECT_EQ(read_file(err), "error: the orvik-agent program is missing: it is neither beside " + alone.string() +
                                      " nor at " + installed.string() + "\n");
    }
}

}  // namespace
}  // namespace orvik::agent
