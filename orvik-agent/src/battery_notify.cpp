/*
 * Runs the battery library's command in a real process. It opens the device context (real, or
 * simulated when `simulate` names models) and a desktop notifier that opens its own session bus.
 * Only when the request watches does it also make a waiter that wakes on hotplug announcements and
 * on the notifier's bus. If the context or the waiter cannot be made, it writes one line to `err`
 * and returns the device-or-system status; otherwise it returns whatever run_battery gives.
 */
#include "battery_notify.hpp"

#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "desktop_notifier.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/exit_status.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/sim/process_context.hpp"

namespace orvik::agent {

int run_battery_notify(const std::vector<hid::VidPid>& simulate, const battery::BatteryRequest& request,
                       std::ostream& out, std::ostream& err) {
    auto context = sim::open_process_context(simulate, err);
    if (!context) {
        err << fmt::format("error: {}\n",
                           settings::printable(hid::DeviceError::backend(std::move(context.error())).message()));
        return EXIT_DEVICE_OR_SYSTEM;
    }
    std::unique_ptr<battery::Notifier> notifier = make_desktop_notifier();
    std::unique_ptr<battery::Waiter> waiter;
    if (request.watch) {
        // Without announcements (no udev daemon, a container) the watch polls.
        std::unique_ptr<hid::HotplugSource> hotplug;
        // A failed hotplug open leaves `hotplug` null, and the waiter is still made, from the
        // notifier's source alone.
        if (auto monitor = sim::open_process_hotplug(simulate, err)) hotplug = std::move(*monitor);
        auto made = battery::make_signal_waiter(std::move(hotplug), notifier->source());
        if (!made) {
            err << fmt::format("error: {}\n", made.error());
            return EXIT_DEVICE_OR_SYSTEM;
        }
        waiter = std::move(*made);
    }
    // Without --watch the waiter pointer is null. The notifier and waiter are locals here, so both
    // outlive run_battery.
    battery::BatteryServices services{out, err, notifier.get(), waiter.get()};
    return battery::run_battery(**context, request, services);
}

}  // namespace orvik::agent
