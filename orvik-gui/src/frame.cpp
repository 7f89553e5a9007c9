// The window's frame: header with the page tabs, status line, and the central area with the
// selected page or the empty state.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app.hpp"
#include "orvik/hid/catalog.hpp"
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
// Beside the title in demo mode: the mice shown are the simulated bus's.
constexpr const char* SIMULATED_MARK = "Simulated";

constexpr const char* DEVICE_SELECTOR_ID = "device";
// The narrowest the device selector gets with its text, in multiples of the font size.
constexpr float SELECTOR_MIN_WIDTH = 5.0f;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The pinned model's name when nothing is connected (its mouse may be away for now).
std::string_view selector_preview(const ConfiguratorApp& app) {
    if (const orvik::hid::DeviceModel* model = app.connected_model()) return model->name;
    if (app.requested) {
        if (const auto* model = orvik::hid::find_model(app.requested->vendor_id, app.requested->product_id))
            return model->name;
    }
    return {};
}

// The tabs the header shows now: Power only for a connected model with a battery or idle timer.
std::vector<Tab> shown_tabs(const ConfiguratorApp& app) {
    const orvik::hid::DeviceModel* model = app.connected_model();
    const bool power = model != nullptr && has_power_page(*model);
    std::vector<Tab> tabs;
    for (const TabChoice& choice : TABS)
        if (choice.tab != Tab::Power || power) tabs.push_back(choice.tab);
    return tabs;
}

bool ctrl_pressed(int key) {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl && !io.KeyAlt && !io.KeySuper && ImGui::IsKeyPressed(key, false);
}

// The combo left of "Reconnect": as wide as the longest name, narrower when the row is short, and
// the arrow alone when even that does not fit.
void draw_device_selector(ConfiguratorApp& app, float reconnect_width) {
    float natural = 0;
    for (const orvik::hid::DeviceModel* model : app.present_models)
        natural = std::max(natural, ui::combo_width(model->name));
    const float room = ui::row_remaining_width() - reconnect_width - HEADER_GAP;
    const bool arrow_only = room < SELECTOR_MIN_WIDTH * ImGui::GetFontSize();
    const float width = arrow_only ? ui::combo_arrow_width() : std::min(natural, room);

    ui::align_right(width + HEADER_GAP + reconnect_width);
    ui::Combo selector(DEVICE_SELECTOR_ID, selector_preview(app), width, arrow_only);
    // The list always shows the devices present now: opening it enumerates (no exchange).
    if (selector.just_opened()) app.refresh_present_models();
    if (!selector.open()) return;
    const orvik::hid::DeviceModel* connected = app.connected_model();
    // A choice connects at once, which refreshes the list being drawn: walk a copy.
    const std::vector<const orvik::hid::DeviceModel*> entries = app.present_models;
    for (const orvik::hid::DeviceModel* model : entries) {
        // Picking the connected one changes nothing (no new attempt overwriting unapplied edits).
        if (selector.choice(model->name, model == connected) && model != connected) app.choose_device(*model);
    }
}

// The tabs' horizontal padding that leaves room for the selector's arrow and "Reconnect" in the
// rest of the row (at least 1 point): the theme's own whenever the row is wide enough.
float tab_padding_beside_selector(const std::vector<Tab>& tabs, float reconnect_width) {
    const float padding = ImGui::GetStyle().FramePadding.x;
    float fixed = ui::combo_arrow_width() + HEADER_GAP + reconnect_width;
    for (const Tab tab : tabs)
        fixed += ui::selectable_width(TABS[static_cast<std::size_t>(tab)].label) - 2 * padding + HEADER_GAP;
    const float fitting = (ui::row_remaining_width() - fixed) / (2 * static_cast<float>(tabs.size()));
    return std::clamp(fitting, 1.0f, padding);
}

// The header row's width with the tabs at the theme's padding and the selector as its arrow alone:
// below it the tabs would close up or Reconnect would be cut.
float header_width_needed(const ConfiguratorApp& app) {
    const std::vector<Tab> tabs = shown_tabs(app);
    float width = 2 * PANEL_PADDING_X + ui::heading_width("Orvik Configurator") + ui::separator_width() +
                  ui::button_width("Reconnect");
    std::size_t items = 3 + tabs.size();
    if (app.simulated) {
        width += ImGui::CalcTextSize(SIMULATED_MARK).x;
        ++items;
    }
    for (const Tab tab : tabs) width += ui::selectable_width(TABS[static_cast<std::size_t>(tab)].label);
    if (app.device_selector_shown()) {
        width += ui::combo_arrow_width();
        ++items;
    }
    return std::ceil(width + HEADER_GAP * static_cast<float>(items - 1));
}

}  // namespace

void handle_shortcuts(ConfiguratorApp& app) {
    const std::vector<Tab> tabs = shown_tabs(app);
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (ctrl_pressed(KEY_1 + static_cast<int>(i))) app.tab = tabs[i];
    if (ctrl_pressed(KEY_R)) app.try_connect();
    if (ctrl_pressed(KEY_Q)) app.close_requested = true;
}

void draw_header(ConfiguratorApp& app) {
    // A tighter gap keeps "Reconnect" beside the four tabs down to the narrowest window.
    ui::HorizontalSpacing gap(HEADER_GAP);
    ui::Row row(ui::RowKind::Horizontal, ui::heading_row_height());
    ui::heading("Orvik Configurator");
    // Only the demo draws it, so that a real mouse's header stays as it always was.
    if (app.simulated) ui::hint(SIMULATED_MARK);
    ui::separator();

    const std::vector<Tab> tabs = shown_tabs(app);
    const bool selector = app.device_selector_shown();
    const float reconnect_width = ui::button_width("Reconnect");
    // Beside a selector in a narrow window the tabs close up, so that everything stays in the row.
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(selector ? tab_padding_beside_selector(tabs, reconnect_width) : padding.x, padding.y));
    for (const Tab tab : tabs) {
        const TabChoice& choice = TABS[static_cast<std::size_t>(tab)];
        if (ui::selectable(choice.label, app.tab == choice.tab)) app.tab = choice.tab;
    }
    ImGui::PopStyleVar();

    if (selector) draw_device_selector(app, reconnect_width);
    ui::align_right(reconnect_width);
    if (ui::button("Reconnect")) app.try_connect();
}

std::string status_text(const ConfiguratorApp& app) {
    if (app.last_error) return *app.last_error;
    if (!app.device_handle) return "No device connected";
    if (app.status_note) return *app.status_note;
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
    if (app.requested)
        ui::label(fmt::format("Waiting for {} only ({})", orvik::hid::to_string(*app.requested),
                              app.requested_in_window ? "chosen in the window" : "--device"));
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

    // Before the header, so that Ctrl+R's attempt shows in this frame as a click on Reconnect does.
    handle_shortcuts(*this);
    {
        ui::Panel header(HEADER_PANEL_ID, ui::Rect{0, 0, display.x, header_height}, PANEL_PADDING_X,
                         PANEL_PADDING_Y, ui::PanelEdge::Bottom, false);
        draw_header(*this);
    }
    header_min_width = header_width_needed(*this);
    // Sized after the header, whose Reconnect button may have changed the text.
    const std::string status = status_text(*this);
    const float wrap_width = std::max(1.0f, display.x - 2 * PANEL_PADDING_X);
    const float text_height = ImGui::CalcTextSize(status.c_str(), nullptr, false, wrap_width).y;
    const float status_height = std::max(
        PANEL_MIN_HEIGHT, std::max(text_height, ImGui::GetFrameHeight()) + 2 * PANEL_PADDING_Y);
    {
        ui::Panel status(STATUS_PANEL_ID, ui::Rect{0, display.y - status_height, display.x, display.y},
                         PANEL_PADDING_X, PANEL_PADDING_Y, ui::PanelEdge::Top, false, false);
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
    // A tooltip waiting for its delay.
    if (const std::optional<float> seconds = ui::take_redraw_request()) {
        const auto wanted = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<float>(*seconds));
        redraw_request = redraw_request ? std::min(*redraw_request, wanted) : wanted;
    }
}

}  // namespace orvik::gui
