// The Performance page: resolution, the DPI stage table with its active stage, and the polling
// rate. Widgets change the edit values only; each Apply sends one command.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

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
// Step for the main DPI sliders; the stage sliders move by 1.
constexpr int DPI_STEP = 50;
// Used only when the stage list is empty; otherwise Add stage copies the last stage.
constexpr hid::DpiStage NEW_STAGE{800, 800};
// Floor for stage_slider_width, so a narrow window still gets bars of this width.
constexpr float MIN_STAGE_SLIDER_WIDTH = 60;

constexpr std::string_view LINK = "Link";
constexpr std::string_view LINK_TIP = "Linked: one slider sets X and Y";

// Linked, one slider edits dpi_edit and stands for both axes; unlinked, X and Y get half-width
// sliders. The Apply button compares against app.applied, not the snapshot.
void dpi_section(ConfiguratorApp& app, const hid::DpiCaps& dpi) {
    {
        ui::Row row;
        if (app.dpi_linked) {
            ui::slider("dpi", app.dpi_edit, dpi.min_dpi, dpi.max_dpi, DPI_STEP, "counts per inch");
        } else {
            const ui::ItemWidth width(ImGui::CalcItemWidth() / 2);
            ui::slider("dpi", app.dpi_edit, dpi.min_dpi, dpi.max_dpi, DPI_STEP, "X");
            ui::slider("dpi_y", app.dpi_y_edit, dpi.min_dpi, dpi.max_dpi, DPI_STEP, "Y");
        }
        // Unlinked, Y starts where the one slider was.
        if (ui::toggle(fmt::format("{}##dpi_link", LINK), app.dpi_linked, LINK_TIP) && !app.dpi_linked)
            app.dpi_y_edit = app.dpi_edit;
    }
    // While linked, Y follows X: with dpi_edit 1600 and dpi_y_edit 800, 1600 x 1600 is sent.
    const std::uint16_t y_edit = app.dpi_linked ? app.dpi_edit : app.dpi_y_edit;
    const bool pending = app.dpi_edit != app.applied.dpi_x || y_edit != app.applied.dpi_y;
    // y_edit is a local of this function, so the closure takes it by value.
    apply_button(app, "Apply DPI", pending, [&app, y_edit] {
        const std::uint16_t x = app.dpi_edit;
        const std::uint16_t y = y_edit;
        // On failure nothing here changes, so the edit stays pending and Apply can be pressed
        // again.
        if (!app.apply_result("set DPI", hid::set_dpi(*app.device_handle, x, y))) return false;
        // Both the snapshot and applied are updated, so the Overview shows the new values and the
        // pending state clears.
        app.snapshot.dpi_x = x;
        app.snapshot.dpi_y = y;
        app.applied.dpi_x = x;
        app.applied.dpi_y = y;
        return true;
    });
}

// Bar width for the two sliders of a stage row, so that the radio button, both bars and their
// texts fit side by side in the page's width.
float stage_slider_width() {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The radio part is the circle (frame height), the inner gap and the widest label, measured
    // with "Stage 00" so two-digit stages fit.
    const float radio = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Stage 00").x;
    const float text = style.ItemInnerSpacing.x + std::max(ImGui::CalcTextSize("X").x, ImGui::CalcTextSize("Y").x);
    const float link = ui::selectable_width(LINK) + style.ItemSpacing.x;
    // With 600 available, radio 80, each text 12, each spacing 8 and link 50: rest = 600 − 80 − 24
    // − 16 − 50 = 430, so each bar gets 215; a rest under 120 gives bars of 60.
    const float rest = ImGui::GetContentRegionAvail().x - radio - 2 * text - 2 * style.ItemSpacing.x - link;
    return std::max(MIN_STAGE_SLIDER_WIDTH, rest / 2);
}

void stage_buttons(ConfiguratorApp& app, const hid::DpiCaps& dpi) {
    auto& stages = app.stages_edit;
    // Removal needs at least two stages, so once a stage exists at least one always remains.
    const bool can_add = stages.size() < dpi.max_stages;
    const bool can_remove = stages.size() >= 2;
    ui::Row row;
    {
        const ui::Disabled off(!can_add);
        if (ui::button("Add stage") && can_add) {
            // A copy of the last stage, linked as it is.
            app.stage_links.resize(stages.size());
            // The resize above makes back() the last stage's own flag even when stage_links and
            // stages differ in size; on an empty list the && skips back().
            app.stage_links.push_back(!stages.empty() && app.stage_links.back());
            stages.push_back(stages.empty() ? NEW_STAGE : stages.back());
        }
    }
    {
        const ui::Disabled off(!can_remove);
        if (ui::button("Remove last") && can_remove) {
            stages.pop_back();
            // active_stage_edit is 1-based; with three stages and stage 3 active, removing one
            // leaves two stages and stage 2 active.
            if (stages.size() < app.active_stage_edit) app.active_stage_edit = static_cast<std::uint8_t>(stages.size());
        }
    }
    // At the limit, say why "Add stage" is greyed out.
    if (!can_add) ui::hint(fmt::format("up to {} stage{}", dpi.max_stages, dpi.max_stages == 1 ? "" : "s"));
}

void stages_section(ConfiguratorApp& app, const hid::DpiCaps& dpi) {
    auto& stages = app.stages_edit;
    stage_buttons(app, dpi);
    // Stages read from a mouse come unlinked.
    app.stage_links.resize(stages.size());

    {
        const ui::ItemWidth width(stage_slider_width());
        // Resizing just above extends stage_links with false and drops the flags of removed
        // stages, so the index i is valid in both vectors.
        for (std::size_t i = 0; i < stages.size(); ++i) {
            // n is 1-based, matching active_stage_edit and the widget IDs.
            const std::size_t n = i + 1;
            ui::Row row;
            if (ui::radio_button(fmt::format("Stage {}", n), n == app.active_stage_edit))
                app.active_stage_edit = static_cast<std::uint8_t>(n);
            hid::DpiStage& stage = stages[i];
            const bool linked = app.stage_links[i];
            // When the stage is linked, moving either bar copies its value to the other, so both
            // stay equal.
            if (ui::slider(fmt::format("stage{}_x", n), stage.x, dpi.min_dpi, dpi.max_dpi, 1, "X") && linked)
                stage.y = stage.x;
            if (ui::slider(fmt::format("stage{}_y", n), stage.y, dpi.min_dpi, dpi.max_dpi, 1, "Y") && linked)
                stage.x = stage.y;
            bool link = linked;
            // Linked, both start from X.
            if (ui::toggle(fmt::format("{}##stage{}_link", LINK, n), link, LINK_TIP) && link) stage.y = stage.x;
            app.stage_links[i] = link;
        }
    }

    // The vectors compare element by element; a changed active stage alone also makes the stages
    // pending.
    const bool pending = stages != app.applied.stages || app.active_stage_edit != app.applied.active_stage;
    apply_button(app, "Apply stages", pending, [&app] {
        const std::uint8_t active = app.active_stage_edit;
        // A copy, so the snapshot and applied receive exactly the stages that were sent.
        const std::vector<hid::DpiStage> sent = app.stages_edit;
        if (!app.apply_result("set DPI stages", hid::set_dpi_stages(*app.device_handle, active, sent))) return false;
        app.snapshot.dpi_stages = hid::DpiStages{sent, active};
        app.applied.stages = sent;
        app.applied.active_stage = active;
        return true;
    });
}

void polling_section(ConfiguratorApp& app, const hid::PollingCaps& polling) {
    {
        ui::Row row;
        for (const std::uint16_t rate : polling.rates) {
            if (ui::selectable(fmt::format("{} Hz", rate), rate == app.polling_edit)) app.polling_edit = rate;
        }
    }
    apply_button(app, "Apply polling rate", app.polling_edit != app.applied.polling, [&app] {
        const std::uint16_t rate = app.polling_edit;
        if (!app.apply_result("set polling rate", hid::set_polling_rate(*app.device_handle, rate))) return false;
        app.snapshot.polling_rate = rate;
        app.applied.polling = rate;
        return true;
    });
}

}  // namespace

void show_performance_page(ConfiguratorApp& app) {
    // Catalog entries outlive the handle, so the model stays valid even if an Apply below loses
    // the mouse in the middle of this frame.
    const hid::DeviceModel* model = app.connected_model();
    // Without a connected model the page draws nothing.
    if (model == nullptr) return;

    ui::heading("DPI");
    if (model->dpi)
        dpi_section(app, *model->dpi);
    else
        ui::label("This device has no programmable DPI.");

    ui::space(SECTION_GAP);
    ui::heading("DPI stages");
    // A max_stages of 0 marks a model without stages, even when it has DPI capabilities.
    if (model->dpi && model->dpi->max_stages != 0)
        stages_section(app, *model->dpi);
    else
        ui::label("This device does not expose DPI stages.");

    ui::space(SECTION_GAP);
    ui::heading("Polling rate");
    // A model without polling capabilities shows the heading alone.
    if (model->polling) polling_section(app, *model->polling);
}

}  // namespace orvik::gui
