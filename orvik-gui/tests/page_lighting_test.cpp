// The Lighting page, driven through real frames against a simulated mouse.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_fixture.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;

namespace hid = orvik::hid;
namespace sim = orvik::sim;

// Product ids of the simulated models. The trailing comments give the zones and effects each one
// offers, and the tests below depend on them for row contents and wire order.
constexpr std::uint16_t TOPAZ_X = 0x0096;      // zones Scroll (0x01), Left (0x10); all seven effects
constexpr std::uint16_t GARNET_V3 = 0x0099;    // zones Logo, Scroll; effects Static, Spectrum
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;  // zone Matrix; effect Static only
constexpr std::uint16_t AGATE_1800 = 0x0020;   // no lighting
constexpr std::uint16_t SLATE_TE = 0x0060;     // zones Logo, Scroll, Left, Right; all seven effects
// Zone ids as they appear in the zone byte of a request and as keys of the simulated mouse's
// brightness map. SCROLL_ID and LEFT_ID are TOPAZ_X's two zones, per its comment above.
constexpr std::uint8_t LOGO_ID = 0x04;
constexpr std::uint8_t SCROLL_ID = 0x01;
constexpr std::uint8_t LEFT_ID = 0x10;
constexpr std::uint8_t RIGHT_ID = 0x11;

// Effect labels in the order a model with every effect draws them. FullPageOfAModelWithEveryEffect
// compares this order, and EffectRowWrapsInANarrowWindow compares this count.
const std::vector<std::string> ALL_EFFECTS{"Off", "Static", "Spectrum", "Breath (random)",
                                           "Breath (single)", "Breath (dual)", "Reactive"};

// Fixture for the Lighting tab. It opens the page, reads the central panel of the last frame, and
// reads the request bytes the simulated mouse logged.
class LightingPage : public PageTest {
protected:
    // open_page clears the mouse's log after the tab click, so any exchange count in a test covers
    // only what the test does after opening.
    ConfiguratorApp& open(std::uint16_t product_id) { return open_page(product_id, "Lighting"); }

    // Keeps only central-panel items of one kind, so the tab bar, the status line and other panels
    // never enter a comparison.
    std::vector<const ui::DrawnItem*> central(ui::Kind kind) const {
        std::vector<const ui::DrawnItem*> out;
        for (const auto* item : gui.last().all(kind))
            if (item->panel == CENTRAL) out.push_back(item);
        return out;
    }
    // The selectable labels of one row: the zones' (ids "...##zone") or the effects'.
    std::vector<const ui::DrawnItem*> row_labels(bool zones) const {
        std::vector<const ui::DrawnItem*> out;
        // The "##zone" id suffix is the only thing that separates a zone label from an effect
        // label. Every central Selectable without it counts as an effect.
        for (const auto* item : central(ui::Kind::Selectable))
            if (item->id.ends_with("##zone") == zones) out.push_back(item);
        return out;
    }
    // These four readers pair one row with either all its labels or only the selected ones. An
    // empty result means the row was not drawn, or nothing in it is selected.
    std::vector<std::string> effect_labels() const { return texts(row_labels(false), false); }
    std::vector<std::string> selected_effects() const { return texts(row_labels(false), true); }
    std::vector<std::string> zone_labels() const { return texts(row_labels(true), false); }
    std::vector<std::string> selected_zones() const { return texts(row_labels(true), true); }

    // Keeps the order the frame lists the items in, so an equality check also checks the order of
    // the labels.
    static std::vector<std::string> texts(const std::vector<const ui::DrawnItem*>& items, bool selected_only) {
        std::vector<std::string> out;
        for (const auto* item : items)
            if (!selected_only || item->selected) out.push_back(item->text);
        return out;
    }
    // The zone id of each brightness or effect request on the wire, in order.
    std::vector<std::uint8_t> zones_on_the_wire(std::uint8_t command) const {
        std::vector<std::uint8_t> out;
        // Walks every request logged since the last clear_log and keeps those whose class byte is
        // 0x0f and whose command byte matches. For example, SET_BRIGHTNESS after an All zones
        // Apply on SLATE_TE yields {0x04, 0x01, 0x10, 0x11}.
        for (const auto& request : mouse->requests())
            if (request[REQUEST_CLASS] == 0x0f && request[REQUEST_COMMAND] == command) out.push_back(request[REQUEST_ZONE]);
        return out;
    }
    // Offsets in a request buffer (report id first): class, command, then the arguments
    // (variable store, zone, ...).
    static constexpr std::size_t REQUEST_CLASS = 7;
    static constexpr std::size_t REQUEST_COMMAND = 8;
    // The zone sits at 10 rather than 9 because the first argument byte, at 9, is the variable
    // store.
    static constexpr std::size_t REQUEST_ZONE = 10;
    // Command bytes filtered by zones_on_the_wire. GET_BRIGHTNESS is the query a zone choice
    // sends; the two SET_ commands come from the Apply buttons.
    static constexpr std::uint8_t SET_EFFECT = 0x02;
    static constexpr std::uint8_t SET_BRIGHTNESS = 0x04;
    static constexpr std::uint8_t GET_BRIGHTNESS = 0x84;
};

// The expected texts run zone row, All zones, heading and Apply brightness, then the effect
// heading, the seven effects and Apply effect. Spectrum is selected with no edit made, so it is
// the effect the page starts on for this model.
TEST_F(LightingPage, FullPageOfAModelWithEveryEffect) {
    open(TOPAZ_X);
    std::vector<std::string> expected{"Scroll", "Left", "All zones", "Brightness (Scroll)", "Apply brightness", "Effect"};
    expected.insert(expected.end(), ALL_EFFECTS.begin(), ALL_EFFECTS.end());
    expected.push_back("Apply effect");
    EXPECT_EQ(gui.last().texts_in(CENTRAL), expected);

    const auto* brightness = gui.find("brightness");
    ASSERT_NE(brightness, nullptr);
    EXPECT_EQ(brightness->kind, ui::Kind::Slider);
    EXPECT_EQ(brightness->min, 0);
    EXPECT_EQ(brightness->max, 255);
    EXPECT_EQ(selected_effects(), std::vector<std::string>{"Spectrum"});

    // Only central spacings are gathered, in frame order, so both the amounts and their count are
    // fixed: exactly two gaps, 16 then 8.
    std::vector<float> gaps;
    for (const auto* space : central(ui::Kind::Space)) gaps.push_back(space->amount);
    EXPECT_EQ(gaps, (std::vector<float>{16, 8}));
}

struct EffectListCase {
    std::uint16_t product_id;
    std::vector<std::string> labels;
};

// Each case starts its own bus and app without open_page, so `mouse` stays unset. press draws a
// frame before clicking, so the Lighting tab clicked belongs to the new mouse.
TEST_F(LightingPage, EffectRowOffersOnlyTheModelsEffectsInTableOrder) {
    const EffectListCase cases[] = {
        {GARNET_V3, {"Static", "Spectrum"}},
        {TOPAZ_TRIAD, {"Static"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product_id);
        auto local_bus = sim::SimulatedBus::create();
        local_bus->plug(c.product_id);
        gui.start(local_bus);
        press("Lighting");
        EXPECT_EQ(effect_labels(), c.labels);
    }
}

// effect_edit is written after start but before the Reconnect click, so the value checked is what
// seeding at that connection left. A code the model lacks becomes its first listed effect; for
// example GARNET_V3 with Reactive (6) ends on 1. A code the model has stays, and a model without
// lighting keeps any value.
TEST_F(LightingPage, EachConnectionReplacesAnEffectTheModelLacksByItsFirst) {
    struct Case {
        std::uint16_t product_id;
        hid::EffectCode before;
        hid::EffectCode after;
    };
    const Case cases[] = {
        {TOPAZ_TRIAD, 2, 1},  // the initial Spectrum on a Static-only model
        {GARNET_V3, 6, 1},    // Reactive on Static and Spectrum: the first listed
        {GARNET_V3, 2, 2},    // an effect the model has stays
        {TOPAZ_X, 6, 6},
        {AGATE_1800, 6, 6},   // no lighting: nothing to choose from, the edit value stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product_id);
        auto local_bus = sim::SimulatedBus::create();
        local_bus->plug(c.product_id);
        ConfiguratorApp& app = gui.start(local_bus);
        app.effect_edit = c.before;
        press("Reconnect");  // seeding runs at each connection, not only the first
        EXPECT_EQ(app.effect_edit, c.after);
    }
}

// TOPAZ_TRIAD's only zone is Matrix and its only effect is Static. The page opens on Static with
// one colour button, and the simulated mouse takes the first Apply as effect code 1 with no
// protocol violation.
TEST_F(LightingPage, StaticOnlyModelOpensOnStaticAndItsFirstApplyWorks) {
    ConfiguratorApp& app = open(TOPAZ_TRIAD);
    EXPECT_TRUE(gui.has("Brightness (Matrix)"));
    EXPECT_EQ(selected_effects(), std::vector<std::string>{"Static"});
    EXPECT_EQ(central(ui::Kind::ColourButton).size(), 1u);

    press("Apply effect");
    // gtest evaluates the streamed message only when the expectation fails, that is, when
    // last_error holds a value, so the dereference never sees an empty optional.
    EXPECT_FALSE(app.last_error) << *app.last_error;
    EXPECT_EQ(mouse->state().effect_code, hid::EffectCode{1});
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

// Gives the page an effect code the model lacks, with no reconnect to reseed it. No effect shows
// as selected, no colour or speed widgets are drawn, and Apply is refused before any exchange,
// keeping both the device and the edit value.
TEST_F(LightingPage, AnEffectTheModelLacksShowsNoSelectionNoParametersAndIsRefused) {
    ConfiguratorApp& app = open(TOPAZ_TRIAD);
    app.effect_edit = 2;  // chosen for another mouse, say, and kept without a reconnect
    // The extra frame is needed because the last frame was drawn before effect_edit changed.
    gui.frame();
    EXPECT_TRUE(selected_effects().empty());
    EXPECT_TRUE(central(ui::Kind::ColourButton).empty());
    EXPECT_FALSE(gui.has("speed"));

    press("Apply effect");
    EXPECT_EQ(status(), "set effect: device reports the command is not supported");
    EXPECT_TRUE(mouse->exchanges().empty());
    EXPECT_TRUE(app.device_handle);
    EXPECT_EQ(app.effect_edit, 2);
}

// Steps through TOPAZ_X's seven effects on one page. The frame each press returns shows that
// effect's widgets: zero to two colour buttons, and a speed slider only for Reactive.
TEST_F(LightingPage, EachEffectShowsItsParameterWidgets) {
    struct Case {
        const char* label;
        std::size_t colour_buttons;
        bool speed;
    };
    const Case cases[] = {
        {"Off", 0, false},          {"Static", 1, false},         {"Spectrum", 0, false},
        {"Breath (random)", 0, false}, {"Breath (single)", 1, false}, {"Breath (dual)", 2, false},
        {"Reactive", 1, true},
    };
    open(TOPAZ_X);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        press(c.label);
        EXPECT_EQ(selected_effects(), std::vector<std::string>{c.label});
        EXPECT_EQ(central(ui::Kind::ColourButton).size(), c.colour_buttons);
        EXPECT_EQ(gui.has("speed"), c.speed);
    }
    // open_page emptied the log, so this one check covers all seven selections.
    EXPECT_TRUE(mouse->exchanges().empty()) << "choosing an effect sends nothing";
}

// Nothing is edited, so the two buttons show the colours Breath (dual) starts with, red then
// green. A shared top edge with the second starting right of the first means side by side, not
// stacked.
TEST_F(LightingPage, BreathDualShowsRedAndGreenSideBySideAndSendsBoth) {
    open(TOPAZ_X);
    press("Breath (dual)");
    const auto buttons = central(ui::Kind::ColourButton);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->colour, (ui::Colour{255, 0, 0, 255}));
    EXPECT_EQ(buttons[1]->colour, (ui::Colour{0, 255, 0, 255}));
    EXPECT_EQ(buttons[0]->rect.min_y, buttons[1]->rect.min_y);
    EXPECT_GT(buttons[1]->rect.min_x, buttons[0]->rect.max_x);

    // The stored effect record is compared as a whole, so any change in the argument bytes the
    // page sends fails here.
    press("Apply effect");
    const std::vector<std::uint8_t> sent{0x01, SCROLL_ID, 0x02, 0x02, 0x00, 0x02,
                                         0xff, 0x00, 0x00, 0x00, 0xff, 0x00};
    EXPECT_EQ(mouse->state().effect, sent);
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

// The speed slider starts at 2, and dragging to either end stops at the 1 and 4 it declares.
TEST_F(LightingPage, ReactiveSpeedSliderStaysWithinOneToFour) {
    ConfiguratorApp& app = open(TOPAZ_X);
    press("Reactive");
    const auto* speed = gui.find("speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->value, 2);
    EXPECT_EQ(speed->min, 1);
    EXPECT_EQ(speed->max, 4);

    // drag_slider takes a fraction of the slider's track: 0 is its left end and 1 its right.
    gui.drag_slider("speed", 0.0f);
    EXPECT_EQ(app.speed_edit, 1);
    gui.drag_slider("speed", 1.0f);
    EXPECT_EQ(app.speed_edit, 4);

    // The colour is written directly rather than through a colour button, so the expected bytes
    // carry a colour and a speed that the test alone fixed.
    app.color_edit = {0x10, 0x20, 0x30};
    press("Apply effect");
    const std::vector<std::uint8_t> sent{0x01, SCROLL_ID, 0x05, 0x00, 0x04, 0x01, 0x10, 0x20, 0x30};
    EXPECT_EQ(mouse->state().effect, sent);
}

// color2_edit gets a different value so the bytes show that Static and Breath (single) both take
// the first colour and ignore the second.
TEST_F(LightingPage, StaticAndBreathSingleSendTheFirstColour) {
    ConfiguratorApp& app = open(TOPAZ_X);
    app.color_edit = {1, 2, 3};
    app.color2_edit = {9, 9, 9};
    press("Static");
    press("Apply effect");
    EXPECT_EQ(mouse->state().effect, (std::vector<std::uint8_t>{0x01, SCROLL_ID, 0x01, 0x00, 0x00, 0x01, 1, 2, 3}));
    press("Breath (single)");
    press("Apply effect");
    EXPECT_EQ(mouse->state().effect, (std::vector<std::uint8_t>{0x01, SCROLL_ID, 0x02, 0x01, 0x00, 0x01, 1, 2, 3}));
}

// TOPAZ_X opens on its first zone, Scroll, so Apply brightness writes only Scroll and Left keeps
// its starting value. The snapshot behind the Overview follows the write, and the later effect
// Apply also goes to Scroll.
TEST_F(LightingPage, ApplyBrightnessDrivesOnlyTheFirstZoneAndTheOverviewShowsIt) {
    ConfiguratorApp& app = open(TOPAZ_X);
    EXPECT_TRUE(gui.has("Brightness (Scroll)"));
    const std::uint8_t left_before = mouse->state().brightness.at(LEFT_ID);

    app.brightness_edit = 128;
    press("Apply brightness");
    EXPECT_EQ(mouse->exchanges().size(), 1u);
    EXPECT_EQ(mouse->state().brightness.at(SCROLL_ID), 128);
    EXPECT_EQ(mouse->state().brightness.at(LEFT_ID), left_before);
    EXPECT_EQ(app.snapshot.brightness, 128);

    press("Spectrum");
    press("Apply effect");
    // The ASSERT guards the index below, so a short effect record fails the test instead of being
    // read out of range.
    ASSERT_GE(mouse->state().effect.size(), 2u);
    EXPECT_EQ(mouse->state().effect[1], SCROLL_ID);

    press("Overview");
    EXPECT_TRUE(gui.has("128"));
}

// SLATE_TE has four zones. The zone row and All zones lead the page texts, Logo is selected at
// open, and the row ends above the heading. Each choice retitles the heading, and All zones sends
// no query, unlike a single zone.
TEST_F(LightingPage, ZoneChoiceSitsAboveTheHeadingAndTheHeadingFollowsIt) {
    open(SLATE_TE);
    const std::vector<std::string> start{"Logo", "Scroll", "Left", "Right", "All zones", "Brightness (Logo)"};
    const std::vector<std::string> texts = page();
    ASSERT_GE(texts.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 6), start);
    EXPECT_EQ(selected_zones(), std::vector<std::string>{"Logo"});
    const auto zones = row_labels(true);
    EXPECT_LT(zones.back()->rect.max_y, gui.find("Brightness (Logo)")->rect.min_y);

    press("Left");
    EXPECT_EQ(selected_zones(), std::vector<std::string>{"Left"});
    EXPECT_TRUE(gui.has("Brightness (Left)"));
    // The log is cleared after the Left click so the last check covers only the All zones choice.
    mouse->clear_log();
    press("All zones");
    EXPECT_EQ(selected_zones(), std::vector<std::string>{"All zones"});
    EXPECT_TRUE(gui.has("Brightness (All zones)"));
    EXPECT_TRUE(mouse->exchanges().empty()) << "choosing all zones sends nothing";
}

// The per-zone brightness is set before open_page, which then uses this mouse instead of plugging
// a new one. Each zone choice sends one query, the slider takes the answer, and the Apply
// highlight compares the edit against that zone's value.
TEST_F(LightingPage, ChoosingAZoneReadsThatZonesBrightnessOnceAndComparesAgainstIt) {
    mouse = bus->plug(SLATE_TE);
    mouse->state().brightness[LOGO_ID] = 200;
    mouse->state().brightness[SCROLL_ID] = 48;
    ConfiguratorApp& app = open(SLATE_TE);
    // Both are lambdas so every call reads the newest frame rather than the one current when they
    // were defined.
    const auto shown = [&] { return gui.find("brightness")->value; };
    const auto pending = [&] { return gui.find("Apply brightness")->highlighted; };
    ASSERT_EQ(shown(), 200);

    press("Scroll");
    EXPECT_EQ(zones_on_the_wire(GET_BRIGHTNESS), std::vector<std::uint8_t>{SCROLL_ID});
    EXPECT_EQ(mouse->exchanges().size(), 1u) << "one query, nothing else";
    EXPECT_EQ(shown(), 48);
    EXPECT_FALSE(pending());
    EXPECT_EQ(app.snapshot.brightness, 200) << "the Overview's brightness stays the first zone's";

    // Nothing more while the zone stays chosen, nor for a click on the chosen one.
    gui.frames(5);
    // Five idle frames plus a click on the zone already chosen must add no query. A query per
    // frame or per click would push the count past one.
    press("Scroll");
    EXPECT_EQ(mouse->exchanges().size(), 1u);

    // Changed and applied on Scroll: Logo still shows its own value, with nothing to apply.
    app.brightness_edit = 90;
    // The Apply writes 90 to Scroll. The log is cleared after it so the Logo check sees only that
    // zone's query.
    press("Apply brightness");
    mouse->clear_log();
    press("Logo");
    EXPECT_EQ(zones_on_the_wire(GET_BRIGHTNESS), std::vector<std::uint8_t>{LOGO_ID});
    EXPECT_EQ(shown(), 200);
    EXPECT_FALSE(pending());
    // 201 is one above Logo's 200, so the highlight shows the comparison is made against the value
    // just read for Logo, not against Scroll's 90.
    app.brightness_edit = 201;
    gui.frame();
    EXPECT_TRUE(pending()) << "compared against Logo's value";
    EXPECT_EQ(mouse->state().brightness.at(SCROLL_ID), 90);
    EXPECT_EQ(mouse->state().brightness.at(LOGO_ID), 200) << "no Apply went to a zone not touched";

    // A query that fails is reported like a failed Apply; the mouse stays open.
    mouse->clear_log();
    // The armed fault makes the next exchange answer with a failed status; that exchange is the
    // query sent by choosing Left.
    mouse->arm(sim::Fault::answer_status(sim::STATUS_FAILED));
    press("Left");
    EXPECT_EQ(mouse->exchanges().size(), 1u);
    EXPECT_EQ(status(), "read brightness: " + hid::DeviceError::command_failed().message());
    EXPECT_TRUE(app.device_handle);
}

// TOPAZ_TRIAD has one zone, so the zone row is hidden even with ALL_ZONES still in zone_edit. The
// heading names Matrix, and Apply brightness sends exactly one request, with zone byte 0x00.
TEST_F(LightingPage, OneZoneModelsShowNoZoneChoiceWhateverWasChosenBefore) {
    ConfiguratorApp& app = open(TOPAZ_TRIAD);
    app.zone_edit = ALL_ZONES;  // chosen on a four-zone mouse before this one
    gui.frame();
    EXPECT_TRUE(zone_labels().empty());
    EXPECT_TRUE(gui.has("Brightness (Matrix)"));
    press("Apply brightness");
    EXPECT_EQ(zones_on_the_wire(SET_BRIGHTNESS), std::vector<std::uint8_t>{0x00});
}

// After choosing Left, both Applies go to Left only. snapshot.brightness holds the first zone's
// brightness, so it stays at what was read at open.
TEST_F(LightingPage, ChosenZoneTakesBothAppliesAndTheSnapshotKeepsTheFirstZone) {
    ConfiguratorApp& app = open(SLATE_TE);
    const std::uint8_t first_before = app.snapshot.brightness;
    press("Left");
    app.brightness_edit = 40;
    press("Apply brightness");
    press("Apply effect");
    EXPECT_EQ(zones_on_the_wire(SET_BRIGHTNESS), std::vector<std::uint8_t>{LEFT_ID});
    EXPECT_EQ(zones_on_the_wire(SET_EFFECT), std::vector<std::uint8_t>{LEFT_ID});
    EXPECT_EQ(mouse->state().brightness.at(LEFT_ID), 40);
    EXPECT_EQ(app.snapshot.brightness, first_before) << "the Overview's brightness is the first zone's";
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

// With All zones chosen, each Apply sends one request per zone in catalog order, Logo, Scroll,
// Left, Right, and every zone ends at 77. The snapshot and the Overview show 77 because Logo, the
// first zone, took it.
TEST_F(LightingPage, AllZonesSendsToEveryZoneInCatalogOrder) {
    ConfiguratorApp& app = open(SLATE_TE);
    press("All zones");
    app.brightness_edit = 77;
    press("Apply brightness");
    press("Static");
    press("Apply effect");

    const std::vector<std::uint8_t> order{LOGO_ID, SCROLL_ID, LEFT_ID, RIGHT_ID};
    EXPECT_EQ(zones_on_the_wire(SET_BRIGHTNESS), order);
    EXPECT_EQ(zones_on_the_wire(SET_EFFECT), order);
    for (const std::uint8_t zone : order) EXPECT_EQ(mouse->state().brightness.at(zone), 77) << int(zone);
    EXPECT_EQ(app.snapshot.brightness, 77);
    EXPECT_FALSE(app.last_error);
    EXPECT_TRUE(mouse->protocol_violations().empty());
    press("Overview");
    EXPECT_TRUE(gui.has("77"));
}

// Each case makes a new bus and resets `mouse` so open plugs a fresh SLATE_TE. The fault hits the
// second request, Scroll's, after Logo took 9. Right keeps its value and "Applied" never shows; a
// refusal keeps the device and a lost mouse drops it.
TEST_F(LightingPage, AllZonesStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        sim::Fault fault;
        std::string status;
        bool keeps_device;
    };
    const Case cases[] = {
        {"refused", sim::Fault::answer_status(sim::STATUS_FAILED),
         "set brightness: " + hid::DeviceError::command_failed().message(), true},
        {"lost", sim::Fault::vanish_before_send(), "Device disconnected. Waiting for replug.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus = sim::SimulatedBus::create();
        mouse.reset();
        ConfiguratorApp& app = open(SLATE_TE);
        const std::uint8_t right_before = mouse->state().brightness.at(RIGHT_ID);
        press("All zones");
        app.brightness_edit = 9;
        // The second argument picks which exchange carries the fault. Here it is 2, and the second
        // All zones request goes to Scroll.
        mouse->arm(c.fault, 2);  // the second zone, Scroll, fails
        press("Apply brightness");

        EXPECT_EQ(mouse->exchanges().size(), 2u) << "no zone after the failed one";
        EXPECT_EQ(mouse->state().brightness.at(LOGO_ID), 9);
        EXPECT_EQ(mouse->state().brightness.at(RIGHT_ID), right_before);
        EXPECT_EQ(app.snapshot.brightness, 9) << "the first zone did take it";
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(bool(app.device_handle), c.keeps_device);
        EXPECT_FALSE(gui.has("Applied"));
    }
}

// A model without lighting gets one fixed label in the central panel and no heading at all.
TEST_F(LightingPage, ModelWithoutLightingShowsOnlyTheFixedLabel) {
    open(AGATE_1800);
    EXPECT_EQ(gui.last().texts_in(CENTRAL), std::vector<std::string>{"This device has no programmable lighting."});
    EXPECT_TRUE(central(ui::Kind::Heading).empty());
}

// Plugs a model whose lighting lists one effect and no zones. start does not find it, so its first
// path is opened by hand and installed as the device. The Lighting page then draws nothing in the
// central panel.
TEST_F(LightingPage, LightingWithoutZonesDrawsNothing) {
    // No catalog entry has an empty zone list: open a hand-made one directly.
    static constexpr std::array<hid::EffectCode, 1> effects{1};
    // The lambda fills the model field by field, so it can still be a static const.
    static const hid::DeviceModel zoneless = [] {
        hid::DeviceModel model;
        model.name = "Norvel Test Zoneless";
        model.vendor_id = hid::NORVEL_VENDOR_ID;
        model.product_id = 0x7fff;
        model.lighting = hid::LightingCaps{{}, effects, 0x1f};
        return model;
    }();
    auto own = bus->plug(zoneless);
    ConfiguratorApp& app = gui.start(bus);
    ASSERT_FALSE(app.device_handle);  // not in the catalog, so not found by itself
    auto hid_device = app.hid_context->open_path(own->paths().front());
    ASSERT_TRUE(hid_device);
    // The handle is built in place from the model and the opened HID device moved out of its
    // optional, so the app treats the mouse as connected.
    app.device_handle.emplace(zoneless, hid::OpenedHid{std::move(*hid_device)});
    press("Lighting");
    // Every item of the last frame is checked, and each failure names the offending item's text.
    for (const auto& item : gui.last().items) EXPECT_NE(item.panel, CENTRAL) << item.text;
}

// Both Lighting Apply buttons with the label their failure status starts with, for the fixture's
// two helpers.
const ApplyCase LIGHTING_APPLIES[] = {
    {"Apply brightness", "set brightness"},
    {"Apply effect", "set effect"},
};

// Selecting Reactive first lets the test also check that effect_edit 6 and the speed default 2
// survive both failed Applies, along with brightness 42.
TEST_F(LightingPage, FailedApplyShowsItsLabelAndKeepsEditsAndSnapshot) {
    ConfiguratorApp& app = open(TOPAZ_X);
    app.brightness_edit = 42;
    press("Reactive");
    expect_failed_applies(LIGHTING_APPLIES);
    EXPECT_EQ(app.brightness_edit, 42);
    EXPECT_EQ(app.effect_edit, 6);
    EXPECT_EQ(app.speed_edit, 2);
}

// Runs both Lighting Applies through the disconnect-and-replug helper on TOPAZ_X.
TEST_F(LightingPage, DisconnectDuringAnApplyShowsTheEmptyStateFromTheNextFrame) {
    open(TOPAZ_X);
    expect_disconnects_and_returns(LIGHTING_APPLIES);
}

// Right edge of the central area's content: the window less the panel's 8-point margin.
float content_right(float window_width) { return window_width - 8; }

// At 520 points the seven effect labels cannot share one line. Each label stays within the content
// edge and wraps only when it would not fit after the previous one, starting no further right than
// the first label. Labels on one line keep their order without overlapping.
TEST_F(LightingPage, EffectRowWrapsInANarrowWindow) {
    constexpr float NARROW = 520;
    gui.resize(NARROW, 380);
    open(TOPAZ_X);
    const auto labels = row_labels(false);
    ASSERT_EQ(labels.size(), ALL_EFFECTS.size());

    int lines = 1;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(labels[i]->text);
        EXPECT_LE(labels[i]->rect.max_x, content_right(NARROW)) << "label runs past the window";
        if (i == 0) continue;
        const ui::Rect& prev = labels[i - 1]->rect;
        const ui::Rect& cur = labels[i]->rect;
        if (cur.min_y > prev.min_y) {
            ++lines;
            // Wrapped only because it would not have fitted after the previous label.
            EXPECT_GT(prev.max_x + cur.width(), content_right(NARROW));
            EXPECT_LE(cur.min_x, labels[0]->rect.min_x);
        } else {
            EXPECT_EQ(cur.min_y, prev.min_y);
            // The one-point allowance accepts a label that starts exactly where the previous one
            // ends, despite float rounding.
            EXPECT_GT(cur.min_x, prev.max_x - 1);
        }
    }
    EXPECT_GT(lines, 1);

    // What follows the row starts below its last line.
    const auto* apply = gui.find("Apply effect");
    ASSERT_NE(apply, nullptr);
    EXPECT_GT(apply->rect.min_y, labels.back()->rect.max_y);
}

}  // namespace
}  // namespace orvik::gui
