// Desktop notifications on a private session bus, received by a small recording notification
// server.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "battery/notify.hpp"
#include "cli_fixture.hpp"

// Declared so that posix_spawnp can pass the test's own environment to dbus-daemon.
extern char** environ;

namespace orvik::cli::battery {
namespace {

// A dbus-daemon of its own, ended with the test. Its configuration names no service folders, so
// no notification server installed on the machine can be started on demand.
class PrivateSessionBus {
public:
    // Writes a session config that listens on a socket in the scratch folder and allows every
    // send, receive and name ownership, then starts dbus-daemon with that config. If any step
    // fails, address_ stays empty, which the tests treat as a reason to skip.
    PrivateSessionBus() {
        const std::string config = (scratch_.path() / "session.conf").string();
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << scratch_.path().string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon prints its address to fd 3, which is the pipe's write end in the child.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // stdin and stderr go to /dev/null, so the daemon's messages stay out of the test output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string config_option = "--config-file=" + config;
        const char* argv[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=3", nullptr};
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // pid_ is reset to 0 on failure so the destructor does not signal anything.
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        // Reads byte by byte up to the newline, blocking until the daemon prints its address or
        // closes the pipe.
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(fds[0]);
    }
    // SIGTERM ends the daemon, and waitpid reaps it so it does not remain as a zombie.
    ~PrivateSessionBus() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& address() const { return address_; }

private:
    test::ScratchDir scratch_;
    pid_t pid_ = 0;
    std::string address_;
};

// The arguments of one Notify call; urgency is empty when the hints carried none.
struct Received {
    std::string app;
    std::uint32_t replaces = 0;
    std::string icon, summary, body;
    std::optional<std::uint8_t> urgency;
    std::int32_t timeout = 0;
};

// Owns org.freedesktop.Notifications on the bus and records every Notify call.
class RecordingServer {
public:
    // Connects as a client to the private bus. ready_ is true only if the start, the object
    // registration and the name request all succeed, in that order. A thread then handles
    // messages, waiting at most 50'000 µs (50 ms) between checks of stop_.
    explicit RecordingServer(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ready_ = sd_bus_start(bus_) >= 0 &&
                 sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", VTABLE, this) >= 0 &&
                 sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
        // The thread is started only when ready, so the destructor joins it only if it exists.
        if (ready_) thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    // The thread is stopped and joined before the bus is closed, so it never touches bus_ after
    // the close.
    ~RecordingServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }
    // Returns a copy taken under the lock, because the server thread may append at the same
    // moment.
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Reads the arguments in signature order: app, replaces id, icon, summary and body, then skips
    // the actions array. It walks the hints dictionary for urgency and reads the timeout last.
    static int notify(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* server = static_cast<RecordingServer*>(self);
        Received r;
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        sd_bus_message_read(m, "susss", &app, &r.replaces, &icon, &summary, &body);
        r.app = app;
        r.icon = icon;
        r.summary = summary;
        r.body = body;
        sd_bus_message_skip(m, "as");
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            // urgency is read as a byte inside its variant; any other hint's variant is skipped so
            // the reader stays in step.
            if (std::string_view(key) == "urgency") {
                std::uint8_t u = 0;
                sd_bus_message_read(m, "v", "y", &u);
                r.urgency = u;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_read(m, "i", &r.timeout);
        std::lock_guard lock(server->mutex_);
        server->received_.push_back(r);
        // Replies with 40 plus the number of calls so far, so the first call gets 41 and the
        // second 42. The test passes the first id back as the replaces id.
        return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(40 + server->received_.size()));
    }

    // Registers a single method, Notify, whose input signature matches the order in which notify
    // reads.
    static inline const sd_bus_vtable VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

// Points the session bus address at `address` for the test's duration.
class SessionAddress {
public:
    // Saves any existing value, so the destructor can restore it, or unset the variable if there
    // was none.
    explicit SessionAddress(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionAddress() {
        if (old_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> old_;
};

// The order matters: the daemon starts first, then the server takes the name, and only then does
// the environment point at the bus for the notifier to find. The second request sets the flag that
// turns urgency 1 into 2 and names the first id to replace.
TEST(DesktopNotifier, SendsTheNotificationWithItsUrgencyAndReplacesTheEarlierOne) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    RecordingServer server(bus.address());
    ASSERT_TRUE(server.ready());
    SessionAddress session(bus.address());

    auto notifier = make_desktop_notifier();
    // replaces 0 asks for a new notification; the returned id is the server's 41.
    auto first = notifier->show({"Mouse battery low", "Norvel Beryl (Receiver): 12 % left", "battery-caution", false, 0});
    ASSERT_TRUE(first) << first.error();
    auto second = notifier->show({"Mouse battery almost empty", "4 % left", "battery-empty", true, *first});
    ASSERT_TRUE(second) << second.error();

    const std::vector<Received> got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].app, "orvik");
    EXPECT_EQ(got[0].summary, "Mouse battery low");
    EXPECT_EQ(got[0].body, "Norvel Beryl (Receiver): 12 % left");
    EXPECT_EQ(got[0].icon, "battery-caution");
    EXPECT_EQ(got[0].urgency, 1);
    EXPECT_EQ(got[0].replaces, 0u);
    // An expiry timeout of -1 is expected here.
    EXPECT_EQ(got[0].timeout, -1);
    EXPECT_EQ(got[1].urgency, 2);
    EXPECT_EQ(got[1].replaces, *first);
}

// With a bus but no server owning the name, the error is "no notification service answered". With
// an address that cannot be reached, it is "no session bus".
TEST(DesktopNotifier, NoServiceOrNoBusIsAnErrorValue) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    {
        // The inner scope restores the real address before the unreachable one is set.
        SessionAddress session(bus.address());
        auto shown = make_desktop_notifier()->show({"s", "b", "", false, 0});
        ASSERT_FALSE(shown);
        EXPECT_TRUE(shown.error().starts_with("no notification service answered: ")) << shown.error();
    }
    // A path that cannot exist, so connecting to the bus itself fails.
    SessionAddress nowhere("unix:path=/nonexistent/orvik-test-bus");
    auto shown = make_desktop_notifier()->show({"s", "b", "", false, 0});
    ASSERT_FALSE(shown);
    EXPECT_TRUE(shown.error().starts_with("no session bus: ")) << shown.error();
}

}  // namespace
}  // namespace orvik::cli::battery
