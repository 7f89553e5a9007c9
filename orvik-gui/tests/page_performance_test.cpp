// The Performance page, driven through real frames against a simulated mouse.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "page_fixture.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;

namespace hid = orvik::hid;
namespace sim = orvik::sim;

// Product ids of the simulated models. The trailing comments give the DPI range, stage count and
// polling rates the tests expect of each.
constexpr std::uint16_t GARNET_V3 = 0x0099;  // DPI 100..26000, 5 stages, polling 125/500/1000
constexpr std::uint16_t AGATE_1800 = 0x0020;  // no DPI, polling only
constexpr std::uint16_t AGATE_2000 = 0x005e;  // DPI 100..2000, 1 stage

// The text of a command-failed error, built once for comparing status lines.
const std::string COMMAND_FAILED = hid::DeviceError::command_failed().message();

// Fixture for the Performance tab. checked_stage joins the labels of all selected radio buttons,
// so it returns an empty string when none is selected and several labels run together when more
// than one is.
class PerformancePage : public PageTest {
protected:
    ConfiguratorApp& open(std::uint16_t product_id) { return open_page(product_id, "Performance"); }

    // Reads the whole last frame, not just the central panel, so a radio button anywhere counts.
    std::vector<const ui::DrawnItem*> radios() const { return gui.last().all(ui::Kind::RadioButton); }
    std::string checked_stage() const {
        std::string checked;
        for (const auto* r : radios())
            if (r->selected) checked += r->text;
        return checked;
    }
};

// GARNET_V3 opens with three stages, stage 2 active, and 1000 Hz. The DPI setting starts linked,
// with one slider for both axes. Each stage starts unlinked, so its row adds "X", "Y" and "Link"
// to the texts.
TEST_F(PerformancePage, LayoutFollowsTheModelsDpiAndStageCapabilities) {
    open(GARNET_V3);
    const std::vector<std::string> expected{
        "DPI", "counts per inch", "Link", "Apply DPI",
        "DPI stages", "Add stage", "Remove last",
        "Stage 1", "X", "Y", "Link", "Stage 2", "X", "Y", "Link", "Stage 3", "X", "Y", "Link", "Apply stages",
        "Polling rate", "125 Hz", "500 Hz", "1000 Hz", "Apply polling rate"};
    EXPECT_EQ(page(), expected);
    // As the page is specified until a link is changed: one DPI slider, stages with X and Y apart.
    EXPECT_TRUE(gui.find("Link##dpi_link")->selected);
    // Builds the three stage link ids, "Link##stage1_link" through "Link##stage3_link".
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(gui.find(fmt::format("Link##stage{}_link", n))->selected) << n;

    const auto* dpi = gui.find("counts per inch");
    ASSERT_NE(dpi, nullptr);
    EXPECT_EQ(dpi->min, 100);
    EXPECT_EQ(dpi->max, 26000);
    EXPECT_TRUE(gui.find("1000 Hz")->selected);
    EXPECT_FALSE(gui.find("500 Hz")->selected);
    EXPECT_EQ(checked_stage(), "Stage 2");

    // The sections are 16 points apart.
    std::vector<float> gaps;
    for (const auto& item : gui.last().items)
        if (item.kind == ui::Kind::Space && item.panel == CENTRAL) gaps.push_back(item.amount);
    // Exactly two 16-point gaps separate the three sections.
    EXPECT_EQ(gaps, (std::vector<float>{16, 16}));
}

// At both widths, no central item may end past the window width less the 8-point margin. Half a
// point of slack allows for rounding.
TEST_F(PerformancePage, EveryRowFitsTheWindowDownToItsMinimumWidth) {
    open(GARNET_V3);
    for (const float width : {720.0f, 520.0f}) {
        SCOPED_TRACE(width);
        gui.resize(width, 520);
        gui.frame();
        for (const auto& item : gui.last().items) {
            if (item.panel != CENTRAL) continue;
            EXPECT_LE(item.rect.max_x, width - 8 + 0.5f) << item.id;
        }
    }
}

// A model without DPI gets a fixed label under each DPI heading but still lists and applies its
// polling rates.
TEST_F(PerformancePage, ModelWithoutDpiShowsBothFixedLabelsAndStillThePollingRates) {
    open(AGATE_1800);
    const std::vector<std::string> expected{
        "DPI", "This device has no programmable DPI.",
        "DPI stages", "This device does not expose DPI stages.",
        "Polling rate", "125 Hz", "500 Hz", "1000 Hz", "Apply polling rate"};
    EXPECT_EQ(page(), expected);
}

// Different X and Y are set on the mouse first, so one Apply DPI visibly writes 1600 to both. The
// Overview shows the pair as "1600 x 1600".
TEST_F(PerformancePage, ApplyDpiSendsOneValueForBothAxesAndTheOverviewShowsIt) {
    mouse = bus->plug(GARNET_V3);
    mouse->state().dpi_x = 800;
    mouse->state().dpi_y = 400;
    ConfiguratorApp& app = open(GARNET_V3);

    app.dpi_edit = 1600;
    press("Apply DPI");
    EXPECT_EQ(mouse->exchanges().size(), 1u);
    EXPECT_EQ(mouse->state().dpi_x, 1600);
    EXPECT_EQ(mouse->state().dpi_y, 1600);
    EXPECT_TRUE(mouse->protocol_violations().empty());

    press("Overview");
    EXPECT_TRUE(gui.has("1600 x 1600"));
}

// Fractions that fall between steps still give values within 100..26000 and on multiples of 50.
// The final drag to the right end reaches 26000 exactly.
TEST_F(PerformancePage, DpiSliderStaysInRangeAndMovesInStepsOf50) {
    ConfiguratorApp& app = open(GARNET_V3);
    for (float fraction : {0.0f, 0.37f, 0.61f, 1.0f}) {
        gui.drag_slider("counts per inch", fraction);
        EXPECT_GE(app.dpi_edit, 100) << fraction;
        EXPECT_LE(app.dpi_edit, 26000) << fraction;
        EXPECT_EQ(app.dpi_edit % 50, 0) << fraction << " gave " << app.dpi_edit;
    }
    EXPECT_EQ(app.dpi_edit, 26000);
    EXPECT_TRUE(mouse->exchanges().empty()) << "a slider alone sends nothing";
}

// While stage 1 is unlinked, its X moves alone. Linking copies X into Y, after which dragging
// either slider keeps both equal and leaves the other stages alone. Apply stages then writes the
// linked pair.
TEST_F(PerformancePage, ALinkedStageMovesXAndYTogether) {
    ConfiguratorApp& app = open(GARNET_V3);
    app.stages_edit = {{800, 800}, {1600, 1600}, {3200, 3200}};
    gui.frame();
    gui.drag_slider("X##stage1_x", 0.5f);
    EXPECT_EQ(app.stages_edit[0].y, 800) << "unlinked: X alone";

    press("Link##stage1_link");
    EXPECT_TRUE(gui.find("Link##stage1_link")->selected);
    EXPECT_EQ(app.stages_edit[0].y, app.stages_edit[0].x) << "linking starts both from X";
    for (const char* slider : {"Y##stage1_y", "X##stage1_x"}) {
        SCOPED_TRACE(slider);
        // Y goes to 0.2 and X to 0.7, so the drags set different values, and equality after each
        // one shows the other axis followed.
        gui.drag_slider(slider, slider[0] == 'Y' ? 0.2f : 0.7f);
        EXPECT_EQ(app.stages_edit[0].x, app.stages_edit[0].y);
    }
    EXPECT_EQ(app.stages_edit[1], (hid::DpiStage{1600, 1600})) << "the other stages keep theirs";

    press("Apply stages");
    EXPECT_EQ(mouse->state().stages[0].x, app.stages_edit[0].x);
    EXPECT_EQ(mouse->state().stages[0].y, app.stages_edit[0].x);
}

// Unlinking swaps the one DPI slider for X and Y sliders, with Y starting at the linked value, and
// Apply sends them apart. Relinking highlights Apply because the mouse holds unequal axes; the
// next Apply writes 1600 to both.
TEST_F(PerformancePage, AnUnlinkedDpiSettingSendsXAndYApart) {
    ConfiguratorApp& app = open(GARNET_V3);
    app.dpi_edit = 1600;
    press("Link##dpi_link");
    EXPECT_FALSE(gui.has("counts per inch"));
    EXPECT_EQ(slider("Y").value, 1600) << "Y starts where the one slider was";
    app.dpi_y_edit = 800;
    press("Apply DPI");
    EXPECT_EQ(mouse->state().dpi_x, 1600);
    EXPECT_EQ(mouse->state().dpi_y, 800);
    EXPECT_TRUE(mouse->protocol_violations().empty());
    EXPECT_FALSE(gui.find("Apply DPI")->highlighted) << "what the mouse holds now";

    press("Link##dpi_link");  // linked again: one value for both
    EXPECT_TRUE(gui.find("Apply DPI")->highlighted);
    press("Apply DPI");
    EXPECT_EQ(mouse->state().dpi_y, 1600);
    press("Overview");
    EXPECT_TRUE(gui.has("1600 x 1600"));
}

// A value typed into a slider (Ctrl+click, or Tab into it).
class TypedValues : public PerformancePage {
protected:
    // Queues the text as ImGui character input, which the following frame delivers to the field
    // being typed in.
    void type(std::string_view text) {
        ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
        gui.frame();
    }
    // Ctrl is held only during the click, which makes ImGui open the slider as a text field. It is
    // released before the next frame draws that field.
    void ctrl_click(std::string_view slider) {
        ImGui::GetIO().KeyCtrl = true;
        gui.click(slider);
        ImGui::GetIO().KeyCtrl = false;
        gui.frame();
    }
    // Ids are computed inside the "##orvik_central" window, so the label passed in must be the
    // slider's full id, "##" suffix included, such as "counts per inch##dpi".
    static ImGuiID id_of(const char* label) { return ImGui::FindWindowByName("##orvik_central")->GetID(label); }
    // TempInputIsActive is ImGui's internal check for whether a slider is currently in typed-value
    // mode.
    static bool typing_in(const char* label) { return ImGui::TempInputIsActive(id_of(label)); }
};

// 30000 exceeds GARNET_V3's 26000. dpi_edit stays at 800, the tooltip names the range, and neither
// Enter nor Tab closes the field. Only once 1600 replaces it does Enter close the field and store
// the value.
TEST_F(TypedValues, AValueOutsideTheRangeIsNotClampedButShowsTheRangeAndKeepsTheFieldOpen) {
    ConfiguratorApp& app = open(GARNET_V3);
    app.dpi_edit = 800;
    ctrl_click("counts per inch");
    ASSERT_TRUE(typing_in("counts per inch##dpi"));
    type("30000");
    EXPECT_EQ(app.dpi_edit, 800) << "not clamped to 26000";
    EXPECT_EQ(slider("counts per inch").tooltip, "Type a value from 100 to 26000");
    for (const int key : {ImGuiKey_Enter, ImGuiKey_Tab}) {
        gui.press_key(key);
        EXPECT_TRUE(typing_in("counts per inch##dpi")) << "still open after key " << key;
        EXPECT_EQ(app.dpi_edit, 800);
    }

    // Five backspaces clear the five digits of "30000".
    for (int i = 0; i < 5; ++i) gui.press_key(ImGuiKey_Backspace);
    type("1600");
    EXPECT_TRUE(slider("counts per inch").tooltip.empty()) << "the value fits";
    gui.press_key(ImGuiKey_Enter);
    EXPECT_FALSE(typing_in("counts per inch##dpi"));
    EXPECT_EQ(app.dpi_edit, 1600);
    EXPECT_TRUE(mouse->exchanges().empty()) << "typing sends nothing";
}

// Pressing Apply DPI leaves keyboard focus on that button. Tab from there opens stage 1's X for
// typing rather than cycling back to the DPI slider.
TEST_F(TypedValues, TabFromAnApplyButtonGoesOnToTheNextField) {
    ConfiguratorApp& app = open(GARNET_V3);
    press("Apply DPI");  // the focus frame is on it now
    gui.press_key(ImGuiKey_Tab);
    EXPECT_TRUE(typing_in("X##stage1_x")) << "the first stage's X, not back to the DPI slider";
    type("1000");
    gui.press_key(ImGuiKey_Enter);
    EXPECT_EQ(app.stages_edit[0].x, 1000);
}

// Choosing 500 Hz changes only polling_edit and the selected radio, sending nothing. Apply then
// writes the rate's code and updates the snapshot the Overview shows.
TEST_F(PerformancePage, PollingSelectionAndApply) {
    ConfiguratorApp& app = open(GARNET_V3);
    press("500 Hz");
    EXPECT_EQ(app.polling_edit, 500);
    EXPECT_TRUE(gui.find("500 Hz")->selected);
    EXPECT_FALSE(gui.find("1000 Hz")->selected);
    EXPECT_TRUE(mouse->exchanges().empty());

    press("Apply polling rate");
    EXPECT_EQ(mouse->state().polling_code, 0x02);
    EXPECT_EQ(app.snapshot.polling_rate, 500);
    press("Overview");
    EXPECT_TRUE(gui.has("500 Hz"));
}

// Removing the active last stage moves the active stage to the new last one. The final stage
// cannot be removed, and Add stage copies the last stage up to five.
TEST_F(PerformancePage, AddAndRemoveKeepTheStageLimitsAndCorrectTheActiveStage) {
    ConfiguratorApp& app = open(GARNET_V3);  // 400, 800, 1600 with stage 2 active

    press("Stage 3");
    EXPECT_EQ(app.active_stage_edit, 3);
    press("Remove last");
    EXPECT_EQ(radios().size(), 2u);
    EXPECT_EQ(app.active_stage_edit, 2);
    EXPECT_EQ(checked_stage(), "Stage 2");

    press("Stage 1");
    press("Remove last");
    EXPECT_EQ(radios().size(), 1u);
    EXPECT_EQ(app.active_stage_edit, 1);
    press("Remove last");  // one stage left: nothing happens
    EXPECT_EQ(app.stages_edit, (std::vector<hid::DpiStage>{{400, 400}}));

    // Added stages copy the last one, up to max_stages (5).
    app.stages_edit[0] = {450, 500};
    // Six presses starting from one stage: four add stages, and the fifth and sixth, at five
    // stages, must change nothing.
    for (int i = 0; i < 6; ++i) press("Add stage");
    EXPECT_EQ(app.stages_edit, std::vector<hid::DpiStage>(5, hid::DpiStage{450, 500}));
    EXPECT_EQ(radios().size(), 5u);
    EXPECT_TRUE(mouse->exchanges().empty()) << "stage edits send nothing";
}

// An empty stage table leaves stages_edit empty, the active stage at 1, and no radios. Apply
// stages fails with a stage-count error before any exchange, and Add stage on the empty list adds
// an 800 by 800 stage.
TEST_F(PerformancePage, EmptyStageListAddsAn800StageAndApplyingItEmptyFails) {
    mouse = bus->plug(GARNET_V3);
    mouse->state().stages.clear();  // reports an empty table, active stage 0
    mouse->state().active_stage = 0;
    ConfiguratorApp& app = open(GARNET_V3);
    ASSERT_TRUE(app.stages_edit.empty());
    EXPECT_EQ(app.active_stage_edit, 1);
    EXPECT_TRUE(radios().empty());

    press("Apply stages");
    EXPECT_EQ(status(), "set DPI stages: invalid argument: stage count out of range");
    EXPECT_TRUE(mouse->exchanges().empty());

    press("Add stage");
    EXPECT_EQ(app.stages_edit, (std::vector<hid::DpiStage>{{800, 800}}));
    EXPECT_EQ(checked_stage(), "Stage 1");
}

// AGATE_2000 allows one stage, so neither button changes its single 800 by 800 stage.
TEST_F(PerformancePage, SingleStageModelCanNeitherAddNorRemove) {
    ConfiguratorApp& app = open(AGATE_2000);
    press("Add stage");
    press("Remove last");
    EXPECT_EQ(app.stages_edit, (std::vector<hid::DpiStage>{{800, 800}}));
    ASSERT_EQ(radios().size(), 1u);
    EXPECT_EQ(checked_stage(), "Stage 1");
}

// Each case gets a new bus and mouse, and stages_edit is resized to the case's count, padded with
// 800 by 800 stages. Remove is disabled at one stage and Add at the model's maximum. The limit
// text appears only at the maximum, centred within a point beside Remove last.
TEST_F(PerformancePage, StageButtonsAreDisabledAtTheirLimitsAndTheLimitIsShown) {
    struct Case {
        const char* what;
        std::uint16_t product_id;
        std::size_t stages;
        bool can_add;
        bool can_remove;
        const char* limit;  // the text beside the buttons, if any
    };
    const Case cases[] = {
        {"the only stage of a one-stage model", AGATE_2000, 1, false, false, "up to 1 stage"},
        {"one of five", GARNET_V3, 1, true, false, nullptr},
        {"three of five", GARNET_V3, 3, true, true, nullptr},
        {"five of five", GARNET_V3, 5, false, true, "up to 5 stages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus = sim::SimulatedBus::create();
        mouse.reset();
        ConfiguratorApp& app = open(c.product_id);
        app.stages_edit.resize(c.stages, hid::DpiStage{800, 800});
        gui.frame();
        EXPECT_EQ(gui.find("Add stage")->disabled, !c.can_add);
        EXPECT_EQ(gui.find("Remove last")->disabled, !c.can_remove);
        // When no limit text is expected, only the five-stage text is checked to be absent.
        if (c.limit == nullptr) {
            EXPECT_FALSE(gui.has("up to 5 stages"));
            continue;
        }
        const auto* limit = gui.find(c.limit);
        ASSERT_NE(limit, nullptr);
        EXPECT_NEAR(limit->rect.centre_y(), gui.find("Remove last")->rect.centre_y(), 1.0f) << "beside the buttons";
        EXPECT_GT(limit->rect.min_x, gui.find("Remove last")->rect.max_x);
    }
}

// Slider ids must be unique because the click below finds its slider by id. Clicking stage 2's Y
// changes only that Y, and keeps it within the DPI range.
TEST_F(PerformancePage, EachStageRowEditsItsOwnStage) {
    ConfiguratorApp& app = open(GARNET_V3);
    std::set<std::string> ids;
    for (const auto* s : gui.last().all(ui::Kind::Slider)) ids.insert(s->id);
    EXPECT_EQ(ids.size(), gui.last().all(ui::Kind::Slider).size()) << "slider ids must be unique";

    std::vector<std::string> y_sliders;
    for (const auto* s : gui.last().all(ui::Kind::Slider))
        if (s->text == "Y") y_sliders.push_back(s->id);
    ASSERT_EQ(y_sliders.size(), 3u);

    const std::vector<hid::DpiStage> before = app.stages_edit;
    press(y_sliders[1]);  // stage 2's Y slider, found by its id

    EXPECT_EQ(app.stages_edit[0], before[0]);
    EXPECT_EQ(app.stages_edit[2], before[2]);
    EXPECT_EQ(app.stages_edit[1].x, before[1].x);
    EXPECT_NE(app.stages_edit[1].y, before[1].y);
    EXPECT_GE(app.stages_edit[1].y, 100);
    EXPECT_LE(app.stages_edit[1].y, 26000);
}

// Two stages with the second active go out in one exchange. The mouse records each stage with its
// index, and the snapshot's dpi_stages holds exactly what was sent.
TEST_F(PerformancePage, ApplyStagesWritesTheTableAndRecordsWhatWasSent) {
    ConfiguratorApp& app = open(GARNET_V3);
    app.stages_edit = {{400, 400}, {3200, 1600}};
    app.active_stage_edit = 2;
    press("Apply stages");

    EXPECT_EQ(mouse->exchanges().size(), 1u);
    const std::vector<sim::StageRecord> written{{0, 400, 400}, {1, 3200, 1600}};
    EXPECT_EQ(mouse->state().stages, written);
    EXPECT_EQ(mouse->state().active_stage, 2);
    ASSERT_TRUE(app.snapshot.dpi_stages);
    EXPECT_EQ(*app.snapshot.dpi_stages, (hid::DpiStages{{{400, 400}, {3200, 1600}}, 2}));
}

// Each Performance Apply button with the label its failure status starts with.
const ApplyCase PERFORMANCE_APPLIES[] = {
    {"Apply DPI", "set DPI"},
    {"Apply stages", "set DPI stages"},
    {"Apply polling rate", "set polling rate"},
};

// Edits are set and drawn before the failing Applies so the test can show they survive. Polling
// rate fails last, so its status text remains, and a later successful Apply DPI does not clear it.
TEST_F(PerformancePage, FailedApplyShowsItsLabelAndKeepsEditsAndSnapshot) {
    ConfiguratorApp& app = open(GARNET_V3);
    app.dpi_edit = 2400;
    app.polling_edit = 125;
    app.stages_edit = {{500, 500}};
    app.active_stage_edit = 1;
    gui.frame();

    expect_failed_applies(PERFORMANCE_APPLIES);
    EXPECT_EQ(app.dpi_edit, 2400);
    EXPECT_EQ(app.polling_edit, 125);
    EXPECT_EQ(app.stages_edit, (std::vector<hid::DpiStage>{{500, 500}}));

    // A later success leaves the failure text in place.
    press("Apply DPI");
    EXPECT_EQ(mouse->state().dpi_x, 2400);
    EXPECT_EQ(status(), std::string("set polling rate: ") + COMMAND_FAILED);
}

// Runs all three Performance Applies through the disconnect-and-replug helper on GARNET_V3.
TEST_F(PerformancePage, DisconnectDuringAnApplyShowsTheEmptyStateFromTheNextFrame) {
    open(GARNET_V3);
    expect_disconnects_and_returns(PERFORMANCE_APPLIES);
}

}  // namespace
}  // namespace orvik::gui
