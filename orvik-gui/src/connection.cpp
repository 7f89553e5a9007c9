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

hid::Result<hid::Device> open_requested(hid::HidContext& context, hid::VidPid requested) {
    const hid::DeviceModel* model = hid::find_model(requested.vendor_id, requested.product_id);
    if (model == nullptr)
        return std::unexpected(hid::DeviceError::unsupported_device(requested.vendor_id, requested.product_id));
    auto opened = hid::open_device(context, context.devices(), requested.vendor_id, requested.product_id,
                                   model->interface_number);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return hid::Device(*model, std::move(*opened));
}

// Up to ten queries, in a fixed order; a failed query leaves its field at the not-read value.
DeviceSnapshot read_snapshot(const hid::Device& device) {
    const hid::DeviceModel& model = device.model();
    DeviceSnapshot s;
    s.model_name = std::string(model.name);

    auto serial = hid::read_serial(device);
    s.serial = serial ? std::move(*serial) : std::string(UNAVAILABLE);

    auto firmware = hid::read_firmware(device);
    s.firmware = firmware ? fmt::format("v{}.{}", firmware->major, firmware->minor) : std::string(UNAVAILABLE);

    if (model.dpi) {
        if (auto dpi = hid::read_dpi(device)) {
            s.dpi_x = dpi->x;
            s.dpi_y = dpi->y;
        }
    }
    if (model.polling) {
        if (auto rate = hid::read_polling_rate(device)) s.polling_rate = rate->value_or(0);
    }
    if (model.lighting && !model.lighting->zones.empty()) {
        if (auto brightness = hid::read_brightness(device, model.lighting->zones.front()))
            s.brightness = *brightness;
    }
    if (model.dpi && model.dpi->max_stages != 0) {
        if (auto stages = hid::read_dpi_stages(device)) s.dpi_stages = std::move(*stages);
    }
    if (model.battery_txn_id) {
        if (auto battery = hid::read_battery(device)) s.battery = *battery;
    }
    if (model.idle) {
        if (auto idle = hid::read_idle_time(device)) s.idle_seconds = *idle;
    }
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

    auto outcome = requested ? open_requested(*hid_context, *requested)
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
