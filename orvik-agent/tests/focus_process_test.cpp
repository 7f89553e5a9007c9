// The agent under a real X server and window manager: Xvfb, openbox and two xmessage windows of
// different instance names. Activating one switches the simulated mouse to its linked profile;
// activating the other puts the remembered settings back. The figures (focus change to the last
// request, wake-ups per change) are printed for the record, not asserted.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "agent_fixture.hpp"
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

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every = 20ms) {
    const auto give_up = Clock::now() + limit;
    while (!done() && Clock::now() < give_up) std::this_thread::sleep_for(every);
    return done();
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

TEST(FocusProcess, ActivatingAWindowSwitchesToItsProfileAndAnotherPutsTheRememberedSettingsBack) {
    for (const char* program : {"Xvfb", "openbox", "xdotool", "xmessage"})
        if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
    test::PrivateBus session;
    if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    test::ScratchDir scratch;
    const std::filesystem::path err = scratch.path() / "agent.err";
    const std::filesystem::path x_err = scratch.path() / "x.err";

    // The X server picks a free display and names it on descriptor 3.
    int display_pipe[2];
    ASSERT_EQ(::pipe(display_pipe), 0);
    Child xvfb({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, x_err, display_pipe[1]);
    ::close(display_pipe[1]);
    ASSERT_TRUE(xvfb.started());
    std::string number;
    char c = 0;
    while (::read(display_pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(display_pipe[0]);
    ASSERT_FALSE(number.empty()) << read_file(x_err);
    const std::string display = ":" + number;
    test::ScopedEnv display_env("DISPLAY", display);
    ::unsetenv("WAYLAND_DISPLAY");

    // A window manager that has not named itself after ten seconds is started afresh, at most
    // twice more: one start in a loaded CI run once never got that far.
    std::unique_ptr<Child> openbox;
    for (int attempt = 0; attempt < 3 && !window_manager_ready(display); ++attempt) {
        openbox.reset();
        openbox = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, x_err);
        if (wait_until([&] { return window_manager_ready(display); }, 10s)) break;
        std::printf("[ note     ] openbox (pid %d, %s) did not name itself within 10 s\n", openbox->pid(),
                    ::kill(openbox->pid(), 0) == 0 ? "running" : "gone");
    }
    ASSERT_TRUE(window_manager_ready(display)) << read_file(x_err);
    Child alpha({"xmessage", "-name", "alpha", "alpha"}, x_err);
    Child beta({"xmessage", "-name", "beta", "beta"}, x_err);
    const std::string alpha_id = output_of("xdotool search --sync --classname '^alpha$' | head -n1");
    const std::string beta_id = output_of("xdotool search --sync --classname '^beta$' | head -n1");
    ASSERT_FALSE(alpha_id.empty());
    ASSERT_FALSE(beta_id.empty());
    // The agent starts with beta (no profile) in front, whichever window the manager focused last.
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + beta_id).c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return output_of("xdotool getactivewindow") == beta_id; }, 5s));

    // The simulated mouse's remembered settings (DPI 800) and a profile "aim" (DPI 3200) linked to
    // the instance name alpha, in a different case.
    test::ScopedEnv config("XDG_CONFIG_HOME", scratch.path().string());
    test::ScopedEnv state("XDG_STATE_HOME", scratch.path().string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path().string());  // a fresh simulated mouse
    const hid::VidPid model{0x1532, 0x0088};
    std::filesystem::create_directories(scratch.path() / "orvik/remembered");
    std::filesystem::create_directories(scratch.path() / "orvik/profiles/1532-0088");
    std::ofstream(scratch.path() / "orvik/remembered/1532-0088.json")
        << R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 800, "y": 800}})";
    std::ofstream(scratch.path() / "orvik/profiles/1532-0088/aim.json")
        << R"({"format_version": 1, "vid_pid": "1532:0088", "dpi": {"x": 3200, "y": 3200}})";
    const settings::ProfileStore store(scratch.path());
    auto linked = store.add_app(model, "aim", "Alpha");
    ASSERT_TRUE(linked) << linked.error();

    test::ScopedEnv session_address("DBUS_SESSION_BUS_ADDRESS", session.address());
    test::ScopedEnv system_address("DBUS_SYSTEM_BUS_ADDRESS", test::NO_BUS);
    test::ScopedEnv log_filter("ORVIK_LOG", "orvik_hid::transport=trace,orvik_agent=debug");
    ::close(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    Child agent({ORVIK_BINARY, "--simulate", "agent", "--no-tray"}, err);
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(wait_until([&] { return read_file(err).find("in front: ") != std::string::npos; }, 20s)) << read_file(err);
    EXPECT_EQ(read_file(err).find("warning: the window manager"), std::string::npos) << read_file(err);

    const auto activate = [&](const std::string& window, const std::string& expected_line) {
        const std::size_t before = count(read_file(err), expected_line);
        const auto t0 = Clock::now();
        const std::string command = "xdotool windowactivate " + window;
        EXPECT_EQ(std::system(command.c_str()), 0);
        const bool switched =
            wait_until([&] { return count(read_file(err), expected_line) > before; }, 5s, 1ms);
        const auto seen = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
        EXPECT_TRUE(switched) << expected_line << "\n" << read_file(err);
        std::printf("[ figures  ] xdotool windowactivate to the switch in the log: %.1f ms\n", seen.count() / 1000.0);
    };
    activate(alpha_id, "profile aim for alpha (Xmessage): DPI set to 3200");
    activate(beta_id, "remembered settings back (beta (Xmessage) in front)");
    ASSERT_TRUE(wait_until([&] { return read_file(err).find("restored 1532-0088.json: DPI set to 800") != std::string::npos; }, 5s))
        << read_file(err);

    // Quiet for a second: the agent sleeps. Then Alt+Tab-like, alpha, beta, alpha, beta in a row:
    // the run ends on beta, which holds the remembered settings.
    std::this_thread::sleep_for(1s);
    const std::size_t switches_before = count(read_file(err), "profile aim for alpha");
    EXPECT_EQ(std::system(("xdotool windowactivate " + alpha_id + " windowactivate " + beta_id + " windowactivate " +
                           alpha_id + " windowactivate " + beta_id)
                              .c_str()),
              0);
    std::this_thread::sleep_for(500ms);
    const std::string log = read_file(err);
    const std::size_t profile_sends = count(log, "profile aim for alpha") - switches_before;
    const std::size_t last_profile = log.rfind("profile aim for alpha");
    const std::size_t last_back = log.rfind("remembered settings back");
    EXPECT_TRUE(profile_sends == 0 || last_back > last_profile) << "the run ends on the remembered settings\n" << log;
    std::printf("[ figures  ] a run of four activations sent the profile %zu time(s)\n", profile_sends);

    for (const std::string& ms : captures(log, R"(switched ([0-9.]+) ms after the focus change)"))
        std::printf("[ figures  ] focus change to the last request of its switch: %s ms\n", ms.c_str());
    const std::vector<std::string> wakes = captures(log, R"(wake-ups so far: ([0-9]+))");
    std::string between;
    for (std::size_t i = 1; i < wakes.size(); ++i) between += std::to_string(std::stoul(wakes[i]) - std::stoul(wakes[i - 1])) + " ";
    std::printf("[ figures  ] agent wake-ups from one focus change to the next: %s\n", between.c_str());
    std::printf("[ figures  ] HID reports logged: %zu\n", count(log, "orvik_hid::transport"));
}

}  // namespace
}  // namespace orvik::agent
