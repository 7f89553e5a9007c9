/*
 * Runs the battery command: checks an optional device filter against the catalog, builds one
 * Tracker, then either hands it to the watch loop or takes a single reading of every matching
 * mouse and turns the poll summary into an exit status. A filter naming an unknown model, or a
 * model without a battery, fails before any device is opened. Notifications reach the tracker only
 * when the request asks for them, and a single reading waits briefly for their answers before it
 * returns.
 */
#include "orvik/battery/command.hpp"

#include <ostream>

#include <fmt/format.h>

#include "orvik/battery/tracker.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/error.hpp"

namespace orvik::battery {

namespace {

// How long a single reading waits for the notification server before it exits.
constexpr std::chrono::seconds NOTIFY_SETTLE_LIMIT{5};
constexpr std::string_view NONE_FOUND = "no supported Norvel mouse with a battery found";

// Always returns 1, so callers can return it directly as the exit status.
int failure(std::ostream& err, std::string_view message) {
    err << fmt::format("error: {}\n", message);
    return 1;
}

// A null notifier turns the tracker's alerts off entirely.
Notifier* tracker_notifier(const BatteryRequest& request, const BatteryServices& services) {
    return request.notify ? services.notifier : nullptr;
}

}  // namespace

int run_battery(hid::HidContext& context, const BatteryRequest& request, BatteryServices& services) {
    const hid::DeviceModel* only = nullptr;
    if (request.device) {
        only = hid::find_model(request.device->vendor_id, request.device->product_id);
        if (only == nullptr)
            return failure(services.err,
                           hid::DeviceError::unsupported_device(request.device->vendor_id, request.device->product_id)
                               .message());
        // A known model with no battery transaction fails here, before any device is touched.
        if (!only->battery_txn_id) return failure(services.err, fmt::format("{} has no battery", only->name));
    }
    Tracker tracker(context,
                    TrackerOptions{.json = request.json,
                                   .only = only,
                                   .notifier = tracker_notifier(request, services)},
                    services.out, services.err);

    if (request.watch) {
        // In watch mode an absent mouse is only noted; the loop then waits for one to appear.
        if (battery_mice(context.devices(), only).empty())
            services.err << fmt::format("{}; waiting for one\n", NONE_FOUND) << std::flush;
        return watch(context, tracker, *request.watch, services.now, *services.waiter, services.out, services.err);
    }

    const PollSummary summary = tracker.poll(Tracker::Scope::Everyone);
    if (tracker_notifier(request, services) != nullptr) services.notifier->settle(NOTIFY_SETTLE_LIMIT);
    // Exit ladder: any mouse read gives 0, even if others were asleep; mice present but none read
    // give 1; otherwise the error names the filtered device or says none was found.
    if (summary.read > 0) return 0;
    if (summary.present > 0) return failure(services.err, "no mouse could be read");
    if (request.device)
        return failure(services.err,
                       hid::DeviceError::device_not_found(request.device->vendor_id, request.device->product_id).message());
    return failure(services.err, NONE_FOUND);
}

}  // namespace orvik::battery
