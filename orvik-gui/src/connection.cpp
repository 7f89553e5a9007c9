// The device connection: opening the mouse, reading its snapshot, seeding the edit values,
// reconnecting, and turning settings-command failures into the status text.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app.hpp"
#include "orvik/hid/catalog.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

// The queries' results; a failed query leaves its field at the not-read value.
DeviceSnapshot read_snapshot(const hid::Device& device) {
    const hid::DeviceReadings r = hid::read_device_state(device);
    DeviceSnapshot s;
    s.model_name = std::string(device.model().name);
    s.serial = r.serial ? *r.serial : std::string(UNAVAILABLE);
    s.firmware = r.firmware ? fmt::format("v{}.{}", r.firmware->major, r.firmware->minor) : std::string(UNAVAILABLE);
    if (r.dpi && *r.dpi) {
        s.dpi_x = (*r.dpi)->x;
        s.dpi_y = (*r.dpi)->y;
    }
    if (r.polling_rate && *r.polling_rate) s.polling_rate = (*r.polling_rate)->value_or(0);
    if (r.brightness && *r.brightness) s.brightness = **r.brightness;
    if (r.dpi_stages && *r.dpi_stages) s.dpi_stages = **r.dpi_stages;
    if (r.battery && *r.battery) s.battery = **r.battery;
    if (r.idle_seconds && *r.idle_seconds) s.idle_seconds = **r.idle_seconds;
    return s;
}

void seed_edit_values(ConfiguratorApp& app, const DeviceSnapshot& s) {
    app.dpi_edit = std::max(app.dpi_edit, s.dpi_x);
    if (s.polling_rate != 0) app.polling_edit = s.polling_rate;
    app.brightness_edit = s.brightness;
    if (s.dpi_stages) {
        app.active_stage_edit = s.dpi_stages->active_stage == 0 ? 1 : s.dpi_stages->active_stage;
        app.stages_edit = s.dpi_stages->stages;
    }
    if (s.battery) app.threshold_edit = s.battery->low_threshold;
    if (s.idle_seconds) app.idle_edit = *s.idle_seconds;
}

}  // namespace

void ConfiguratorApp::try_connect() {
    last_attempt = clock();
    if (!hid_context) {
        last_error = std::string(HIDAPI_INIT_FAILED);
        return;
    }

    // A failed enumeration leaves an empty list; the attempt goes on with it.
    (void)hid_context->refresh();

    auto outcome = requested ? hid::open_requested_device(*hid_context, hid_context->devices(), *requested)
                             : hid::find_supported_device(*hid_context, hid_context->devices());
    if (!outcome) {
        device_handle.reset();
        if (outcome.error().kind() == hid::ErrorKind::DeviceNotFound)
            last_error.reset();
        else
            last_error = fmt::format("Connect failed: {}", outcome.error().message());
        return;
    }

    last_error.reset();
    DeviceSnapshot fresh = read_snapshot(*outcome);
    seed_edit_values(*this, fresh);
    snapshot = std::move(fresh);
    // A mouse that was open (Reconnect) is closed only now, after the new one was opened and read.
    device_handle.reset();
    device_handle.emplace(std::move(*outcome));
}

void ConfiguratorApp::connection_tick() {
    if (device_handle) return;
    const TimePoint now = clock();
    if (now < last_attempt) return;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - last_attempt) >= RECONNECT_INTERVAL) try_connect();
}

bool ConfiguratorApp::apply_result(std::string_view label, const hid::Result<void>& outcome) {
    if (outcome) return true;
    if (outcome.error().kind() == hid::ErrorKind::Disconnected) {
        device_handle.reset();
        last_error = std::string(DISCONNECTED_TEXT);
    } else {
        last_error = fmt::format("{}: {}", label, outcome.error().message());
    }
    return false;
}

void ConfiguratorApp::create_connection(const HidContextFactory& factory) {
    // A context that cannot be created stays absent; the first attempt reports it.
    if (factory) {
        if (auto context = factory()) hid_context = std::move(*context);
    }
    last_attempt = clock() - RECONNECT_INTERVAL;
    try_connect();
}

}  // namespace orvik::gui
