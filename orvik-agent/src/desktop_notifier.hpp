#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus, sent without
// waiting: the answer is taken when the bus is next served.

#include <memory>

#include <systemd/sd-bus.h>

#include "orvik/battery/notify.hpp"

namespace orvik::agent {

// Opens the session bus (DBUS_SESSION_BUS_ADDRESS, or the user's bus) at the first notification
// and serves it through source().
std::unique_ptr<battery::Notifier> make_desktop_notifier();

// Uses a bus that is already open and served by the caller's own event loop; source() is null.
std::unique_ptr<battery::Notifier> make_desktop_notifier(sd_bus* served_bus);

}  // namespace orvik::agent
