// Another program changed the open mouse: the window reads it again and every page shows what the
// mouse holds, an edit not applied yet is kept and says what the mouse holds, and the Lighting
// page shows the effect orvik last sent to each zone.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/settings/effect_note.hpp"
#include "page_fixture.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;
namespace hid = orvik::hid;

constexpr std::uint16_t GARNET = 0x0088;  // battery, idle timer, zones Logo, Scroll, …; every effect
constexpr hid::VidPid GARNET_ID{0x1532, GARNET};

class MouseChanges : public PageTest {
protected:
    // What another program's announcement hands the frame.
    void announce(hid::VidPid model) {
        gui.app().change_inbox.push(hid::ChangeBatch{.models = {model}, .lost = false});
        gui.frame();
    }
    bool page_has(const std::string& text) const {
        const std::vector<std::string> texts = page();
        return std::ranges::find(texts, text) != texts.end();
    }
};

TEST_F(MouseChanges, EveryPageShowsWhatTheMouseHoldsAfterAnotherProgramChangedIt) {
    ConfiguratorApp& app = open_page(GARNET, "Overview");
    gui.frame();
    ASSERT_TRUE(page_has("800 x 800"));

    // Another model's change reads nothing.
    mouse->state().dpi_x = mouse->state().dpi_y = 3200;
    announce({0x1532, 0x00a3});
    EXPECT_TRUE(mouse->exchanges().empty());
    EXPECT_TRUE(page_has("800 x 800"));

    mouse->state().polling_code = 0x02;  // 500 Hz
    mouse->state().battery_raw = 85;     // 33 %
    mouse->state().charging = false;
    mouse->state().idle_seconds = 120;
    announce(GARNET_ID);
    gui.frame();
    EXPECT_TRUE(page_has("3200 x 3200"));
    EXPECT_TRUE(page_has("500 Hz"));

    press("Performance");
    EXPECT_EQ(slider("counts per inch").value, 3200);
    EXPECT_FALSE(gui.last().find("Apply DPI")->highlighted);
    press("Power");
    EXPECT_TRUE(page_has("Level: 33% (discharging)"));
    EXPECT_EQ(slider("seconds").value, 120);
    EXPECT_FALSE(app.held_elsewhere.contains("Apply idle"));
}

TEST_F(MouseChanges, AnEditNotAppliedYetIsKeptAndSaysWhatTheMouseHolds) {
    ConfiguratorApp& app = open_page(GARNET, "Performance");
    app.dpi_edit = 1200;  // moved by the user, not applied
    mouse->state().dpi_x = mouse->state().dpi_y = 3200;
    mouse->state().polling_code = 0x02;
    announce(GARNET_ID);
    gui.frame();

    EXPECT_EQ(slider("counts per inch").value, 1200) << "the edit stays";
    EXPECT_TRUE(page_has("The mouse now holds 3200 x 3200."));
    EXPECT_TRUE(gui.last().find("Apply DPI")->highlighted);
    EXPECT_TRUE(gui.last().find("500 Hz")->selected) << "a section not being edited follows the mouse";
    EXPECT_EQ(app.snapshot.dpi_x, 3200);

    press("Apply DPI");
    EXPECT_EQ(mouse->state().dpi_x, 1200);
    EXPECT_FALSE(page_has("The mouse now holds 3200 x 3200."));

    // Moved back to what the mouse holds meanwhile: nothing to say.
    app.dpi_edit = 1600;
    mouse->state().dpi_x = mouse->state().dpi_y = 1600;
    announce(GARNET_ID);
    gui.frame();
    EXPECT_FALSE(app.held_elsewhere.contains("Apply DPI"));
    EXPECT_FALSE(gui.last().find("Apply DPI")->highlighted);
}

TEST_F(MouseChanges, LightingShowsTheNotedEffectOfEachZoneAndTheFirstEffectWithoutOne) {
    const hid::DeviceModel& model = *hid::find_model(GARNET_ID.vendor_id, GARNET_ID.product_id);
    const auto& zones = model.lighting->zones;
    ASSERT_GE(zones.size(), 2u);
    ConfiguratorApp& app = open_page(GARNET, "Lighting");
    EXPECT_EQ(app.effect_edit, hid::effect_code(hid::effect::Spectrum{})) << "no note: the page as it always was";

    // `orvik set effect breath-dual '#ff0000' '#0000ff'` in another process.
    const hid::Rgb red{255, 0, 0}, blue{0, 0, 255};
    ASSERT_TRUE(settings::note_effect(GARNET_ID, zones[0].name, hid::effect::BreathDual{red, blue}));
    announce(GARNET_ID);
    gui.frame();
    EXPECT_TRUE(gui.last().find("Breath (dual)")->selected);
    EXPECT_EQ(app.color_edit, red);
    EXPECT_EQ(app.color2_edit, blue);
    EXPECT_FALSE(gui.last().find("Apply effect")->highlighted);

    // A zone without a note shows the first effect; back on the first, its note again.
    press(zones[1].name);
    EXPECT_TRUE(gui.last().find("Spectrum")->selected);
    press(zones[0].name);
    EXPECT_TRUE(gui.last().find("Breath (dual)")->selected);

    // A window opened afterwards starts from the note too.
    ASSERT_TRUE(settings::note_effect(GARNET_ID, zones[0].name, hid::effect::Reactive{3, blue}));
    app.try_connect();
    gui.frame();
    EXPECT_TRUE(gui.last().find("Reactive")->selected);
    EXPECT_EQ(app.speed_edit, 3);
}

TEST_F(MouseChanges, AFloodOfAnnouncementsIsOneReadingPerFrame) {
    ConfiguratorApp& app = open_page(GARNET, "Overview");
    const std::size_t one_reading = [&] {
        mouse->clear_log();
        announce(GARNET_ID);
        return mouse->exchanges().size();
    }();
    ASSERT_GT(one_reading, 0u);
    mouse->clear_log();
    for (int i = 0; i < 1000; ++i) app.change_inbox.push(hid::ChangeBatch{.models = {GARNET_ID}, .lost = false});
    gui.frame();
    gui.frame();
    EXPECT_EQ(mouse->exchanges().size(), one_reading);
}

}  // namespace
}  // namespace orvik::gui
