// "Open Orvik" on a private session bus: a running window is asked to come forward; without one,
// the program starts, once even for a quick second click.

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>

#include <systemd/sd-event.h>
#include <unistd.h>

#include "private_bus.hpp"
#include "window_opener.hpp"

namespace orvik::tray {
namespace {

using orvik::test::Bus;

// The window's side: owns its name and counts the Activate calls.
class FakeWindow {
public:
    // Serves Activate on the application interface at the window's object path and owns the
    // window's bus name. This is what the opener looks for before starting anything. `ready`
    // requires both steps to succeed.
    explicit FakeWindow(const std::string& address) : bus(orvik::test::connect(address)) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Activate", "a{sv}", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        ready = bus && sd_bus_add_object_vtable(bus.get(), nullptr, WINDOW_OBJECT_PATH, "org.freedesktop.Application",
                                                vtable, this) >= 0 &&
                sd_bus_request_name(bus.get(), WINDOW_BUS_NAME, 0) >= 0;
    }
    Bus bus;
    bool ready = false;
    int activations = 0;

private:
    // Counts each call and answers with an empty reply, so the caller sees success.
    static int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        ++static_cast<FakeWindow*>(userdata)->activations;
        return sd_bus_reply_method_return(m, nullptr);
    }
};

class WindowOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        agent = orvik::test::connect(daemon.address());
        ASSERT_TRUE(agent);
        // mkdtemp replaces the X's in place, which is why the pattern is a writable array.
        char pattern[] = "/tmp/orvik-opener-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing if the directory is already gone.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // Each started program appends one line, so the line count is the number of starts. A file
    // that does not exist counts as 0.
    std::size_t lines_in(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    orvik::test::PrivateSessionBus daemon;
    Bus agent;
    std::filesystem::path dir;
    std::vector<std::string> log;
};

TEST_F(WindowOpenerTest, ARunningWindowIsAskedToComeForwardAndNothingStarts) {
    FakeWindow window(daemon.address());
    ASSERT_TRUE(window.ready);
    const std::filesystem::path started = dir / "started";
    WindowOpener opener(agent.get(), {"/usr/bin/touch", started.string()},
                        [this](std::string_view line) { log.emplace_back(line); });
    opener.open();
    // Waits for the Activate call, then settles so that a mistaken start would have had time to
    // create the file.
    ASSERT_TRUE(orvik::test::pump({agent.get(), window.bus.get()}, [&] { return window.activations == 1; }));
    orvik::test::settle({agent.get(), window.bus.get()});
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_TRUE(log.empty());
}

// The shell records its start and then sleeps for a second. The second open arrives while the
// first process is still running, and must not start another.
TEST_F(WindowOpenerTest, WithoutAWindowTheProgramStartsOnceForTwoQuickClicks) {
    const std::filesystem::path started = dir / "started";
    // Stays a moment, as a window does before it owns its name.
    WindowOpener opener(agent.get(),
                        {"/bin/sh", "-c", "echo started >> '" + started.string() + "'; sleep 1"},
                        [this](std::string_view line) { log.emplace_back(line); });
    opener.open();
    ASSERT_TRUE(orvik::test::pump({agent.get()}, [&] { return lines_in(started) == 1; }));
    opener.open();
    orvik::test::settle({agent.get()});
    EXPECT_EQ(lines_in(started), 1u);
    EXPECT_TRUE(log.empty());
}

TEST_F(WindowOpenerTest, AProgramThatCannotStartIsLogged) {
    WindowOpener opener(agent.get(), {(dir / "no-such-program").string()},
                        [this](std::string_view line) { log.emplace_back(line); });
    opener.open();
    ASSERT_TRUE(orvik::test::pump({agent.get()}, [&] { return !log.empty(); }));
    // The message carries the system error text for the missing file.
    EXPECT_EQ(log, std::vector<std::string>{"error: cannot start " + (dir / "no-such-program").string() +
                                            ": No such file or directory"});
}

// Each case starts its own private bus with a service directory holding a service file whose Exec
// line is under test. When the bus starts the program, only `activated` gets a line. When the bus
// fails to start it, a warning is logged and the opener starts its own command by hand. With bus
// activation turned off, the bus is never asked and the opener starts its command directly.
TEST_F(WindowOpenerTest, AnInstalledWindowIsStartedByTheSessionBusAndByHandWhereThatFails) {
    const std::filesystem::path activated = dir / "activated", by_hand = dir / "by-hand";
    struct Case {
        const char* what;
        std::string exec;  // the service file's Exec line
        bool bus_activation;
        std::size_t activations, hand_starts;
        bool logged;
    };
    const Case cases[] = {
        {"the bus starts the window", std::string(ORVIK_FAKE_WINDOW) + " " + activated.string(), true, 1, 0, false},
        {"what the file names fails to start", "/bin/false", true, 0, 1, true},
        {"a simulated agent's own window", std::string(ORVIK_FAKE_WINDOW) + " " + activated.string(), false, 0, 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(activated);
        std::filesystem::remove(by_hand);
        log.clear();
        const std::filesystem::path services = dir / "services";
        std::filesystem::create_directories(services);
        std::ofstream(services / "org.orvik.configurator.service")
            << "[D-BUS Service]\nName=org.orvik.configurator\nExec=" << c.exec << "\n";
        orvik::test::PrivateSessionBus session(services);
        ASSERT_FALSE(session.address().empty());
        Bus own = orvik::test::connect(session.address());
        ASSERT_TRUE(own);
        WindowOpener opener(own.get(), {"/bin/sh", "-c", "echo started >> '" + by_hand.string() + "'"},
                            [this](std::string_view line) { log.emplace_back(line); }, c.bus_activation);
        opener.open();
        // Waits until either kind of start has written its file, then settles to catch a second
        // start.
        EXPECT_TRUE(orvik::test::pump({own.get()}, [&] { return lines_in(activated) + lines_in(by_hand) > 0; }));
        orvik::test::settle({own.get()});
        EXPECT_EQ(lines_in(activated), c.activations);
        EXPECT_EQ(lines_in(by_hand), c.hand_starts);
        // On failure, the first logged line is printed.
        EXPECT_EQ(log.size(), c.logged ? 1u : 0u) << (log.empty() ? "" : log.front());
        if (c.logged && !log.empty()) {
            EXPECT_TRUE(log.front().starts_with("warning: the session bus could not start the window")) << log.front();
        }
    }
}

TEST_F(WindowOpenerTest, AWindowThatEndsIsCollectedAtOnceNotAtTheNextClick) {
    sd_event* loop = nullptr;
    ASSERT_GE(sd_event_new(&loop), 0);
    // An event loop is attached to the agent's bus so the opener's own handling can run while the
    // test waits.
    ASSERT_GE(sd_bus_attach_event(agent.get(), loop, 0), 0);
    const std::filesystem::path started = dir / "started";
    {
        // The shell writes its own process id ($$) and exits at once.
        WindowOpener opener(agent.get(), {"/bin/sh", "-c", "echo $$ > '" + started.string() + "'"},
                            [this](std::string_view line) { log.emplace_back(line); });
        opener.open();
        pid_t pid = 0;
        // Gone from /proc once collected; an uncollected end stays there as a zombie.
        const auto collected = [&] {
            if (pid == 0) std::ifstream(started) >> pid;
            return pid != 0 && !std::filesystem::exists("/proc/" + std::to_string(pid));
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < give_up && !collected()) sd_event_run(loop, 20'000);
        EXPECT_NE(pid, 0);
        EXPECT_TRUE(collected()) << "process " << pid << " is left a zombie";
    }
    // The opener's block has already ended, so the bus is detached and the loop released only
    // after the opener is destroyed.
    sd_bus_detach_event(agent.get());
    sd_event_unref(loop);
}

// Where the window program is found depends on where the agent sits. In a build tree, the agent in
// orvik-cli finds the sibling orvik-gui directory, and the result is not installed. Under
// libexec/orvik, it finds usr/bin/orvik-gui, and the result is installed. With both in the same
// directory, the window is found beside the agent and is not installed. Under libexec with no
// window present, the result falls back to the bare name "orvik-gui", still marked as installed.
TEST(WindowProgram, FoundFromTheAgentsPlaceInABuildTreeOrAnInstallation) {
    char pattern[] = "/tmp/orvik-layout-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const auto executable = [&](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        // owner_all gives each file the execute bit, so it counts as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    struct Case {
        std::string agent, window;  // below root; an empty window: none there
        bool installed;             // the session bus may start it instead
    };
    const Case cases[] = {
        {"build/orvik-cli/orvik-agent", "build/orvik-gui/orvik-gui", false},
        {"usr/libexec/orvik/orvik-agent", "usr/bin/orvik-gui", true},
        {"same/orvik-agent", "same/orvik-gui", false},
        {"lonely/libexec/orvik/orvik-agent", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        executable(root / c.agent);
        if (!c.window.empty()) executable(root / c.window);
        const WindowProgram found = find_window_program(root / c.agent);
        EXPECT_EQ(found.path, c.window.empty() ? "orvik-gui" : (root / c.window).string());
        EXPECT_EQ(found.installed, c.installed);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orvik::tray
