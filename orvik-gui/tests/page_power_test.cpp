// The Power page, driven through real frames against a simulated mouse.

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "page_fixture.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;

namespace hid = orvik::hid;
namespace sim = orvik::sim;

constexpr std::uint16_t BERYL_RECEIVER = 0x0062;  // battery and idle timer
constexpr std::uint16_t QUARTZ_PRISM = 0x0048;    // idle timer, no battery
// Raw battery reading that the page is expected to show as 80%, as the expected texts below spell
// out.
constexpr std::uint8_t RAW_80_PERCENT = 204;

// open goes straight to the Power page for the given product and returns the app, so tests can set
// and read its edits and snapshot.
class PowerPage : public PageTest {
protected:
    ConfiguratorApp& open(std::uint16_t product_id) { return open_page(product_id, "Power"); }

};

TEST_F(PowerPage, BatteryLevelSaysWhetherTheMouseIsCharging) {
    for (const bool charging : {true, false}) {
        SCOPED_TRACE(charging);
        // A fresh bus and mouse for each round, with battery and charging set before start, so the
        // page's first reading is this round's state.
        auto local_bus = sim::SimulatedBus::create();
        auto local_mouse = local_bus->plug(BERYL_RECEIVER);
        local_mouse->state().battery_raw = RAW_80_PERCENT;
        local_mouse->state().charging = charging;
        gui.start(local_bus);
        press("Power");
        // The level line sits between the heading and the threshold slider and is the only text
        // that differs between the rounds.
        const std::vector<std::string> expected{
            "Battery", charging ? "Level: 80% (charging)" : "Level: 80% (discharging)",
            "low threshold (%)", "Apply threshold",
            "Idle / sleep", "seconds", "Apply idle"};
        EXPECT_EQ(page(), expected);
    }
}

// The mouse is given its values before the page opens, so the sliders can only have taken them
// from what the mouse reports.
TEST_F(PowerPage, SlidersStartAtTheReportedValuesWithinTheirRanges) {
    mouse = bus->plug(BERYL_RECEIVER);
    mouse->state().threshold_raw = hid::threshold_code(15);
    mouse->state().idle_seconds = 300;
    open(BERYL_RECEIVER);

    EXPECT_EQ(slider("low threshold (%)").value, 15);
    EXPECT_EQ(slider("low threshold (%)").min, 5);
    EXPECT_EQ(slider("low threshold (%)").max, 25);
    EXPECT_EQ(slider("seconds").value, 300);
    EXPECT_EQ(slider("seconds").min, 60);
    EXPECT_EQ(slider("seconds").max, 900);

    // The battery model shows two sections, and exactly one central Space item of 16 separates
    // them; the idle-only test below checks that no gap is drawn first.
    std::vector<float> gaps;
    for (const auto& item : gui.last().items)
        if (item.kind == ui::Kind::Space && item.panel == CENTRAL) gaps.push_back(item.amount);
    EXPECT_EQ(gaps, std::vector<float>{16});
}

TEST_F(PowerPage, IdleOnlyModelShowsOnlyTheIdleSectionWithoutTheGapAbove) {
    open(QUARTZ_PRISM);
    EXPECT_EQ(page(), (std::vector<std::string>{"Idle / sleep", "seconds", "Apply idle"}));
    const auto& items = gui.last().items;
    // With no battery section, the first central item must be the idle heading, not a leftover
    // gap.
    const auto first = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.panel == CENTRAL; });
    ASSERT_NE(first, items.end());
    EXPECT_EQ(first->kind, ui::Kind::Heading);
}

TEST_F(PowerPage, BothEndsOfTheThresholdSliderReadBackAfterReconnect) {
    ConfiguratorApp& app = open(BERYL_RECEIVER);
    // Fractions 0 and 1 are the slider's two ends, which map to the range ends 5 and 25 checked
    // above.
    for (const auto& [fraction, percent] : {std::pair{0.0f, 5}, std::pair{1.0f, 25}}) {
        SCOPED_TRACE(percent);
        gui.drag_slider("low threshold (%)", fraction);
        ASSERT_EQ(app.threshold_edit, percent);
        // Apply writes the encoded threshold to the mouse and records the percent in the
        // snapshot's battery reading.
        press("Apply threshold");
        EXPECT_EQ(mouse->state().threshold_raw, hid::threshold_code(static_cast<std::uint8_t>(percent)));
        ASSERT_TRUE(app.snapshot.battery);
        EXPECT_EQ(app.snapshot.battery->low_threshold, percent);

        app.threshold_edit = 15;  // an unapplied edit, overwritten by what the mouse reports
        // Reconnect reads the mouse again, so the edit and slider take its reported value in place
        // of the 15.
        press("Reconnect");
        EXPECT_EQ(app.threshold_edit, percent);
        EXPECT_EQ(slider("low threshold (%)").value, percent);
    }
    // Checked once after both rounds, covering every apply and reconnect.
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

TEST_F(PowerPage, ApplyIdleRecordsTheSentTime) {
    ConfiguratorApp& app = open(QUARTZ_PRISM);
    ASSERT_TRUE(app.snapshot.idle_seconds);
    gui.drag_slider("seconds", 0.0f);
    EXPECT_EQ(app.idle_edit, 60);
    EXPECT_TRUE(mouse->exchanges().empty()) << "a slider alone sends nothing";

    press("Apply idle");
    EXPECT_EQ(mouse->exchanges().size(), 1u);
    EXPECT_EQ(mouse->state().idle_seconds, 60);
    EXPECT_EQ(app.snapshot.idle_seconds, std::optional<std::uint16_t>(60));
}

TEST_F(PowerPage, WithoutABatteryReadingTheLevelIsHiddenAndNothingIsRecorded) {
    ConfiguratorApp& app = open(BERYL_RECEIVER);
    app.snapshot.battery.reset();  // as if the battery query had failed at connect
    app.threshold_edit = 20;
    // A frame is needed so the page is drawn again from the emptied snapshot before its texts are
    // read.
    gui.frame();
    EXPECT_EQ(page(), (std::vector<std::string>{"Battery", "low threshold (%)", "Apply threshold", "Idle / sleep",
                                                "seconds", "Apply idle"}));
    press("Apply threshold");
    // The threshold is still sent, but with no battery reading there is nothing to record it into.
    EXPECT_EQ(mouse->state().threshold_raw, hid::threshold_code(20));
    EXPECT_FALSE(app.snapshot.battery);
}

// Each entry pairs an apply button with the label its failure is expected to name; both shared
// checks below go through every entry.
const ApplyCase POWER_APPLIES[] = {
    {"Apply threshold", "set threshold"},
    {"Apply idle", "set idle"},
};

TEST_F(PowerPage, FailedApplyShowsItsLabelAndKeepsEditsAndSnapshot) {
    ConfiguratorApp& app = open(BERYL_RECEIVER);
    app.threshold_edit = 22;
    app.idle_edit = 120;
    // Edits differ from what the mouse holds, so keeping them cannot be mistaken for a read-back.
    expect_failed_applies(POWER_APPLIES);
    EXPECT_EQ(app.threshold_edit, 22);
    EXPECT_EQ(app.idle_edit, 120);
}

TEST_F(PowerPage, DisconnectDuringAnApplyShowsTheEmptyStateFromTheNextFrame) {
    open(BERYL_RECEIVER);
    expect_disconnects_and_returns(POWER_APPLIES);
}

}  // namespace
}  // namespace orvik::gui
