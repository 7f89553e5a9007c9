/*
 * Stops the agent for `orvik agent stop`. When the user systemd manager runs the agent's unit it
 * is asked to StopUnit; otherwise the process that owns the agent's bus name is sent SIGTERM.
 * Either way the command then polls the bus until nobody owns the name, for at most STOP_WAIT.
 * Every question goes over one session bus connection with a 3 s call timeout.
 */
#include "stop.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include "agent/agent.hpp"
#include "orvik/hid/exit_status.hpp"
#include "orvik/settings/agent_files.hpp"
#include "sd_bus_ptr.hpp"

namespace orvik::agent {

namespace {

using namespace std::chrono_literals;

constexpr const char* UNIT = settings::AGENT_UNIT;
constexpr const char* SYSTEMD_SERVICE = "org.freedesktop.systemd1";
constexpr const char* SYSTEMD_OBJECT = "/org/freedesktop/systemd1";
constexpr const char* SYSTEMD_MANAGER = "org.freedesktop.systemd1.Manager";
constexpr const char* SYSTEMD_UNIT = "org.freedesktop.systemd1.Unit";
// Caps each bus call at 3 s, shorter than sd-bus's default.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 3'000'000;
// The agent ends within a second of SIGTERM (it never waits on a mouse); a stopping unit may take
// its manager's own time.
constexpr auto STOP_WAIT = 10s;

struct Owner {
    std::string name;   // the unique name
    std::uint32_t pid = 0;  // 0: the bus did not say
};

// Who owns the agent's name now; none when nobody does.
std::optional<Owner> agent_owner(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &error, &raw, "s", AGENT_BUS_NAME);
    MessagePtr reply(raw);
    sd_bus_error_free(&error);
    const char* owner = nullptr;
    // Any failure of GetNameOwner, including a timeout, counts as no owner.
    if (r < 0 || sd_bus_message_read(reply.get(), "s", &owner) < 0 || owner == nullptr) return std::nullopt;
    // owner still points into the first reply, which stays alive until the reset below; found
    // keeps its own copy.
    Owner found{owner};
    raw = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", &error, &raw, "s", owner);
    reply.reset(raw);
    sd_bus_error_free(&error);
    // A failed pid query keeps the owner but with pid 0, which stop_agent will not signal.
    if (r < 0 || sd_bus_message_read(reply.get(), "u", &found.pid) < 0) found.pid = 0;
    return found;
}

// Whether the user service manager has the agent's unit running (or starting).
bool unit_runs(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, SYSTEMD_SERVICE, SYSTEMD_OBJECT, SYSTEMD_MANAGER, "GetUnit", &error, &raw,
                                     "s", UNIT);
    MessagePtr reply(raw);
    const char* path = nullptr;
    bool runs = false;
    // If GetUnit fails (no loaded unit) or ActiveState cannot be read, the manager does not run
    // the agent, and stop_agent falls back to the bus owner.
    if (r >= 0 && sd_bus_message_read(reply.get(), "o", &path) >= 0 && path != nullptr) {
        char* state = nullptr;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_string(bus, SYSTEMD_SERVICE, path, SYSTEMD_UNIT, "ActiveState", &error, &state) >= 0) {
            // "reloading" counts as running here as well; "failed" does not.
            runs = std::string_view(state) == "active" || std::string_view(state) == "activating" ||
                   std::string_view(state) == "reloading";
            std::free(state);
        }
    }
    sd_bus_error_free(&error);
    return runs;
}

// Polls every 50 ms until nobody owns the agent's name and returns false once STOP_WAIT has
// passed; with 10 s that is at most about 200 checks, fewer when the calls themselves take time.
bool name_let_go(sd_bus* bus) {
    const auto give_up = std::chrono::steady_clock::now() + STOP_WAIT;
    while (agent_owner(bus)) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

int stop_agent(std::ostream& out, std::ostream& err) {
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_user(&raw);
    // On failure opened is a negative errno, so -opened gives the message.
    BusPtr bus(opened >= 0 ? raw : nullptr);
    if (!bus) {
        err << fmt::format("error: there is no session bus to reach the agent on: {}\n", std::strerror(-opened));
        return EXIT_DEVICE_OR_SYSTEM;
    }
    sd_bus_set_method_call_timeout(bus.get(), CALL_TIMEOUT_USEC);

    // A unit the manager runs is stopped through the manager, so the manager knows that the unit
    // stopped.
    if (unit_runs(bus.get())) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* job = nullptr;
        const int r = sd_bus_call_method(bus.get(), SYSTEMD_SERVICE, SYSTEMD_OBJECT, SYSTEMD_MANAGER, "StopUnit",
                                         &error, &job, "ss", UNIT, "replace");
        MessagePtr reply(job);
        if (r < 0) {
            err << fmt::format("error: the user service manager did not stop {}: {}\n", UNIT,
                               error.message != nullptr ? error.message : std::strerror(-r));
            sd_bus_error_free(&error);
            return EXIT_DEVICE_OR_SYSTEM;
        }
        // StopUnit answers once the job is queued, so the name is watched to learn that the agent
        // really ended.
        if (!name_let_go(bus.get())) {
            err << fmt::format("error: {} was asked to stop, but the agent still runs after {} s\n", UNIT,
                               STOP_WAIT.count());
            return EXIT_DEVICE_OR_SYSTEM;
        }
        out << fmt::format("The agent is stopped ({} is stopped; while it is enabled it starts again at the next "
                           "log-in, and `orvik agent disable` ends that).\n",
                           UNIT);
        return out.flush() ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }

    const std::optional<Owner> owner = agent_owner(bus.get());
    if (!owner) {
        out << "The agent is not running: nothing to stop.\n";
        return out.flush() ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }
    // Without a pid there is no process to signal, so nothing is sent.
    if (owner->pid == 0) {
        err << fmt::format("error: the session bus does not say which process owns {}; it was not stopped\n",
                           AGENT_BUS_NAME);
        return EXIT_DEVICE_OR_SYSTEM;
    }
    // kill can fail, for instance with EPERM for another user's process or ESRCH when the process
    // has just ended.
    if (::kill(static_cast<pid_t>(owner->pid), SIGTERM) != 0) {
        err << fmt::format("error: cannot stop the agent (process {}): {}\n", owner->pid, std::strerror(errno));
        return EXIT_DEVICE_OR_SYSTEM;
    }
    if (!name_let_go(bus.get())) {
        err << fmt::format("error: the agent (process {}) still runs {} s after it was asked to stop\n", owner->pid,
                           STOP_WAIT.count());
        return EXIT_DEVICE_OR_SYSTEM;
    }
    out << fmt::format("The agent (process {}) is stopped.\n", owner->pid);
    return out.flush() ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
}

}  // namespace orvik::agent
