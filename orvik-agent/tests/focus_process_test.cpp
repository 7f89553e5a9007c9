// The agent under a real X server and window manager (Xvfb; openbox, or icewm, which moves the
// focus while Alt+Tab cycles) with xmessage windows of different instance names: activating one
// switches the simulated mouse to its linked profile, another puts the remembered settings back;
// an X server that is restarted on the same display is followed again; another program's hold of
// the mouse holds up neither the bus nor SIGTERM; a person's Alt+Tab past a linked window ends in
// at most one switch; a window without WM_CLASS is linked by its program. The figures (focus
// change to the last request, wake-ups per change) are printed for the record, not asserted.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>
#include <sys/file.h>
#include <xcb/xcb.h>

#include "agent_fixture.hpp"
#include "focus/follower.hpp"
#include "orvik/settings/profiles.hpp"

extern char** environ;

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process of the test, ended (SIGTERM, then waited for) when it goes out of scope.
class Child {
public:
    // `out_fd`: the child's descriptor 3 (for Xvfb's -displayfd), or -1. Standard error to `err`.
    Child(const std::vector<std::string>& args, const std::filesystem::path& err, int out_fd = -1) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The test waited for it itself.
    void forget() { pid_ = -1; }
    bool running() {
        if (pid_ <= 0) return false;
        const pid_t waited = ::waitpid(pid_, nullptr, WNOHANG);
        if (waited == pid_) pid_ = -1;  // ended, and waited for
        return waited == 0 || (waited < 0 && ::kill(pid_, 0) == 0);
    }

private:
    pid_t pid_ = -1;
};

// Runs a short command and gives its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// True as soon as `done` is; the answer that ended the wait is the one given, never a later
// question's (a display can answer once and not the next time).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every = 20ms) {
    const auto give_up = Clock::now() + limit;
    while (true) {
        if (done()) return true;
        if (Clock::now() >= give_up) return false;
        std::this_thread::sleep_for(every);
    }
}

// Whether a window manager runs on the display (it names itself on the root window).
bool window_manager_ready(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool ready = false;
    if (xcb_connection_has_error(c) == 0) {
        const std::string name = "_NET_SUPPORTING_WM_CHECK";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ready = reply != nullptr && xcb_get_property_value_length(reply) == 4;
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return ready;
}

// The lines of the agent's log that match `pattern`, each with its first capture.
std::vector<std::string> captures(const std::string& log, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}


// The display numbers the process tests' X servers take: below xvfb-run -a's (from 99) and above
// those Xvfb picks for itself (from 0).
constexpr int FIRST_DISPLAY = 40;
constexpr int LAST_DISPLAY = 98;

// An X server on a display of its own and a window manager on it; restart() puts a new X server
// (and window manager) on the same display.
//
// The X servers run with -noreset: without it a server resets each time its last client leaves
// (a readiness probe, the window manager not started yet) and refuses connections meanwhile, so a
// window manager or xdotool started just then could not open the display. Each display number is
// reserved with a lock file held while the Desktop lives, so that a concurrent test cannot take it
// while a restart has no server on it.
class Desktop {
public:
    Desktop(std::filesystem::path log, std::string window_manager)
        : log_(std::move(log)), window_manager_(std::move(window_manager)) {}
    ~Desktop() {
        stop();
        if (reserved_ >= 0) ::close(reserved_);
    }

    // False (with the log saying why) when the X server or the window manager did not come up.
    bool start() {
        if (!start_x()) return false;
        // A window manager that has not named itself after twenty seconds is started afresh, at most
        // twice more.
        for (int attempt = 0; attempt < 3; ++attempt) {
            wm_.reset();
            std::vector<std::string> wm{"env", "DISPLAY=" + display(), window_manager_};
            if (window_manager_ == "openbox") wm.emplace_back("--sm-disable");
            wm_ = std::make_unique<Child>(wm, log_);
            // One that exits at once is started again without waiting.
            if (wait_until([&] { return window_manager_ready(display()) || !wm_->running(); }, 20s) &&
                window_manager_ready(display()))
                return true;
            const std::string said = read_file(log_);
            std::printf("[ note     ] %s did not name itself within 20 s; the X server's and its messages end: %s\n",
                        window_manager_.c_str(), said.substr(said.size() > 300 ? said.size() - 300 : 0).c_str());
        }
        return false;
    }
    void stop() {
        windows_.clear();
        wm_.reset();
        xvfb_.reset();
    }
    bool restart() {
        stop();
        return start();
    }
    std::string display() const { return ":" + std::to_string(number_); }

    // An xmessage window named `name`, its id once it is mapped (empty if it never is).
    std::string open_window(const std::string& name) {
        windows_.push_back(std::make_unique<Child>(
            std::vector<std::string>{"env", "DISPLAY=" + display(), "xmessage", "-name", name, name}, log_));
        return output_of(xdotool("search --sync --classname '^" + name + "$' | head -n1"));
    }
    std::string xdotool(const std::string& arguments) const {
        return "DISPLAY=" + display() + " xdotool " + arguments;
    }
    bool activate(const std::string& window) {
        if (std::system(xdotool("windowactivate --sync " + window).c_str()) != 0) return false;
        return wait_until([&] { return output_of(xdotool("getactivewindow")) == window; }, 15s);
    }

private:
    enum class XStart { Up, Ended, Slow };

    // The first start reserves the lowest number free of other tests and X servers; a restart
    // keeps its number, the display the agent follows. A server that does not come up is started
    // again, at most twice.
    bool start_x() {
        for (int attempt = 0; attempt < 3;) {
            if (reserved_ < 0 && !reserve_number()) {
                std::printf("[ note     ] no display from :%d to :%d took an X server\n", FIRST_DISPLAY, LAST_DISPLAY);
                return false;
            }
            const XStart started = run_x();
            if (started == XStart::Up) {
                served_ = true;
                return true;
            }
            if (started == XStart::Ended && !served_) {
                // Another X server, not one of these tests', holds the number: the next one.
                ::close(reserved_);
                reserved_ = -1;
                ++number_;
                continue;
            }
            ++attempt;
            const std::string said = read_file(log_);
            std::printf("[ note     ] Xvfb on %s %s; its messages end: %s\n", display().c_str(),
                        started == XStart::Slow ? "did not come up within 20 s" : "ended",
                        said.substr(said.size() > 300 ? said.size() - 300 : 0).c_str());
            std::this_thread::sleep_for(500ms);
        }
        return false;
    }

    bool reserve_number() {
        for (int n = std::max(number_, FIRST_DISPLAY); n <= LAST_DISPLAY; ++n) {
            const std::string path = fmt::format("/tmp/orvik-test-display-{}.lock", n);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                reserved_ = fd;
                number_ = n;
                return true;
            }
            ::close(fd);
        }
        return false;
    }

    // Starts Xvfb on the reserved number; it writes the number to descriptor 3 once it accepts
    // connections, and ends at once when the number is another server's.
    XStart run_x() {
        xvfb_.reset();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return XStart::Slow;
        xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", display(), "-displayfd", "3", "-noreset",
                                                                 "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                        log_, ready[1]);
        ::close(ready[1]);
        std::string said;
        bool ended = false;
        const auto give_up = Clock::now() + 20s;
        while (!ended && said.find('\n') == std::string::npos && Clock::now() < give_up) {
            pollfd wait{ready[0], POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(ready[0], &c, 1) == 1)
                said += c;
            else
                ended = true;
        }
        ::close(ready[0]);
        if (said == std::to_string(number_) + "\n") return XStart::Up;
        xvfb_.reset();
        return ended ? XStart::Ended : XStart::Slow;
    }

    std::filesystem::path log_;
    std::string window_manager_;
    int number_ = FIRST_DISPLAY;
    int reserved_ = -1;  // the lock file's descriptor, held while the number is this Desktop's
    bool served_ = false;  // a server of this Desktop's has run on the number
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> wm_;
    std::vector<std::unique_ptr<Child>> windows_;
};

// The simulated mouse's remembered settings (DPI 800) and a profile "aim" (DPI 3200) linked to
// `application`, where a --simulate run keeps them: the demo's home in the runtime folder `runtime`.
void write_settings(const std::filesystem::path& runtime, const std::string& application) {
    const std::filesystem::path config = runtime / "orvik/sim/home/config";
    const hid::VidPid model{0x1532, 0x0088};
    std::filesystem::create_directories(config / "orvik/remembered");
    std::filesystem::create_directories(config / "orvik/profiles/1532-0088");
    std::ofstream(config / "orvik/remembered/1532-0088.json")
        << R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 800, "y": 800}})";
    std::ofstream(config / "orvik/profiles/1532-0088/aim.json")
        << R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 3200, "y": 3200}})";
    const settings::ProfileStore store(config);
    auto linked = store.add_app(model, "aim", application);
    ASSERT_TRUE(linked) << linked.error();
}

constexpr const char* PROFILE_SENT = "profile aim for ";
constexpr const char* REMEMBERED_BACK = "remembered settings back";

// Whether the mouse holds its remembered settings by the log: no profile sent, or put back since.
bool holds_remembered(const std::string& log) {
    const std::size_t sent = log.rfind(PROFILE_SENT);
    const std::size_t back = log.rfind(REMEMBERED_BACK);
    return sent == std::string::npos || (back != std::string::npos && back > sent);
}

// The agent (`orvik --simulate agent --no-tray`) on `desktop`'s display, with its own buses,
// folders and simulated mouse, logging to a file.
class FocusProcess : public ::testing::Test {
protected:
    test::PrivateBus session;
    test::ScratchDir scratch;
    std::filesystem::path err = scratch.path() / "agent.err";
    std::filesystem::path x_err = scratch.path() / "x.err";
    std::optional<test::ScopedEnv> config, state, runtime, session_address, system_address, log_filter, wayland;
    std::optional<Desktop> desktop;
    std::unique_ptr<Child> agent;

    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "icewm", "xdotool", "xmessage"})
            if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
        if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        config.emplace("XDG_CONFIG_HOME", scratch.path().string());
        state.emplace("XDG_STATE_HOME", scratch.path().string());
        runtime.emplace("XDG_RUNTIME_DIR", scratch.path().string());  // a fresh simulated mouse
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session.address());
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", test::NO_BUS);
        log_filter.emplace("ORVIK_LOG", "orvik_hid::transport=trace,orvik_agent=debug");
        wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
    }

    bool start_desktop(const std::string& window_manager) {
        desktop.emplace(x_err, window_manager);
        return desktop->start();
    }
    void start_agent() {
        ::close(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        const test::ScopedEnv display("DISPLAY", desktop->display());
        agent = std::make_unique<Child>(std::vector<std::string>{ORVIK_BINARY, "--simulate", "agent", "--no-tray"}, err);
        ASSERT_TRUE(agent->started());
        ASSERT_TRUE(wait_until([&] { return log().find("in front: ") != std::string::npos; }, 20s)) << log();
    }
    std::string log() const { return read_file(err); }
    // Waits for one more `line` in the log than there was when `before` was counted.
    bool logged_again(const std::string& line, std::size_t before, std::chrono::milliseconds limit = 15s) const {
        return wait_until([&] { return count(log(), line) > before; }, limit, 1ms);
    }
    // Activates `window` and gives the time until one more `line` is in the log.
    std::chrono::microseconds activate_until(const std::string& window, const std::string& line) {
        const std::size_t before = count(log(), line);
        const auto t0 = Clock::now();
        EXPECT_EQ(std::system(desktop->xdotool("windowactivate " + window).c_str()), 0);
        EXPECT_TRUE(logged_again(line, before)) << line << "\n" << log();
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
    }
    void print_figures(const std::string& log) const {
        for (const std::string& ms : captures(log, R"(switched ([0-9.]+) ms after the focus change)"))
            std::printf("[ figures  ] focus change to the last request of its switch: %s ms\n", ms.c_str());
        const std::vector<std::string> wakes = captures(log, R"(wake-ups so far: ([0-9]+))");
        std::string between;
        for (std::size_t i = 1; i < wakes.size(); ++i)
            between += std::to_string(std::stoul(wakes[i]) - std::stoul(wakes[i - 1])) + " ";
        std::printf("[ figures  ] agent wake-ups from one focus change to the next: %s\n", between.c_str());
    }
};

TEST_F(FocusProcess, ActivatingAWindowSwitchesToItsProfileAndAnotherPutsTheRememberedSettingsBack) {
    ASSERT_TRUE(start_desktop("openbox")) << read_file(x_err);
    const std::string alpha = desktop->open_window("alpha");
    const std::string beta = desktop->open_window("beta");
    ASSERT_FALSE(alpha.empty());
    ASSERT_FALSE(beta.empty());
    // The agent starts with beta (no profile) in front, whichever window the manager focused last.
    ASSERT_TRUE(desktop->activate(beta));
    write_settings(scratch.path(), "Alpha");  // the instance name alpha, in a different case
    start_agent();
    EXPECT_EQ(log().find("warning: the window manager"), std::string::npos) << log();

    const auto seen = activate_until(alpha, "profile aim for alpha (Xmessage): DPI set to 3200");
    std::printf("[ figures  ] openbox: xdotool windowactivate to the switch in the log: %.1f ms\n", seen.count() / 1000.0);
    activate_until(beta, "remembered settings back (beta (Xmessage) in front)");
    ASSERT_TRUE(wait_until([&] { return log().find("restored 1532-0088.json: DPI set to 800") != std::string::npos; }, 15s))
        << log();

    // Quiet for a second: the agent sleeps. Then Alt+Tab-like, alpha, beta, alpha, beta in a row:
    // the run ends on beta, which holds the remembered settings.
    std::this_thread::sleep_for(1s);
    const std::size_t switches_before = count(log(), "profile aim for alpha");
    EXPECT_EQ(std::system(desktop->xdotool("windowactivate " + alpha + " windowactivate " + beta + " windowactivate " +
                                           alpha + " windowactivate " + beta)
                              .c_str()),
              0);
    std::this_thread::sleep_for(500ms);
    // A switch to alpha sent during the run is followed by the remembered settings, however late a
    // loaded machine lets the agent send them.
    EXPECT_TRUE(wait_until([&] { return holds_remembered(log()); }, 15s))
        << "the run ends on the remembered settings\n" << log();
    const std::string after = log();
    const std::size_t profile_sends = count(after, "profile aim for alpha") - switches_before;
    std::printf("[ figures  ] a run of four activations sent the profile %zu time(s)\n", profile_sends);
    print_figures(after);
    std::printf("[ figures  ] HID reports logged: %zu\n", count(after, "orvik_hid::transport"));

    // A profile saved and linked while the agent runs counts from the next focus change.
    const std::filesystem::path demo_config = scratch.path() / "orvik/sim/home/config";
    std::ofstream(demo_config / "orvik/profiles/1532-0088/calm.json")
        << R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 1600, "y": 1600}})";
    auto linked = settings::ProfileStore(demo_config).add_app({0x1532, 0x0088}, "calm", "beta");
    ASSERT_TRUE(linked) << linked.error();
    activate_until(alpha, "profile aim for alpha (Xmessage): DPI set to 3200");
    activate_until(beta, "profile calm for beta (Xmessage): DPI set to 1600");
}

TEST_F(FocusProcess, AnXServerRestartedOnTheSameDisplayIsFollowedAgain) {
    ASSERT_TRUE(start_desktop("openbox")) << read_file(x_err);
    ASSERT_TRUE(desktop->activate(desktop->open_window("alpha")));
    write_settings(scratch.path(), "alpha");
    start_agent();
    ASSERT_TRUE(logged_again(PROFILE_SENT, 0)) << log();

    ASSERT_TRUE(desktop->restart()) << read_file(x_err);
    ASSERT_TRUE(logged_again("warning: the X display closed", 0)) << log();
    ASSERT_TRUE(logged_again(REMEMBERED_BACK, 0)) << log();
    const auto t0 = Clock::now();
    ASSERT_TRUE(desktop->activate(desktop->open_window("alpha")));
    ASSERT_TRUE(logged_again(PROFILE_SENT, 1, 15s)) << "followed again without a restart of the agent\n" << log();
    std::printf("[ figures  ] the new X server's window in front to its profile: %.1f s\n",
                std::chrono::duration<double>(Clock::now() - t0).count());
    EXPECT_EQ(::kill(agent->pid(), 0), 0) << "the same agent";
}

// Calls the agent's focus state on the session bus; gives how long the answer took, or none.
std::optional<std::chrono::milliseconds> time_state_call(const std::string& address) {
    orvik::test::Bus bus = orvik::test::connect(address);
    if (!bus) return std::nullopt;
    sd_bus_set_method_call_timeout(bus.get(), 5'000'000);
    const auto t0 = Clock::now();
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus.get(), "org.orvik.Agent", "/org/orvik/Agent", "org.orvik.Agent.Focus", "State",
                                     nullptr, &reply, "");
    sd_bus_message_unref(reply);
    if (r < 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

TEST_F(FocusProcess, AnotherProgramsHoldOfTheMouseHoldsUpNeitherTheBusNorSigterm) {
    ASSERT_TRUE(start_desktop("openbox")) << read_file(x_err);
    const std::string alpha = desktop->open_window("alpha");
    const std::string beta = desktop->open_window("beta");
    ASSERT_TRUE(desktop->activate(beta));
    write_settings(scratch.path(), "alpha");
    start_agent();

    // Another program holds the simulated mouse's node, as an `orvik` stopped in mid-exchange does.
    const std::filesystem::path node = scratch.path() / "orvik/sim/1532-0088.node";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(node); }, 15s));
    // The agent holds it for a moment at start (the restore, the battery reading).
    const int held = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(wait_until([&] { return ::flock(held, LOCK_EX | LOCK_NB) == 0; }, 15s));
    constexpr const char* WAITING = "another program holds ";
    EXPECT_EQ(std::system(desktop->xdotool("windowactivate " + alpha).c_str()), 0);
    ASSERT_TRUE(logged_again(WAITING, 0)) << "the switch waits for the mouse\n" << log();
    EXPECT_EQ(count(log(), PROFILE_SENT), 0u) << log();
    const auto answered = time_state_call(session.address());
    ASSERT_TRUE(answered) << "the agent answers while the switch waits";

    // Released: the switch goes out.
    ::close(held);
    ASSERT_TRUE(logged_again(PROFILE_SENT, 0)) << log();

    // Held again, a switch waiting: SIGTERM still ends the agent at once.
    const int again = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(wait_until([&] { return ::flock(again, LOCK_EX | LOCK_NB) == 0; }, 15s));
    const std::size_t waits = count(log(), WAITING);
    EXPECT_EQ(std::system(desktop->xdotool("windowactivate " + beta).c_str()), 0);
    ASSERT_TRUE(logged_again(WAITING, waits)) << "the switch back waits for the mouse\n" << log();
    const auto t0 = Clock::now();
    ::kill(agent->pid(), SIGTERM);
    bool ended = false;  // waited for once: a second wait finds no child
    wait_until([&] { return ended = ended || ::waitpid(agent->pid(), nullptr, WNOHANG) == agent->pid(); }, 15s, 5ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    ::close(again);
    ASSERT_TRUE(ended) << "SIGTERM ends the agent while the switch waits\n" << log();
    agent->forget();
    std::printf("[ figures  ] with the mouse held: the bus answered in %lld ms, SIGTERM ended the agent in %lld ms\n",
                static_cast<long long>(answered->count()), static_cast<long long>(took.count()));
}

TEST_F(FocusProcess, APersonsAltTabPastALinkedWindowEndsInAtMostOneSwitch) {
    struct Case {
        std::chrono::milliseconds tab_every;
        int tabs;  // from beta, in most-recent order: delta, alpha, gamma
        std::size_t profile_sends;
    };
    const Case cases[] = {{200ms, 3, 0}, {60ms, 3, 0}, {200ms, 2, 1}, {60ms, 2, 1}};
    write_settings(scratch.path(), "alpha");
    for (const char* window_manager : {"icewm", "openbox"}) {
        agent.reset();
        desktop.reset();
        ASSERT_TRUE(start_desktop(window_manager)) << read_file(x_err);
        std::map<std::string, std::string> ids;
        for (const char* name : {"gamma", "alpha", "delta", "beta"}) {
            ids[name] = desktop->open_window(name);
            ASSERT_FALSE(ids[name].empty());
        }
        start_agent();
        const auto click = activate_until(ids["alpha"], PROFILE_SENT);
        std::printf("[ figures  ] %s: activation to the switch in the log: %.1f ms\n", window_manager,
                    click.count() / 1000.0);
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, Tab every {} ms, {} times", window_manager, c.tab_every.count(), c.tabs));
            // Alt is held through the Tabs by one xdotool, at a person's pace. A run that is not
            // this case is played again: one that a loaded machine stretched past SWITCHING_KEY_LIMIT
            // (after which the agent lets a switch go, Alt being a game's own key then), or one that
            // the window manager, slowed down, ended on another window.
            std::string keys = "keydown alt";
            for (int i = 0; i < c.tabs; ++i) keys += fmt::format(" sleep {:.3f} key Tab", c.tab_every.count() / 1000.0);
            keys += fmt::format(" sleep {:.3f} keyup alt", c.tab_every.count() / 1000.0);
            const std::string ended_on = c.tabs == 2 ? "alpha" : "gamma";
            std::size_t before = 0;
            std::size_t backs = 0;
            std::size_t ends_seen = 0;
            Clock::time_point released;
            bool played = false;
            for (int run = 0; run < 3 && !played; ++run) {
                // The most recent last: beta in front, then delta, alpha, gamma; the agent has taken
                // them all (beta in front, the remembered settings on the mouse) before Alt goes down.
                const std::size_t betas = count(log(), "in front: beta (");
                for (const char* name : {"gamma", "alpha", "delta", "beta"}) ASSERT_TRUE(desktop->activate(ids[name]));
                ASSERT_TRUE(wait_until([&] {
                    const std::string now = log();
                    return count(now, "in front: beta (") > betas && holds_remembered(now);
                }, 15s)) << "the agent took beta in front\n" << log();
                std::this_thread::sleep_for(300ms);
                before = count(log(), PROFILE_SENT);
                backs = count(log(), REMEMBERED_BACK);
                ends_seen = count(log(), "in front: " + ended_on + " (");
                const auto t0 = Clock::now();
                ASSERT_EQ(std::system(desktop->xdotool(keys).c_str()), 0);
                released = Clock::now();
                const auto held_for = std::chrono::duration_cast<std::chrono::milliseconds>(released - t0);
                std::string front;
                if (held_for >= focus::SWITCHING_KEY_LIMIT) {
                    std::printf("[ note     ] Alt was held for %lld ms: played again\n",
                                static_cast<long long>(held_for.count()));
                } else if (!wait_until([&] { return (front = output_of(desktop->xdotool("getactivewindow"))) == ids[ended_on]; }, 5s)) {
                    for (const auto& [name, id] : ids)
                        if (id == front) front = name;
                    std::printf("[ note     ] %s ended the cycle on %s, not %s: played again\n", window_manager,
                                front.c_str(), ended_on.c_str());
                } else {
                    played = true;
                }
            }
            ASSERT_TRUE(played) << "three runs of the keys did not show the case: see the notes";
            if (c.profile_sends > 0) {
                EXPECT_TRUE(logged_again(PROFILE_SENT, before));
                std::printf("[ figures  ] %s: Alt released (Tab every %lld ms) to the switch in the log: %.1f ms\n",
                            window_manager, static_cast<long long>(c.tab_every.count()),
                            std::chrono::duration<double, std::milli>(Clock::now() - released).count());
            } else {
                EXPECT_TRUE(logged_again("in front: " + ended_on + " (", ends_seen)) << log();
            }
            // Time for a switch that should not come.
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(count(log(), PROFILE_SENT) - before, c.profile_sends) << log();
            EXPECT_EQ(count(log(), REMEMBERED_BACK), backs) << log();
        }
    }
}

// A window of the test's own connection, without WM_CLASS or _NET_WM_PID, as glxgears makes.
class BareWindow {
public:
    explicit BareWindow(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    ~BareWindow() { xcb_disconnect(connection_); }
    std::string id() const { return std::to_string(window_); }
    void set_class(const std::string& bytes) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

TEST_F(FocusProcess, AWindowWithoutWmClassIsLinkedByItsProgramAndAClassSetLaterIsReadAgainSafely) {
    ASSERT_TRUE(start_desktop("openbox")) << read_file(x_err);
    const std::string beta = desktop->open_window("beta");
    ASSERT_TRUE(desktop->activate(beta));
    // No _NET_WM_PID: the X server's record of the client names this test's program.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    write_settings(scratch.path(), program);
    start_agent();
    BareWindow bare(desktop->display());
    ASSERT_TRUE(wait_until([&] { return std::system(desktop->xdotool("windowactivate " + bare.id()).c_str()) == 0; }, 15s));
    ASSERT_TRUE(logged_again(PROFILE_SENT + program + " (program; no WM_CLASS)", 0)) << log();

    // It names itself while in front, in Latin-1 with a control character: read again, converted
    // and escaped; the program's name no longer applies, a WM_CLASS being there.
    bare.set_class(std::string("caf\xe9\0Caf\xe9\a\0", 11));
    ASSERT_TRUE(logged_again("remembered settings back (café (Café\\x07) in front)", 0)) << log();
    EXPECT_EQ(log().find('\a'), std::string::npos) << "no raw control character in the log";

    const std::string status = output_of(std::string(ORVIK_BINARY) + " agent status");
    EXPECT_NE(status.find("application in front: café (Café\\x07)\n"), std::string::npos) << status;
    EXPECT_NE(status.find("recently in front (names to link with orvik profile apps): café, " + program + ", beta"),
              std::string::npos)
        << status;
}

}  // namespace
}  // namespace orvik::agent
