// The Power page: battery level and low-battery threshold, and the idle (sleep) time. Each
// section is drawn only for models that have it.

#include <cstdint>

#include <fmt/format.h>

#include "app.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "pages.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

constexpr float SECTION_GAP = 16;
constexpr int THRESHOLD_MIN = 5;
constexpr int THRESHOLD_MAX = 25;

void battery_section(ConfiguratorApp& app) {
    ui::heading("Battery");
    if (const auto& battery = app.snapshot.battery)
        ui::label(fmt::format("Level: {}% ({})", battery->level, battery->charging ? "charging" : "discharging"));
    ui::slider("threshold", app.threshold_edit, THRESHOLD_MIN, THRESHOLD_MAX, 1, "low threshold (%)");
    if (ui::button("Apply threshold") && app.device_handle) {
        const std::uint8_t percent = app.threshold_edit;
        if (app.apply_result("set threshold", hid::set_low_battery_threshold(*app.device_handle, percent)) &&
            app.snapshot.battery)
            app.snapshot.battery->low_threshold = percent;
    }
    ui::space(SECTION_GAP);
}

void idle_section(ConfiguratorApp& app, const hid::IdleCaps& idle) {
    ui::heading("Idle / sleep");
    ui::slider("idle", app.idle_edit, idle.min_seconds, idle.max_seconds, 1, "seconds");
    if (ui::button("Apply idle") && app.device_handle) {
        const std::uint16_t seconds = app.idle_edit;
        if (app.apply_result("set idle", hid::set_idle_time(*app.device_handle, seconds)))
            app.snapshot.idle_seconds = seconds;
    }
}

}  // namespace

void show_power_page(ConfiguratorApp& app) {
    // Catalog entries outlive the handle, so the model stays valid if an Apply loses the mouse.
    const hid::DeviceModel* model = app.connected_model();
    if (model == nullptr) return;

    if (model->battery_txn_id) battery_section(app);
    if (model->idle) idle_section(app, *model->idle);
}

}  // namespace orvik::gui
