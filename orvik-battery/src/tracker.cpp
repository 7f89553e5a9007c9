#include "orvik/battery/tracker.hpp"

#include <ostream>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace orvik::battery {

Tracker::Tracker(hid::HidContext& context, TrackerOptions options, std::ostream& out, std::ostream& err)
    : context_(context), options_(options), out_(out), err_(err) {}

PollSummary Tracker::poll(Scope scope) {
    PollSummary summary;
    std::set<Key> seen;
    for (const BatteryMouse& found : battery_mice(context_.devices(), options_.only)) {
        const Key key{found.model, found.ordinal};
        seen.insert(key);
        ++summary.present;
        auto it = mice_.find(key);
        const bool known = it != mice_.end() && it->second.path == found.path &&
                           it->second.reading.state == Reading::State::Read;
        if (scope == Scope::Newcomers && known) continue;
        std::optional<Reading> reading = read_battery(context_, found, options_.lock_wait);
        if (!reading) {
            // Left as it was; a newcomer stays one until it is read.
            ++summary.busy;
            continue;
        }
        Tracked& mouse = it != mice_.end() ? it->second : mice_[key];
        mouse.path = found.path;
        report(key, mouse, std::move(*reading));
        if (mouse.reading.state == Reading::State::Read) ++summary.read;
    }
    for (auto& [key, mouse] : mice_) {
        if (seen.contains(key) || mouse.path.empty()) continue;
        mouse.path.clear();
        report(key, mouse, Reading::disconnected());
    }
    return summary;
}

void Tracker::report(const Key& key, Tracked& mouse, Reading reading) {
    // A mouse that went away while its node was being read is away.
    if (reading.state == Reading::State::Disconnected) mouse.path.clear();
    mouse.reading = std::move(reading);
    // Compared as printed: a JSON line also changes with the threshold, which the text leaves out.
    std::string line = options_.json ? json_line(*key.model, mouse.reading) : text_line(*key.model, mouse.reading);
    if (line != mouse.line) {
        out_ << line << '\n' << std::flush;
        mouse.line = std::move(line);
    }
    alert_if_crossed(key, mouse);
}

void Tracker::alert_if_crossed(const Key& key, Tracked& mouse) {
    if (mouse.reading.state != Reading::State::Read) return;  // not known: no new crossing either way
    const hid::BatteryStatus& status = mouse.reading.status;
    const Alert now = next_alert(mouse.alert, status);
    const bool crossed = now > mouse.alert;
    mouse.alert = now;
    if (options_.notifier == nullptr) return;
    if (now == Alert::None && mouse.notification != 0) {
        // Charging, or charged enough: the notice has lost its reason.
        options_.notifier->close(std::exchange(mouse.notification, 0));
        return;
    }
    if (!crossed) return;

    Notification n;
    n.critical = now == Alert::Critical;
    n.summary = n.critical ? "Mouse battery almost empty" : "Mouse battery low";
    n.body = fmt::format("{}: {} % left (warning at {} %). Connect it to charge.", key.model->name, status.level,
                         status.low_threshold);
    n.icon = n.critical ? "battery-empty" : "battery-caution";
    n.replaces = mouse.notification;
    // The answer comes later; a tracker gone by then takes nothing from it.
    options_.notifier->show(n, [this, key, alive = std::weak_ptr<int>(alive_)](
                                   std::expected<std::uint32_t, std::string> shown) {
        if (alive.expired()) return;
        if (shown) {
            Tracked& mouse = mice_[key];
            // The reason may have gone while the server was answering.
            if (mouse.alert == Alert::None)
                options_.notifier->close(*shown);
            else
                mouse.notification = *shown;
            return;
        }
        err_ << fmt::format("warning: {}: could not show the low-battery notification: {}\n", key.model->name,
                            shown.error())
             << std::flush;
    });
}

const Reading* Tracker::reading_of(const std::string& path) const {
    for (const auto& [key, mouse] : mice_)
        if (!path.empty() && mouse.path == path) return &mouse.reading;
    return nullptr;
}

}  // namespace orvik::battery
