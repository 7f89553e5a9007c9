// The demo's round with no mouse, as the README walks it: the command line sets the simulated mouse,
// the window shows it, the command line remembers it, the mouse is unplugged and plugged in again
// (coming back at its defaults), the agent restores it, and the window shows it again. The window is
// the real one in the harness, on the same folder of simulated mice as the programs it runs.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app.hpp"
#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "orvik/sim/state_folder.hpp"
#include "private_bus.hpp"
#include "scratch.hpp"

namespace orvik::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr hid::VidPid GARNET{0x1532, 0x0088};

// This process's environment with `overrides` ("NAME=value") in place of its own values: the
// harness points some variables at nothing while the window runs, the programs get the scratch ones.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view e(*entry);
        const bool overridden = std::ranges::any_of(overrides, [&](const std::string& o) {
            return e.starts_with(std::string_view(o).substr(0, o.find('=') + 1));
        });
        if (!overridden) out.emplace_back(e);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// `orvik ARGS…` in `environment`, standard output into `out`; gives the pid (waited for unless
// `background`).
pid_t orvik(std::vector<std::string> args, const std::vector<std::string>& environment, const fs::path& out,
            bool background = false, int* status = nullptr) {
    args.insert(args.begin(), ORVIK_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, ORVIK_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    if (!background) {
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return pid;
}

std::string read_file(const fs::path& path) {
    std::ostringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

TEST(DemoWalkthrough, CommandLineWindowRememberUnplugPlugAgentRestoreWindow) {
    test::PrivateSessionBus session, system;
    if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const test::ScratchDir scratch_dir;
    const fs::path& scratch = scratch_dir.path();
    // The window finds the simulated mice where the programs keep them.
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.string());
    const std::vector<std::string> environment = environment_with({
        "XDG_RUNTIME_DIR=" + scratch.string(),
        "XDG_CONFIG_HOME=" + (scratch / "config").string(),
        "XDG_STATE_HOME=" + (scratch / "state").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + session.address(),
        "DBUS_SYSTEM_BUS_ADDRESS=" + system.address(),
    });
    const fs::path out = scratch / "out";
    auto run = [&](std::vector<std::string> args) {
        int status = -1;
        orvik(std::move(args), environment, out, false, &status);
        EXPECT_EQ(status, 0) << read_file(out.string() + ".err");
        return read_file(out);
    };

    // 1. The command line sets the simulated mouse.
    run({"--simulate", "set", "dpi", "1600"});

    // 2. The window, as orvik-gui --simulate starts it, shows it.
    auto folder = sim::StateFolder::open(*sim::default_state_folder());
    ASSERT_TRUE(folder) << folder.error();
    const fs::path folder_path = folder->path();
    auto bus = sim::make_demo_bus(std::span(&GARNET, 1), std::make_shared<const sim::StateFolder>(std::move(*folder)));
    testkit::GuiHarness gui;
    ConfiguratorApp& app = gui.start(AppConfig{
        .requested = {},
        .hid_context_factory = testkit::sim_factory(bus),
        .clock = {},
        .hotplug_source = [folder_path] { return sim::watch_state_folder(folder_path); },
        .simulated = true,
    });
    gui.frame();
    EXPECT_TRUE(gui.last().find("Simulated"));
    ASSERT_TRUE(app.device_handle);
    EXPECT_EQ(app.snapshot.dpi_x, 1600);

    // 3. Remembered, and 4. the agent runs.
    run({"--simulate", "remember"});
    const pid_t agent = orvik({"--simulate", "agent", "--no-tray"}, environment, scratch / "agent", true);
    ASSERT_GT(agent, 0);
    // Frames with the clock moving, until `done` or twenty seconds have passed.
    auto frames_until = [&](const std::function<bool()>& done) {
        for (const auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;) {
            gui.clock().advance(100ms);
            gui.frame();
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    // The agent restores at its start (1600 again, nothing changes); it then listens for plugs.
    const std::string agent_log = (scratch / "agent.err").string();
    auto restores = [&] {
        const std::string log = read_file(agent_log);
        std::size_t count = 0;
        for (auto at = log.find(": restored "); at != std::string::npos; at = log.find(": restored ", at + 1)) ++count;
        return count;
    };
    auto wait_for_restores = [&](std::size_t count) {
        for (const auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;) {
            if (restores() >= count) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(wait_for_restores(1)) << read_file(agent_log);

    // 5. Unplugged: the window loses the mouse from the announcement alone.
    run({"demo", "unplug"});
    EXPECT_TRUE(frames_until([&] { return !app.device_handle; }));

    // 6. Plugged in again, at the model's defaults; the agent puts the remembered 1600 back.
    run({"demo", "plug"});
    EXPECT_TRUE(wait_for_restores(2)) << "the plug was announced to the agent: " << read_file(agent_log);
    bool restored = false;
    for (const auto give_up = std::chrono::steady_clock::now() + 20s; !restored && std::chrono::steady_clock::now() < give_up;) {
        restored = run({"--simulate", "info"}).find("DPI           1600\n") != std::string::npos;
        if (!restored) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(restored) << read_file(agent_log);

    // 7. The window is back on the mouse and, reading it again, shows the restored setting.
    EXPECT_TRUE(frames_until([&] { return app.device_handle.has_value(); }));
    gui.click("Reconnect");
    EXPECT_EQ(app.snapshot.dpi_x, 1600);

    ::kill(agent, SIGTERM);
    int status = 0;
    ::waitpid(agent, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(agent_log);
}

}  // namespace
}  // namespace orvik::gui
