/*
 * Stands in for the desktop's notification service on a private bus, recording each Notify and
 * CloseNotification call so tests can read them back. The constructor connects, exports the two
 * methods and takes the service name, then serves the bus through ServeInThread, so calls arrive
 * on another thread while the test thread reads the records. The mutex guards everything the two
 * threads share except the two atomics. Each answer's id is 40 plus the number of Notify calls
 * recorded at the moment it is answered.
 */
#pragma once
// A notification server of the test's own: owns org.freedesktop.Notifications on a private bus and
// records every Notify and CloseNotification call. It can hold its answers back (a slow server) or refuse every call.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "private_bus.hpp"

namespace orvik::agent::test {

// One Notify call's arguments; urgency stays empty when the hints carry no "urgency" entry.
struct Received {
    std::string app;
    std::uint32_t replaces = 0;
    std::string icon, summary, body;
    std::optional<std::uint8_t> urgency;
    std::int32_t timeout = 0;
};

class FakeNotificationServer {
public:
    explicit FakeNotificationServer(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ready_ = sd_bus_start(bus_) >= 0 &&
                 sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", VTABLE, this) >= 0 &&
                 sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
        // The callback answers whatever was held whenever it runs while hold_ is off, which is how
        // hold(false) releases the held calls.
        if (ready_) server_.emplace(bus_, [this] {
            if (!hold_) answer_held();
        });
    }
    // The serving object is reset first, before the held messages and the bus it serves are
    // released.
    ~FakeNotificationServer() {
        server_.reset();
        for (sd_bus_message* m : held_) sd_bus_message_unref(m);
        sd_bus_flush_close_unref(bus_);
    }
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool ready() const { return ready_; }
    // While held, calls are recorded but not answered; released, the held ones are answered.
    void hold(bool held) { hold_ = held; }
    // Every call is answered with this D-Bus error from now on.
    void refuse_with(std::string error_name) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(error_name);
    }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Counts refusals too, since answer() counts before it checks refusal_.
    std::size_t answered() const { return answered_; }
    // The ids of CloseNotification calls, in order.
    std::vector<std::uint32_t> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // The held calls are taken out under the lock but answered outside it, because answer() takes
    // the same non-recursive mutex itself.
    void answer_held() {
        std::vector<sd_bus_message*> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (sd_bus_message* m : held) {
            answer(m);
            sd_bus_message_unref(m);
        }
    }
    int answer(sd_bus_message* m) {
        ++answered_;
        std::string refusal;
        std::uint32_t id = 0;
        {
            std::lock_guard lock(mutex_);
            refusal = refusal_;
            // For example, the first call is answered at once as 41. A call held while a second
            // one arrives is answered as 42.
            id = static_cast<std::uint32_t>(40 + received_.size());
        }
        if (!refusal.empty()) return sd_bus_reply_method_errorf(m, refusal.c_str(), "refused by the test");
        return sd_bus_reply_method_return(m, "u", id);
    }

    static int notify(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* server = static_cast<FakeNotificationServer*>(self);
        Received r;
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        sd_bus_message_read(m, "susss", &app, &r.replaces, &icon, &summary, &body);
        r.app = app;
        r.icon = icon;
        r.summary = summary;
        r.body = body;
        // The actions array is skipped, and the hints dictionary is walked entry by entry. Only
        // "urgency" is read, as a byte inside its variant.
        sd_bus_message_skip(m, "as");
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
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
        {
            std::lock_guard lock(server->mutex_);
            server->received_.push_back(r);
            if (server->hold_) {
                server->held_.push_back(sd_bus_message_ref(m));
                // Returning 1 without a reply leaves the call unanswered until answer_held replies
                // to the extra reference kept here.
                return 1;
            }
        }
        return server->answer(m);
    }

    static int close_notification(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* server = static_cast<FakeNotificationServer*>(self);
        std::uint32_t id = 0;
        sd_bus_message_read(m, "u", &id);
        {
            std::lock_guard lock(server->mutex_);
            server->closed_.push_back(id);
        }
        // CloseNotification is never held or refused: it always gets an empty reply.
        return sd_bus_reply_method_return(m, "");
    }

    // These signatures must match what notify and close_notification read. UNPRIVILEGED lets any
    // connection on the bus call them.
    static inline const sd_bus_vtable VTABLE[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", close_notification, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    // Atomic because the test thread sets or reads these while the serving thread uses them.
    std::atomic<bool> hold_{false};
    std::atomic<std::size_t> answered_{0};
    std::optional<orvik::test::ServeInThread> server_;
    // Guards received_, closed_, held_ and refusal_.
    std::mutex mutex_;
    std::vector<Received> received_;
    std::vector<std::uint32_t> closed_;
    std::vector<sd_bus_message*> held_;
    std::string refusal_;
};

}  // namespace orvik::agent::test
