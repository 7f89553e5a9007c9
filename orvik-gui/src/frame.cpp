// The window's frame: header with the page tabs, status line, and the central area with the
// selected page or the empty state.

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app.hpp"
#include "frame.hpp"
#include "pages.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace {

constexpr const char* HEADER_PANEL_ID = "##orvik_header";
constexpr const char* STATUS_PANEL_ID = "##orvik_status";
constexpr const char* CENTRAL_PANEL_ID = "##orvik_central";

constexpr float PANEL_PADDING_X = 8;
constexpr float PANEL_PADDING_Y = 4;
constexpr float PANEL_MIN_HEIGHT = 20;
constexpr float CENTRAL_MARGIN = 8;

struct TabChoice {
    Tab tab;
    const char* label;
};

constexpr TabChoice TABS[] = {
    {Tab::Overview, "Overview"},
    {Tab::Performance, "Performance"},
    {Tab::Lighting, "Lighting"},
    {Tab::Power, "Power"},
};

constexpr float HEADER_GAP = 5.0f;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

void draw_header(ConfiguratorApp& app) {
    // A tighter gap keeps "Reconnect" beside the four tabs down to the narrowest window.
    ui::HorizontalSpacing gap(HEADER_GAP);
    ui::Row row(ui::RowKind::Horizontal, ui::heading_row_height());
    ui::heading("Orvik Configurator");
    ui::separator();

    const orvik::hid::DeviceModel* model = app.connected_model();
    const bool power = model != nullptr && has_power_page(*model);
    for (const TabChoice& choice : TABS) {
        if (choice.tab == Tab::Power && !power) continue;
        if (ui::selectable(choice.label, app.tab == choice.tab)) app.tab = choice.tab;
    }

    ui::align_right(ui::button_width("Reconnect"));
    if (ui::button("Reconnect")) app.try_connect();
}

std::string status_text(const ConfiguratorApp& app) {
    if (app.last_error) return *app.last_error;
    if (!app.device_handle) return "No device connected";
    return "Connected: " + app.snapshot.model_name;
}

void draw_status_line(ConfiguratorApp& app) {
    // One label; a long error text wraps and the panel grows to hold it.
    if (app.last_error)
        ui::coloured_label(ERROR_TEXT_COLOUR, status_text(app));
    else
        ui::label(status_text(app));
}

void draw_empty_state(ConfiguratorApp& app) {
    ui::CentredColumn column;
    ui::space(40);
    ui::heading("No supported Norvel device found");
    ui::space(8);
    ui::label("Plug in a supported device. Reconnect attempts run automatically.");
    // A pinned device hides every other mouse: say so, or a forgotten --device looks like a fault.
    if (app.requested) ui::label(fmt::format("Waiting for {} only (--device)", orvik::hid::to_string(*app.requested)));
    ui::space(8);
    if (app.last_error && (contains(*app.last_error, "permission") || contains(*app.last_error, "Permission"))) {
        ui::label("Permission denied opening the HID node.");
        ui::label("Install the bundled udev rule: `orvik udev install`");
        ui::label("(or launch this program with sudo).");
    }
}

void show_page(ConfiguratorApp& app) {
    switch (app.tab) {
    case Tab::Overview: show_overview_page(app); break;
    case Tab::Performance: show_performance_page(app); break;
    case Tab::Lighting: show_lighting_page(app); break;
    case Tab::Power: show_power_page(app); break;
    }
}

void ConfiguratorApp::update() {
    connection_tick();
    redraw_request = connection_redraw();

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float header_height = std::max(PANEL_MIN_HEIGHT, ui::heading_row_height() + 2 * PANEL_PADDING_Y);

    {
        ui::Panel header(HEADER_PANEL_ID, ui::Rect{0, 0, display.x, header_height}, PANEL_PADDING_X,
                         PANEL_PADDING_Y, ui::PanelEdge::Bottom, false);
        draw_header(*this);
    }
    // Sized after the header, whose Reconnect button may have changed the text.
    const std::string status = status_text(*this);
    const float wrap_width = std::max(1.0f, display.x - 2 * PANEL_PADDING_X);
    const float text_height = ImGui::CalcTextSize(status.c_str(), nullptr, false, wrap_width).y;
    const float status_height = std::max(
        PANEL_MIN_HEIGHT, std::max(text_height, ImGui::GetFrameHeight()) + 2 * PANEL_PADDING_Y);
    {
        ui::Panel status(STATUS_PANEL_ID, ui::Rect{0, display.y - status_height, display.x, display.y},
                         PANEL_PADDING_X, PANEL_PADDING_Y, ui::PanelEdge::Top, false);
        draw_status_line(*this);
    }
    {
        const float top = header_height;
        const float bottom = std::max(top, display.y - status_height);
        ui::Panel central(CENTRAL_PANEL_ID, ui::Rect{0, top, display.x, bottom}, CENTRAL_MARGIN, CENTRAL_MARGIN,
                          ui::PanelEdge::None, true);
        if (!device_handle)
            draw_empty_state(*this);
        else
            show_page(*this);
    }
}

}  // namespace orvik::gui
