#pragma once
// A dbus-daemon of the test's own, connections to it, and a pump that processes several of them
// in one thread, so that a test can play both ends of a call without threads of its own.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

extern char** environ;

namespace orvik::test {

// Its configuration names no service folders, so nothing installed on the machine is started on
// demand; a test that needs activation names a folder of its own service files. Empty address():
// dbus-daemon is not installed.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& service_dir = {}) {
        char pattern[] = "/tmp/orvik-bus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        const std::string config = (dir_ / "session.conf").string();
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                              << "</listen>"
                              << (service_dir.empty() ? std::string() : "<servicedir>" + service_dir.string() + "</servicedir>")
                              << "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string config_option = "--config-file=" + config;
        const char* argv[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=3", nullptr};
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(fds[0]);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = 0;
    std::string address_;
};

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A started client connection to `address`; null when it failed.
inline Bus connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    Bus owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

// Processes every connection until `done` holds or five seconds pass; gives `done()` at the end.
inline bool pump(std::initializer_list<sd_bus*> buses, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool worked = false;
        for (sd_bus* bus : buses)
            while (sd_bus_process(bus, nullptr) > 0) worked = true;
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!worked) {
            pollfd fds[8];
            nfds_t n = 0;
            for (sd_bus* bus : buses)
                if (n < 8) fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
            ::poll(fds, n, 10);
        }
    }
}

// Processes the connections for a short while, for the check that something did NOT happen.
inline void settle(std::initializer_list<sd_bus*> buses) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    pump(buses, [&] { return std::chrono::steady_clock::now() >= until; });
}

// Sends `call` from `from` and processes all `buses` until its answer arrives; null on timeout.
inline Message call(sd_bus* from, sd_bus_message* call, std::initializer_list<sd_bus*> buses) {
    Message reply;
    bool answered = false;
    struct Waiter {
        Message* reply;
        bool* answered;
    } waiter{&reply, &answered};
    sd_bus_slot* slot = nullptr;
    const auto on_reply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* w = static_cast<Waiter*>(userdata);
        w->reply->reset(sd_bus_message_ref(m));
        *w->answered = true;
        return 0;
    };
    if (sd_bus_call_async(from, &slot, call, on_reply, &waiter, 0) < 0) return nullptr;
    pump(buses, [&] { return answered; });
    sd_bus_slot_unref(slot);
    return reply;
}

// Answers on `bus` from a thread of its own, as a service on the bus does, until stop() or the end
// of its scope. `before_each_round` runs before each round (a fake that holds answers back hands
// them out there). Call stop() before the connection goes.
class ServeInThread {
public:
    explicit ServeInThread(sd_bus* bus, std::function<void()> before_each_round = {})
        : thread_([this, bus, before = std::move(before_each_round)] {
              while (!stop_) {
                  if (before) before();
                  if (sd_bus_process(bus, nullptr) > 0) continue;
                  sd_bus_wait(bus, 20'000);
              }
          }) {}
    ~ServeInThread() { stop(); }
    ServeInThread(const ServeInThread&) = delete;
    ServeInThread& operator=(const ServeInThread&) = delete;
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvik::test
