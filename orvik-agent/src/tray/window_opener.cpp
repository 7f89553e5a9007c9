#include "window_opener.hpp"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvik::tray {

namespace {

constexpr const char* APPLICATION_INTERFACE = "org.freedesktop.Application";
constexpr const char* PROGRAM = "orvik-gui";
// A window just started takes a moment before it owns its name; a second click in that time must
// not start a second window.
constexpr std::chrono::seconds START_GRACE{10};
constexpr std::uint64_t ANSWER_TIMEOUT_USEC = 5'000'000;
// A window the bus starts answers after its first frame; the bus itself gives up after 25 s.
constexpr std::uint64_t ACTIVATION_TIMEOUT_USEC = 30'000'000;

bool is_executable(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

WindowProgram find_window_program(const std::filesystem::path& agent_program) {
    const std::filesystem::path dir = agent_program.parent_path();
    for (const std::filesystem::path& built : {dir / PROGRAM, dir.parent_path() / PROGRAM / PROGRAM})
        if (is_executable(built)) return {built.lexically_normal().string(), false};
    if (const std::filesystem::path installed = dir / ORVIK_GUI_FROM_AGENT_DIR; is_executable(installed))
        return {installed.lexically_normal().string(), true};
    return {PROGRAM, true};
}

WindowProgram find_window_program() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? WindowProgram{PROGRAM, true} : find_window_program(self);
}

WindowOpener::WindowOpener(sd_bus* bus, std::vector<std::string> command, std::function<void(std::string_view)> log,
                           bool bus_activation)
    : bus_(bus), command_(std::move(command)), log_(std::move(log)), bus_activation_(bus_activation) {}

WindowOpener::~WindowOpener() {
    reap();
    for (Started& window : started_) sd_event_source_disable_unref(window.watch);
}

void WindowOpener::open() {
    reap();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, WINDOW_BUS_NAME, WINDOW_OBJECT_PATH, APPLICATION_INTERFACE,
                                           "Activate");
    if (r >= 0) r = sd_bus_message_set_auto_start(call, bus_activation_ ? 1 : 0);
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    sd_bus_slot* slot = nullptr;
    if (r >= 0)
        r = sd_bus_call_async(bus_, &slot, call, on_answer, this,
                              bus_activation_ ? ACTIVATION_TIMEOUT_USEC : ANSWER_TIMEOUT_USEC);
    sd_bus_message_unref(call);
    if (r < 0) {
        start_program();
        return;
    }
    pending_.reset(slot);
}

int WindowOpener::on_answer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<WindowOpener*>(userdata);
    self.pending_.reset();
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) return 0;
    if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        self.start_program();
    } else if (std::string_view(error->name).starts_with("org.freedesktop.DBus.Error.Spawn.")) {
        // The service file is there but what it names did not start (moved, or no display in the
        // bus's environment): the agent's own start is the better try.
        if (self.log_)
            self.log_(fmt::format("warning: the session bus could not start the window ({}): starting {} instead",
                                  error->message != nullptr ? error->message : error->name, self.command_.front()));
        self.start_program();
    } else if (self.log_) {
        self.log_(fmt::format("warning: the window did not come forward: {}", error->message != nullptr ? error->message : error->name));
    }
    return 0;
}

void WindowOpener::start_program() {
    reap();
    const auto now = std::chrono::steady_clock::now();
    if (!started_.empty() && now - last_start_ < START_GRACE) return;

    std::vector<char*> argv;
    for (std::string& word : command_) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The window starts with no blocked or ignored signals and in a session of its own, whatever
    // the agent set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        if (log_) log_(fmt::format("error: cannot start {}: {}", command_.front(), std::strerror(rc)));
        return;
    }
    started_.push_back({pid, nullptr});
    watch(pid);
    last_start_ = now;
}

bool WindowOpener::watch(pid_t pid) {
    sd_event* loop = sd_bus_get_event(bus_);
    if (loop == nullptr) return false;
    // sd-event watches a child only with SIGCHLD blocked; the agent runs one thread, and the window
    // itself starts with no signal blocked (above).
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &child, nullptr);
    sd_event_source* source = nullptr;
    if (sd_event_add_child(loop, &source, pid, WEXITED, on_window_end, this) < 0) return false;
    for (Started& window : started_)
        if (window.pid == pid) window.watch = source;
    return true;
}

int WindowOpener::on_window_end(sd_event_source* source, const siginfo_t*, void* userdata) {
    // The loop collects the process as soon as this returns; its source goes at the next open.
    auto& self = *static_cast<WindowOpener*>(userdata);
    for (Started& window : self.started_)
        if (window.watch == source) window.ended = true;
    return 0;
}

void WindowOpener::reap() {
    std::erase_if(started_, [](Started& window) {
        if (window.watch != nullptr) {
            if (!window.ended) return false;
            sd_event_source_disable_unref(window.watch);
            return true;
        }
        return ::waitpid(window.pid, nullptr, WNOHANG) != 0;
    });
}

}  // namespace orvik::tray
