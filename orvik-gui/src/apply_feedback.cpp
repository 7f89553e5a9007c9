#include "apply_feedback.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "app.hpp"
#include "pages.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace {

constexpr ui::Colour APPLIED_TEXT_COLOUR{128, 224, 128, 255};
constexpr ui::Colour HELD_ELSEWHERE_COLOUR{240, 200, 96, 255};

std::size_t zone_count(const ConfiguratorApp& app) {
    const orvik::hid::DeviceModel* model = app.connected_model();
    return model != nullptr && model->lighting ? model->lighting->zones.size() : 0;
}

}  // namespace

void remember_connected_values(ConfiguratorApp& app) {
    AppliedValues& a = app.applied;
    // The seeded DPI may differ from what the mouse reported (it never goes down): compare with
    // the reading, so that the difference shows.
    const bool dpi_read = app.snapshot.dpi_x != 0;
    a.dpi_x = dpi_read ? app.snapshot.dpi_x : app.dpi_edit;
    a.dpi_y = dpi_read ? app.snapshot.dpi_y : app.dpi_edit;
    a.stages = app.stages_edit;
    a.active_stage = app.active_stage_edit;
    a.polling = app.polling_edit;
    a.brightness.assign(zone_count(app), app.brightness_edit);
    a.effect.assign(zone_count(app), effect_setting(app));
    a.threshold = app.threshold_edit;
    a.idle = app.idle_edit;
    app.applied_note.reset();
}

void apply_button(ConfiguratorApp& app, std::string_view label, bool pending, const std::function<bool()>& apply) {
    ui::Row row;
    if (ui::button(label, pending) && app.device_handle) {
        // The confirmation belongs to the latest action only.
        app.applied_note.reset();
        app.status_note.reset();
        if (apply()) {
            app.applied_note = AppliedNote{std::string(label), app.clock() + APPLIED_NOTE_TIME};
            if (const auto found = app.held_elsewhere.find(label); found != app.held_elsewhere.end())
                app.held_elsewhere.erase(found);
        }
    }
    // The edit was kept when another program changed the mouse: say what the mouse holds.
    if (const auto found = app.held_elsewhere.find(label); found != app.held_elsewhere.end())
        ui::coloured_label(HELD_ELSEWHERE_COLOUR, found->second);
    if (!app.applied_note || app.applied_note->button != label) return;
    const TimePoint now = app.clock();
    if (now >= app.applied_note->until) {
        app.applied_note.reset();
        return;
    }
    ui::coloured_label(APPLIED_TEXT_COLOUR, "Applied");
    // Rounded up, so that the frame that removes it comes no earlier than its end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(app.applied_note->until - now);
    app.redraw_request = app.redraw_request ? std::min(*app.redraw_request, left) : left;
}

}  // namespace orvik::gui
