// The Power page: battery level and low-battery threshold, and the idle (sleep) time. Each
// section is drawn only for models that have it.

#include <cstdint>

#include <fmt/format.h>

#include "app.hpp"
#include "apply_feedback.hpp"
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
    apply_button(app, "Apply threshold", app.threshold_edit != app.applied.threshold, [&app] {
        const std::uint8_t percent = app.threshold_edit;
        if (!app.apply_result("set threshold", hid::set_low_battery_threshold(*app.device_handle, percent)))
            return false;
        if (app.snapshot.battery) app.snapshot.battery->low_threshold = percent;
        app.applied.threshold = percent;
        return true;
    });
    ui::space(SECTION_GAP);
}

void idle_section(ConfiguratorApp& app, const hid::IdleCaps& idle) {
    ui::heading("Idle / sleep");
    ui::slider("idle", app.idle_edit, idle.min_seconds, idle.max_seconds, 1, "seconds");
    apply_button(app, "Apply idle", app.idle_edit != app.applied.idle, [&app] {
        const std::uint16_t seconds = app.idle_edit;
        if (!app.apply_result("set idle", hid::set_idle_time(*app.device_handle, seconds))) return false;
        app.snapshot.idle_seconds = seconds;
        app.applied.idle = seconds;
        return true;
    });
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
