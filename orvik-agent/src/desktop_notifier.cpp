/*
 * Implements battery::Notifier by calling Notify on the notification service without waiting for
 * the answer. Each show() builds the request and appends a Pending to a std::list, whose elements
 * keep their address, so the pointer handed to sd-bus as userdata stays valid. on_reply unlinks
 * that entry and calls its callback with the id or an error. Without a bus handed in, the notifier
 * opens the user bus at first use and offers itself as a LoopSource for the caller's poll. It
 * drops that bus when it fails, so the next show() reconnects. settle() serves the bus until
 * answers arrive or a limit passes.
 */
#include "desktop_notifier.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <string_view>

#include <fmt/format.h>
#include <time.h>

#include "sd_bus_ptr.hpp"

namespace orvik::agent {

namespace {

using battery::LoopSource;
using battery::Notification;
using battery::Shown;

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* APP_NAME = "orvik";
constexpr std::uint8_t URGENCY_NORMAL = 1;
constexpr std::uint8_t URGENCY_CRITICAL = 2;

// sd-bus reports failures as negative errno values, so the sign is flipped before strerror.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

// Answers that only say the server was slow: the notification may well be on screen.
bool is_slow_answer(const sd_bus_error* error) {
    return sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) || sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT);
}

// Nobody owns the name and nothing can be started for it.
bool is_no_service(const sd_bus_error* error) {
    return sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// sd_bus_get_timeout gives its deadline in CLOCK_MONOTONIC microseconds, so timeout_ms and settle
// compare against this same clock.
std::uint64_t monotonic_usec() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

class DesktopNotifier final : public battery::Notifier, private LoopSource {
public:
    // `served`: a bus the caller's loop serves; none: the notifier opens and serves its own.
    explicit DesktopNotifier(sd_bus* served) : served_(served != nullptr) {
        // When sharing a bus, show() never opens another one, and a failed send does not reset it.
        if (served != nullptr) bus_ = share_bus(served);
    }
    ~DesktopNotifier() override {
        // Outstanding answers are dropped with their slots before the bus goes.
        pending_.clear();
    }
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void show(const Notification& n, Shown done) override {
        if (!bus_) {
            sd_bus* opened = nullptr;
            if (int r = sd_bus_open_user(&opened); r < 0) {
                done(std::unexpected(fmt::format("no session bus: {}", errno_text(r))));
                return;
            }
            bus_.reset(opened);
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &raw, SERVICE, OBJECT, INTERFACE, "Notify");
        MessagePtr request(raw);
        const std::uint8_t urgency = n.critical ? URGENCY_CRITICAL : URGENCY_NORMAL;
        if (r >= 0)
            r = sd_bus_message_append(request.get(), "susss", APP_NAME, n.replaces, n.icon.c_str(), n.summary.c_str(),
                                      n.body.c_str());
        // No actions: the array of strings is empty.
        if (r >= 0) r = sd_bus_message_append(request.get(), "as", 0);
        // The hints dictionary holds one entry: urgency, as a byte.
        if (r >= 0) r = sd_bus_message_append(request.get(), "a{sv}", 1, "urgency", "y", urgency);
        // An expire timeout of -1 leaves the display time to the server.
        if (r >= 0) r = sd_bus_message_append(request.get(), "i", -1);
        if (r < 0) {
            done(std::unexpected(fmt::format("cannot build the request: {}", errno_text(r))));
            return;
        }
        // The entry is linked before the call so that its address can serve as userdata; adding or
        // erasing other entries does not move it.
        Pending& pending = pending_.emplace_back();
        pending.owner = this;
        pending.done = std::move(done);
        // The stored iterator lets on_reply erase its own entry without searching.
        pending.self = std::prev(pending_.end());
        sd_bus_slot* slot = nullptr;
        // The bus's default reply timeout: long, and a late answer costs nothing but its id.
        r = sd_bus_call_async(bus_.get(), &slot, request.get(), on_reply, &pending, 0);
        if (r < 0) {
            // The callback is moved out before pop_back destroys the entry, and it is called only
            // after the list is back in order.
            Shown failed = std::move(pending.done);
            pending_.pop_back();
            // A bus that went away is opened anew next time.
            if (!served_) bus_.reset();
            failed(std::unexpected(fmt::format("no notification service answered: {}", errno_text(r))));
            return;
        }
        pending.slot.reset(slot);
    }

    void close(std::uint32_t id) override {
        // Id 0 is what on_reply reports when the answer carried no readable id, so there is
        // nothing to close.
        if (!bus_ || id == 0) return;
        // No answer is asked for: a notice already dismissed is not worth a line.
        const int r = sd_bus_call_method_async(bus_.get(), nullptr, SERVICE, OBJECT, INTERFACE, "CloseNotification",
                                               nullptr, nullptr, "u", id);
        // On its own bus no loop may write queued messages yet, so the flush sends the call now.
        if (r >= 0 && !served_) sd_bus_flush(bus_.get());
    }

    LoopSource* source() override { return served_ ? nullptr : this; }

    // For example, a limit of 500 ms dispatches and waits in turns until every answer is in, the
    // bus is lost, or about 500 ms have passed.
    void settle(std::chrono::milliseconds limit) override {
        const std::uint64_t until = monotonic_usec() + static_cast<std::uint64_t>(limit.count()) * 1000u;
        while (bus_ && !pending_.empty()) {
            dispatch();
            const std::uint64_t now = monotonic_usec();
            if (pending_.empty() || now >= until) return;
            if (bus_ && sd_bus_wait(bus_.get(), until - now) < 0) return;
        }
    }

private:
    struct Pending {
        DesktopNotifier* owner = nullptr;
        Shown done;
        SlotPtr slot;
        std::list<Pending>::iterator self;
    };

    static int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* pending = static_cast<Pending*>(userdata);
        DesktopNotifier& owner = *pending->owner;
        // The callback is taken and the entry erased before the callback runs, so a show() made
        // from inside it adds to a list that no longer holds this entry.
        Shown done = std::move(pending->done);
        owner.pending_.erase(pending->self);  // the bus holds the slot while this runs
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        if (error != nullptr) {
            // On a timeout or no-reply, `done` is dropped without being called, because the notice
            // may well be on screen.
            if (is_slow_answer(error)) return 0;
            const std::string why = error->message != nullptr ? error->message : error->name;
            done(std::unexpected(is_no_service(error) ? fmt::format("no notification service answered: {}", why)
                                                      : fmt::format("the notification service refused it: {}", why)));
            return 0;
        }
        std::uint32_t id = 0;
        // An unreadable id becomes 0, which close() later ignores.
        if (sd_bus_message_read(reply, "u", &id) < 0) id = 0;
        done(id);
        return 0;
    }

    // LoopSource: the notifier's own bus.
    int fd() const override { return bus_ ? sd_bus_get_fd(bus_.get()) : -1; }
    short events() const override {
        const int e = bus_ ? sd_bus_get_events(bus_.get()) : 0;
        return static_cast<short>(std::max(e, 0));
    }
    int timeout_ms() const override {
        std::uint64_t at = 0;
        if (!bus_ || sd_bus_get_timeout(bus_.get(), &at) < 0 || at == UINT64_MAX) return -1;
        const std::uint64_t now = monotonic_usec();
        // Rounds up to whole milliseconds so the poll never wakes before the deadline, and caps at
        // one day to fit an int; for example, 1500 µs ahead gives 2 ms.
        return at <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((at - now + 999) / 1000, 24 * 3600 * 1000));
    }
    void dispatch() override {
        while (bus_) {
            const int r = sd_bus_process(bus_.get(), nullptr);
            // Zero means nothing more is waiting; a positive result means one message was handled,
            // so the loop processes again.
            if (r == 0) return;
            if (r < 0) {
                // Lost: answers still outstanding will not come; the next notification reconnects.
                pending_.clear();
                bus_.reset();
                return;
            }
        }
    }

    bool served_;
    BusPtr bus_;
    std::list<Pending> pending_;
};

}  // namespace

std::unique_ptr<battery::Notifier> make_desktop_notifier() { return std::make_unique<DesktopNotifier>(nullptr); }

std::unique_ptr<battery::Notifier> make_desktop_notifier(sd_bus* served_bus) {
    return std::make_unique<DesktopNotifier>(served_bus);
}

}  // namespace orvik::agent
