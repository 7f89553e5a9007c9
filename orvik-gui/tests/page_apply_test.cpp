// What the pages show around their Apply buttons: the highlight of unapplied changes, the short
// "Applied" after a success and the redraw that takes it away; slider tooltips and the colour
// picker's Escape.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "page_fixture.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;
using namespace std::chrono_literals;

namespace hid = orvik::hid;
namespace sim = orvik::sim;

// Product ids for open_page and bus->plug; their trailing comments list the sections each model's
// pages show.
constexpr std::uint16_t GARNET_V3 = 0x0099;       // DPI, 3 of 5 stages, polling, zones Logo and Scroll
constexpr std::uint16_t BERYL_RECEIVER = 0x0062;  // battery and idle timer

class ApplyFeedback : public PageTest {
protected:
    // Throws when the button is absent, so a missing button fails the case instead of
    // dereferencing null.
    bool highlighted(std::string_view button) const {
        const auto* item = gui.find(button);
        if (item == nullptr) throw std::runtime_error("no button " + std::string(button));
        return item->highlighted;
    }
    // 0 ms when no redraw is requested, so the comparisons below also work in that case.
    std::chrono::milliseconds redraw() { return gui.app().redraw_request.value_or(0ms); }
};

struct SectionCase {
    std::uint16_t product_id;
    const char* tab;
    const char* button;
    std::function<void(ConfiguratorApp&)> change;
};

TEST_F(ApplyFeedback, AnApplyIsHighlightedWhileItsSectionDiffersFromTheMouse) {
    // Each case changes one edit field of its section. The threshold case flips between 24 and 23,
    // so the edit differs from its starting value whatever that value was.
    const SectionCase cases[] = {
        {GARNET_V3, "Performance", "Apply DPI", [](ConfiguratorApp& a) { a.dpi_edit += 50; }},
        {GARNET_V3, "Performance", "Apply stages", [](ConfiguratorApp& a) { a.stages_edit[0].y += 50; }},
        {GARNET_V3, "Performance", "Apply stages", [](ConfiguratorApp& a) { a.active_stage_edit = 3; }},
        {GARNET_V3, "Performance", "Apply polling rate", [](ConfiguratorApp& a) { a.polling_edit = 125; }},
        {GARNET_V3, "Lighting", "Apply brightness", [](ConfiguratorApp& a) { a.brightness_edit -= 1; }},
        {GARNET_V3, "Lighting", "Apply effect", [](ConfiguratorApp& a) { a.effect_edit = 1; }},
        {BERYL_RECEIVER, "Power", "Apply threshold", [](ConfiguratorApp& a) { a.threshold_edit = a.threshold_edit == 24 ? 23 : 24; }},
        {BERYL_RECEIVER, "Power", "Apply idle", [](ConfiguratorApp& a) { a.idle_edit += 60; }},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.button);
        // A new bus and no mouse for each case, so nothing applied in an earlier case carries
        // over.
        bus = sim::SimulatedBus::create();
        mouse.reset();
        ConfiguratorApp& app = open_page(c.product_id, c.tab);
        EXPECT_FALSE(highlighted(c.button)) << "clean right after connecting";

        c.change(app);
        gui.frame();
        EXPECT_TRUE(highlighted(c.button));

        press(c.button);
        EXPECT_FALSE(app.last_error) << *app.last_error;
        // A successful Apply makes the section match the mouse again and shows "Applied".
        EXPECT_FALSE(highlighted(c.button)) << "clean after a successful Apply";
        EXPECT_TRUE(gui.has("Applied"));
    }
}

TEST_F(ApplyFeedback, AFailedApplyStaysHighlightedAndShowsNoConfirmation) {
    ConfiguratorApp& app = open_page(GARNET_V3, "Performance");
    app.polling_edit = 500;
    // The mouse answers the next command with a failure status, so the Apply sets last_error and
    // leaves the edit unapplied.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_FAILED));
    press("Apply polling rate");
    EXPECT_TRUE(app.last_error);
    EXPECT_TRUE(highlighted("Apply polling rate"));
    EXPECT_FALSE(gui.has("Applied"));
}

TEST_F(ApplyFeedback, ADpiReadBelowTheEditValueShowsAsNotApplied) {
    // The slider keeps 800 when the mouse reports 400; the mouse does not hold what it shows.
    mouse = bus->plug(GARNET_V3);
    mouse->state().dpi_x = 400;
    mouse->state().dpi_y = 400;
    ConfiguratorApp& app = open_page(GARNET_V3, "Performance");
    EXPECT_EQ(app.dpi_edit, 800);
    EXPECT_TRUE(highlighted("Apply DPI"));
}

TEST_F(ApplyFeedback, AColourTheChosenEffectDoesNotSendChangesNothing) {
    ConfiguratorApp& app = open_page(GARNET_V3, "Lighting");
    press("Static");
    press("Apply effect");
    // Static does not send the second colour, so changing it leaves the effect section equal to
    // what the mouse holds.
    app.color2_edit = {1, 2, 3};  // Breath (dual)'s second colour
    gui.frame();
    EXPECT_FALSE(highlighted("Apply effect"));
    app.color_edit = {1, 2, 3};
    gui.frame();
    EXPECT_TRUE(highlighted("Apply effect"));
}

TEST_F(ApplyFeedback, AppliedStaysAboutTwoSecondsAndItsEndIsARequestedRedraw) {
    ConfiguratorApp& app = open_page(GARNET_V3, "Performance");
    EXPECT_EQ(redraw(), 2000ms) << "idle: only the reconnect interval";

    press("Apply DPI");
    const auto* applied = gui.find("Applied");
    ASSERT_NE(applied, nullptr);
    EXPECT_GT(applied->rect.min_x, gui.find("Apply DPI")->rect.max_x) << "beside its button";
    EXPECT_NEAR(applied->rect.centre_y(), gui.find("Apply DPI")->rect.centre_y(), 1.0f);
    EXPECT_EQ(redraw(), 2000ms);

    // 1500 ms after the Apply, 500 ms of the note remain, and the window asks for exactly that
    // redraw.
    gui.clock().advance(1500ms);
    gui.frame();
    EXPECT_TRUE(gui.has("Applied"));
    EXPECT_EQ(redraw(), 500ms) << "the frame that removes it is asked for, not polled";

    // Rounded up: never a redraw due at once, which would spin the loop.
    gui.clock().advance(499ms + 500us);
    // At 1999.5 ms, 0.5 ms remains; rounded up, it becomes the 1 ms request.
    gui.frame();
    EXPECT_TRUE(gui.has("Applied"));
    EXPECT_EQ(redraw(), 1ms);

    // At 2000 ms the note is gone and applied_note is cleared, so only the 2000 ms timer remains.
    gui.clock().advance(500us);
    gui.frame();
    EXPECT_FALSE(gui.has("Applied"));
    EXPECT_EQ(redraw(), 2000ms);
    EXPECT_FALSE(app.applied_note);
}

TEST_F(ApplyFeedback, OnlyTheLatestApplyIsConfirmed) {
    ConfiguratorApp& app = open_page(GARNET_V3, "Performance");
    press("Apply DPI");
    press("Apply polling rate");
    std::vector<float> confirmations;
    // Every "Applied" text in the frame is collected with its vertical centre, to tell which
    // button it sits beside.
    for (const auto& item : gui.last().items)
        if (item.text == "Applied") confirmations.push_back(item.rect.centre_y());
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_NEAR(confirmations.front(), gui.find("Apply polling rate")->rect.centre_y(), 1.0f);

    // A failure after a success takes the confirmation away.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_FAILED));
    press("Apply DPI");
    EXPECT_FALSE(gui.has("Applied"));
    EXPECT_TRUE(app.last_error);
}

TEST_F(ApplyFeedback, AReconnectDropsTheConfirmation) {
    open_page(GARNET_V3, "Performance");
    press("Apply DPI");
    press("Reconnect");
    EXPECT_FALSE(gui.has("Applied"));
}

// Strict comparisons, so rectangles that only touch along an edge do not count as overlapping.
bool overlap(const ui::Rect& a, const ui::Rect& b) {
    return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

TEST_F(ApplyFeedback, SliderTipShowsAfterTheHoverDelayWhereItCoversNoButton) {
    constexpr std::uint16_t SLATE_TE = 0x0060;  // four zones, Reactive with its speed slider
    struct Case {
        const char* name;
        std::uint16_t product_id;
        const char* tab;
        float width;
    };
    const Case cases[] = {
        {"stages", GARNET_V3, "Performance", 720},
        {"stages, narrowest window", GARNET_V3, "Performance", 520},
        {"zones and speed", SLATE_TE, "Lighting", 720},
        {"threshold and idle", BERYL_RECEIVER, "Power", 520},
    };
    // The delay converted to frames at 60 per frame-second, truncated toward zero.
    const int delay_frames = static_cast<int>(ui::TOOLTIP_DELAY_SECONDS * 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus = sim::SimulatedBus::create();
        mouse.reset();
        gui.resize(c.width, 520);
        open_page(c.product_id, c.tab);
        if (c.product_id == SLATE_TE) press("Reactive");
        std::vector<std::string> ids;
        for (const auto* slider : gui.last().all(ui::Kind::Slider)) ids.push_back(slider->id);
        ASSERT_FALSE(ids.empty());
        for (const std::string& id : ids) {
            SCOPED_TRACE(id);
            gui.move_mouse_away();
            gui.hover(id);
            EXPECT_TRUE(gui.find(id)->tooltip.empty()) << "not at once";
            EXPECT_LE(redraw(), 500ms) << "a frame is asked for when the delay ends";
            // delay_frames - 2 frames stay short of the delay, and the two frames after them cross
            // it.
            gui.frames(delay_frames - 2);
            EXPECT_TRUE(gui.find(id)->tooltip.empty()) << "not before the delay";
            gui.frames(2);
            const ui::DrawnItem& slider = *gui.find(id);
            ASSERT_EQ(slider.tooltip, "Ctrl+click to type a value");
            const ui::Rect tip = slider.tooltip_rect;
            // The tip must lie inside the window: left and top at or past 0, right edge no wider
            // than the case's width.
            EXPECT_GE(tip.min_x, 0);
            EXPECT_GE(tip.min_y, 0);
            EXPECT_LE(tip.max_x, c.width);
            for (const ui::DrawnItem& item : gui.last().items) {
                // Only pressable kinds are checked, so a tip may cover plain texts and sliders but
                // never anything a click would trigger.
                const bool pressable = item.kind == ui::Kind::Button || item.kind == ui::Kind::Selectable ||
                                       item.kind == ui::Kind::RadioButton || item.kind == ui::Kind::ColourButton ||
                                       item.kind == ui::Kind::Combo;
                if (pressable) {
                    EXPECT_FALSE(overlap(tip, item.rect)) << "covers " << item.id;
                }
            }
        }
    }
}

TEST_F(ApplyFeedback, SliderTipIsNotShownForTheKeyboardFocus) {
    open_page(GARNET_V3, "Performance");
    press("Apply DPI");
    gui.move_mouse_away();
    gui.press_key(ImGuiKey_UpArrow);  // from the button up to its row
    ImGuiWindow* page = ImGui::FindWindowByName("##orvik_central");
    ASSERT_TRUE(page);
    // The link toggle sits at the row's end, beside the slider.
    if (GImGui->NavId == page->GetID("Link##dpi_link")) gui.press_key(ImGuiKey_LeftArrow);
    ASSERT_EQ(GImGui->NavId, page->GetID("counts per inch##dpi")) << "the focus is on the slider";
    // Twice the hover delay with the focus on the slider, so a tip shown for keyboard focus would
    // have had time to appear.
    gui.frames(2 * static_cast<int>(ui::TOOLTIP_DELAY_SECONDS * 60));
    for (const auto* slider : gui.last().all(ui::Kind::Slider)) EXPECT_TRUE(slider->tooltip.empty()) << slider->id;
}

TEST_F(ApplyFeedback, EscapeClosesAnOpenColourPickerAndKeepsTheColour) {
    ConfiguratorApp& app = open_page(GARNET_V3, "Lighting");
    press("Static");
    press("colour");
    ASSERT_TRUE(gui.popup_open());
    gui.press_key(ImGuiKey_Escape);
    EXPECT_FALSE(gui.popup_open());
    EXPECT_EQ(app.color_edit, (hid::Rgb{255, 0, 0}));
    EXPECT_TRUE(mouse->exchanges().empty());
}

}  // namespace
}  // namespace orvik::gui
