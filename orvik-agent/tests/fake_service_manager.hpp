/*
 * Answers as the user's systemd manager on a private bus. The constructor connects to the bus,
 * registers the Manager and Unit vtables with `this` as userdata, and claims the manager's
 * well-known name, plus the agent's name when `runs_agent` is set. Serving starts only if every
 * one of those steps succeeds. Bus callbacks read and change this object's fields directly: the
 * vectors are guarded by mutex_ and the two counters are atomic. job_removed only queues a
 * closure. The closure runs later from run_queued, which the server invokes, so the subscriber
 * check happens when the signal is sent, not when it was requested.
 */
#pragma once
// Answers on a private bus as the user's systemd would, for what the agent asks of it: the unit
// orvik-agent.service (its unit file state: "enabled", "disabled", empty for no such unit file; and
// its ActiveState), the manager's environment, and JobRemoved, sent
// (as the real one does) only while a client is subscribed.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "private_bus.hpp"

namespace orvik::agent::test {

class FakeServiceManager {
public:
    // With `runs_agent`, the unit's agent is this manager's own connection: it owns the agent's
    // name until StopUnit.
    FakeServiceManager(const std::string& address, std::string file_state, std::string active, bool runs_agent = false)
        : file_state_(std::move(file_state)), active_(std::move(active)) {
        bus_ = orvik::test::connect(address);
        // The && chain stops at the first failure, so a bus that failed to connect or a name
        // already owned by someone else leaves ready_ false. The agent's name is requested only
        // when runs_agent is true.
        ready_ = bus_ &&
                 sd_bus_add_object_vtable(bus_.get(), nullptr, "/org/freedesktop/systemd1",
                                          "org.freedesktop.systemd1.Manager", MANAGER, this) >= 0 &&
                 sd_bus_add_object_vtable(bus_.get(), nullptr, UNIT_PATH, "org.freedesktop.systemd1.Unit", UNIT,
                                          this) >= 0 &&
                 sd_bus_request_name(bus_.get(), "org.freedesktop.systemd1", 0) >= 0 &&
                 (!runs_agent || sd_bus_request_name(bus_.get(), "org.orvik.Agent", 0) >= 0);
        // Without ready_, no server exists, so no callback can ever reach this object.
        if (ready_) server_.emplace(bus_.get(), [this] { run_queued(); });
    }
    // Resetting server_ here, before any member is destroyed, means serving has ended before bus_
    // and the fields the callbacks use go away.
    ~FakeServiceManager() { server_.reset(); }
    bool ready() const { return ready_; }

    // What the manager hands to the services it starts ("DISPLAY=:5", ...); no signal, as with the
    // real one.
    void set_environment(std::vector<std::string> environment) {
        const std::lock_guard lock(mutex_);
        environment_ = std::move(environment);
    }
    // A job of `unit` ended (graphical-session.target: the desktop came up): sent only while a
    // client is subscribed.
    void job_removed(std::string unit) {
        const std::lock_guard lock(mutex_);
        // The unit name is moved into the closure. `this` must outlive the closure, which the
        // destructor ensures by ending the server first.
        queued_.push_back([this, unit = std::move(unit)] {
            if (subscribers_ > 0)
                sd_bus_emit_signal(bus_.get(), "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                   "JobRemoved", "uoss", 7u, "/org/freedesktop/systemd1/job/7",
                                   unit.c_str(), "done");
        });
    }
    // Counts Subscribe calls minus Unsubscribe calls, so it can go below zero; any value of zero
    // or less suppresses JobRemoved.
    int subscribers() const { return subscribers_; }
    // "UNIT MODE" of each StopUnit call.
    std::vector<std::string> stopped() {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }
    int environment_reads() const { return environment_reads_; }

private:
    // This is the unit name with systemd's bus-path escaping applied, where "-" becomes _2d and
    // "." becomes _2e.
    static constexpr const char* UNIT_PATH = "/org/freedesktop/systemd1/unit/orvik_2dagent_2eservice";

    // The queue is swapped out under the lock and run outside it. That way a closure, or a
    // concurrent job_removed call, never waits on mutex_ while actions execute, and anything
    // queued meanwhile waits for the next call.
    void run_queued() {
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard lock(mutex_);
            due.swap(queued_);
        }
        for (const auto& action : due) action();
    }

    static int file_state(sd_bus_message* m, void* self, sd_bus_error* error) {
        auto& manager = *static_cast<FakeServiceManager*>(self);
        // An empty state stands for a unit file that does not exist, answered with systemd's
        // NoSuchUnit error.
        if (manager.file_state_.empty())
            return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "No such file or directory");
        return sd_bus_reply_method_return(m, "s", manager.file_state_.c_str());
    }
    static int get_unit(sd_bus_message* m, void* self, sd_bus_error* error) {
        auto& manager = *static_cast<FakeServiceManager*>(self);
        // "inactive" is treated as not loaded, so GetUnit fails instead of returning the path. Any
        // other state, such as "active", returns UNIT_PATH.
        if (manager.active_ == "inactive")
            return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit orvik-agent.service not loaded.");
        return sd_bus_reply_method_return(m, "o", UNIT_PATH);
    }
    static int stop_unit(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& manager = *static_cast<FakeServiceManager*>(self);
        const char* unit = nullptr;
        const char* mode = nullptr;
        sd_bus_message_read(m, "ss", &unit, &mode);
        {
            const std::lock_guard lock(manager.mutex_);
            // Records the call as, for example, "orvik-agent.service replace".
            manager.stopped_.push_back(std::string(unit) + " " + mode);
        }
        // After a stop, GetUnit answers NoSuchUnit and ActiveState reads "inactive".
        manager.active_ = "inactive";
        // This also runs when the agent's name was never requested.
        sd_bus_release_name(sd_bus_message_get_bus(m), "org.orvik.Agent");
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
    }
    static int subscribe(sd_bus_message* m, void* self, sd_bus_error*) {
        ++static_cast<FakeServiceManager*>(self)->subscribers_;
        return sd_bus_reply_method_return(m, "");
    }
    static int unsubscribe(sd_bus_message* m, void* self, sd_bus_error*) {
        --static_cast<FakeServiceManager*>(self)->subscribers_;
        return sd_bus_reply_method_return(m, "");
    }
    static int active_state(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                            sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<FakeServiceManager*>(self)->active_.c_str());
    }
    static int environment(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                           sd_bus_error*) {
        auto& manager = *static_cast<FakeServiceManager*>(self);
        // The read is counted before the lock is taken, so it includes reads whose reply later
        // fails.
        ++manager.environment_reads_;
        const std::lock_guard lock(manager.mutex_);
        // r carries the first error forward: once an append fails, later entries are skipped and
        // the container is left unclosed, with that error returned.
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& entry : manager.environment_)
            if (r >= 0) r = sd_bus_message_append(reply, "s", entry.c_str());
        return r >= 0 ? sd_bus_message_close_container(reply) : r;
    }

    static inline const sd_bus_vtable MANAGER[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetUnitFileState", "s", "s", file_state, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetUnit", "s", "o", get_unit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("StopUnit", "ss", "o", stop_unit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Subscribe", "", "", subscribe, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Unsubscribe", "", "", unsubscribe, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Environment", "as", environment, 0, 0),
        SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
        SD_BUS_VTABLE_END,
    };
    static inline const sd_bus_vtable UNIT[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveState", "s", active_state, 0, 0),
        SD_BUS_VTABLE_END,
    };

    // file_state_ is fixed at construction, while active_ changes only in stop_unit.
    std::string file_state_, active_;
    std::mutex mutex_;
    std::vector<std::string> environment_;
    std::vector<std::string> stopped_;
    // These closures wait for the server's next run_queued call.
    std::vector<std::function<void()>> queued_;
    std::atomic<int> subscribers_{0};
    std::atomic<int> environment_reads_{0};
    orvik::test::Bus bus_;
    bool ready_ = false;
    std::optional<orvik::test::ServeInThread> server_;
};

}  // namespace orvik::agent::test
