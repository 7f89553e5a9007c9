#pragma once
// Desktop notifications through the freedesktop Notifications interface on the session bus.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace orvik::cli::battery {

struct Notification {
    std::string summary;
    std::string body;
    std::string icon;           // a freedesktop icon name
    bool critical = false;      // urgency 2 instead of 1
    std::uint32_t replaces = 0;  // an earlier notification this one takes the place of, or 0
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the notification; gives the id the server assigned, or why it could not be shown.
    virtual std::expected<std::uint32_t, std::string> show(const Notification& notification) = 0;
};

// Talks to org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS, or the
// user's bus). The connection is made at the first notification and kept.
std::unique_ptr<Notifier> make_desktop_notifier();

}  // namespace orvik::cli::battery
