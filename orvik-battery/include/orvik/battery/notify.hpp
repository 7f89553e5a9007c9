#pragma once
// Desktop notifications as the battery tracker raises them. The D-Bus side is not part of `orvik`
// (it lives in the orvik-agent program, which `orvik battery --notify` hands over to).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "orvik/battery/loop_source.hpp"

namespace orvik::battery {

struct Notification {
    std::string summary;
    std::string body;
    std::string icon;           // a freedesktop icon name
    bool critical = false;      // urgency 2 instead of 1
    std::uint32_t replaces = 0;  // an earlier notification this one takes the place of, or 0
};

// How a notification ended: the id the server gave it, or why it was not shown.
using Shown = std::function<void(std::expected<std::uint32_t, std::string>)>;

class Notifier {
public:
    virtual ~Notifier() = default;
    // Sends the notification without waiting for the server. `done` comes later, from the loop
    // serving source(), with the id or with a failure worth a warning (a refusal, or no service
    // there to show it). A server that is merely slow is not a failure: no call then.
    virtual void show(const Notification& notification, Shown done) = 0;
    // Takes a shown notification off the screen (its reason went), without waiting for the server.
    virtual void close(std::uint32_t id) { (void)id; }
    // What a poll loop serves so that answers arrive; null when the notifier needs nothing.
    virtual LoopSource* source() { return nullptr; }
    // Serves the answers still outstanding for up to `limit` (before a one-shot run exits).
    virtual void settle(std::chrono::milliseconds limit) { (void)limit; }
};

}  // namespace orvik::battery
