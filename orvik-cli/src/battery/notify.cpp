/*
 * Sends desktop notifications by calling Notify on the freedesktop Notifications service over the
 * user's session bus through sd-bus. DesktopNotifier opens the bus on its first show and keeps it
 * in bus_ for later calls. It drops the bus only when a call reports the connection reset or not
 * connected, so the next show connects again. Each show builds the request, waits up to
 * CALL_TIMEOUT_USEC (5 s) for the reply and gives either the server's id or readable error text.
 */
#include "battery/notify.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

namespace orvik::cli::battery {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* APP_NAME = "orvik";
constexpr std::uint8_t URGENCY_NORMAL = 1;
constexpr std::uint8_t URGENCY_CRITICAL = 2;
// A notification server answers at once; a hung one must not hold up the watch for long.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 5'000'000;

struct BusUnref {
    // Flushing before close sends anything still queued, so destroying the unique_ptr does not
    // drop pending messages.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus reports errors as negative errno values, so the sign is flipped for strerror: r = -ENOENT
// reads as the text for ENOENT.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

class DesktopNotifier final : public Notifier {
public:

    std::expected<std::uint32_t, std::string> show(const Notification& n) override {
        if (!bus_) {
            sd_bus* opened = nullptr;
            if (int r = sd_bus_open_user(&opened); r < 0)
                return std::unexpected(fmt::format("no session bus: {}", errno_text(r)));
            bus_.reset(opened);
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &raw, SERVICE, OBJECT, INTERFACE, "Notify");
        if (r < 0) return std::unexpected(fmt::format("cannot build the request: {}", errno_text(r)));
        MessagePtr request(raw);

        const std::uint8_t urgency = n.critical ? URGENCY_CRITICAL : URGENCY_NORMAL;
        // Notify's arguments in order: app name, replaced id, icon, summary and body. Then come an
        // empty actions array, a hints dict holding only urgency as a byte, and -1 as the expire
        // timeout. Each later append runs only while r is non-negative, so the first failure is
        // the one reported.
        r = sd_bus_message_append(request.get(), "susss", APP_NAME, n.replaces, n.icon.c_str(), n.summary.c_str(),
                                  n.body.c_str());
        if (r >= 0) r = sd_bus_message_append(request.get(), "as", 0);
        if (r >= 0) r = sd_bus_message_append(request.get(), "a{sv}", 1, "urgency", "y", urgency);
        if (r >= 0) r = sd_bus_message_append(request.get(), "i", -1);
        if (r < 0) return std::unexpected(fmt::format("cannot build the request: {}", errno_text(r)));

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply_raw = nullptr;
        r = sd_bus_call(bus_.get(), request.get(), CALL_TIMEOUT_USEC, &error, &reply_raw);
        // Wrapped before r is checked, so the reply is released on every path; it stays null when
        // the call failed.
        MessagePtr reply(reply_raw);
        if (r < 0) {
            std::string why = sd_bus_error_is_set(&error) != 0 && error.message != nullptr
                                  ? std::string(error.message)
                                  : errno_text(r);
            sd_bus_error_free(&error);
            // A bus that went away is opened anew next time.
            if (r == -ECONNRESET || r == -ENOTCONN) bus_.reset();
            return std::unexpected(fmt::format("no notification service answered: {}", why));
        }
        std::uint32_t id = 0;
        // A reply whose id cannot be read still counts as shown, with id 0.
        if (sd_bus_message_read(reply.get(), "u", &id) < 0) return 0u;
        return id;
    }

private:
    BusPtr bus_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier() {
    return std::make_unique<DesktopNotifier>();
}

}  // namespace orvik::cli::battery
