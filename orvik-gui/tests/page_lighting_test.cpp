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

constexpr std::uint16_t TOPAZ_X = 0x0096;      // zones Scroll (0x01), Left (0x10); all seven effects
constexpr std::uint16_t GARNET_V3 = 0x0099;    // zones Logo, Scroll; effects Static, Spectrum
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;  // zone Matrix; effect Static only
constexpr std::uint16_t AGATE_1800 = 0x0020;   // no lighting
constexpr std::uint8_t SCROLL_ID = 0x01;
constexpr std::uint8_t LEFT_ID = 0x10;

const std::vector<std::string> ALL_EFFECTS{"Off", "Static", "Spectrum", "Breath (random)",
                                           "Breath (single)", "Breath (dual)", "Reactive"};

class LightingPage : public PageTest {
protected:
    ConfiguratorApp& open(std::uint16_t product_id) { return open_page(product_id, "Lighting"); }

    std::vector<const ui::DrawnItem*> central(ui::Kind kind) const {
        std::vector<const ui::DrawnItem*> out;
        for (const auto* item : gui.last().all(kind))
            if (item->panel == CENTRAL) out.push_back(item);
        return out;
    }
    std::vector<std::string> effect_labels() const {
        std::vector<std::string> out;
        for (const auto* item : central(ui::Kind::Selectable)) out.push_back(item->text);
        return out;
    }
    std::vector<std::string> selected_effects() const {
        std::vector<std::string> out;
        for (const auto* item : central(ui::Kind::Selectable))
            if (item->selected) out.push_back(item->text);
        return out;
    }
};

TEST_F(LightingPage, FullPageOfAModelWithEveryEffect) {
    open(TOPAZ_X);
    std::vector<std::string> expected{"Brightness (Scroll)", "Apply brightness", "Effect"};
    expected.insert(expected.end(), ALL_EFFECTS.begin(), ALL_EFFECTS.end());
    expected.push_back("Apply effect");
    EXPECT_EQ(gui.last().texts_in(CENTRAL), expected);

    const auto* brightness = gui.find("brightness");
    ASSERT_NE(brightness, nullptr);
    EXPECT_EQ(brightness->kind, ui::Kind::Slider);
    EXPECT_EQ(brightness->min, 0);
    EXPECT_EQ(brightness->max, 255);
    EXPECT_EQ(selected_effects(), std::vector<std::string>{"Spectrum"});

    std::vector<float> gaps;
    for (const auto* space : central(ui::Kind::Space)) gaps.push_back(space->amount);
    EXPECT_EQ(gaps, (std::vector<float>{16, 8}));
}

struct EffectListCase {
    std::uint16_t product_id;
    std::vector<std::string> labels;
};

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

TEST_F(LightingPage, UnlistedInitialSpectrumShowsNoSelectionNoParametersAndIsRefused) {
    ConfiguratorApp& app = open(TOPAZ_TRIAD);
    EXPECT_EQ(app.effect_edit, 2);
    EXPECT_TRUE(gui.has("Brightness (Matrix)"));
    EXPECT_TRUE(selected_effects().empty());
    EXPECT_TRUE(central(ui::Kind::ColourButton).empty());
    EXPECT_FALSE(gui.has("speed"));

    press("Apply effect");
    EXPECT_EQ(status(), "set effect: device reports the command is not supported");
    EXPECT_TRUE(mouse->exchanges().empty());
    EXPECT_TRUE(app.device_handle);
    EXPECT_EQ(app.effect_edit, 2);
}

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
    EXPECT_TRUE(mouse->exchanges().empty()) << "choosing an effect sends nothing";
}

TEST_F(LightingPage, BreathDualShowsRedAndGreenSideBySideAndSendsBoth) {
    open(TOPAZ_X);
    press("Breath (dual)");
    const auto buttons = central(ui::Kind::ColourButton);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->colour, (ui::Colour{255, 0, 0, 255}));
    EXPECT_EQ(buttons[1]->colour, (ui::Colour{0, 255, 0, 255}));
    EXPECT_EQ(buttons[0]->rect.min_y, buttons[1]->rect.min_y);
    EXPECT_GT(buttons[1]->rect.min_x, buttons[0]->rect.max_x);

    press("Apply effect");
    const std::vector<std::uint8_t> sent{0x01, SCROLL_ID, 0x02, 0x02, 0x00, 0x02,
                                         0xff, 0x00, 0x00, 0x00, 0xff, 0x00};
    EXPECT_EQ(mouse->state().effect, sent);
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

TEST_F(LightingPage, ReactiveSpeedSliderStaysWithinOneToFour) {
    ConfiguratorApp& app = open(TOPAZ_X);
    press("Reactive");
    const auto* speed = gui.find("speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->value, 2);
    EXPECT_EQ(speed->min, 1);
    EXPECT_EQ(speed->max, 4);

    gui.drag_slider("speed", 0.0f);
    EXPECT_EQ(app.speed_edit, 1);
    gui.drag_slider("speed", 1.0f);
    EXPECT_EQ(app.speed_edit, 4);

    app.color_edit = {0x10, 0x20, 0x30};
    press("Apply effect");
    const std::vector<std::uint8_t> sent{0x01, SCROLL_ID, 0x05, 0x00, 0x04, 0x01, 0x10, 0x20, 0x30};
    EXPECT_EQ(mouse->state().effect, sent);
}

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
    ASSERT_GE(mouse->state().effect.size(), 2u);
    EXPECT_EQ(mouse->state().effect[1], SCROLL_ID);

    press("Overview");
    EXPECT_TRUE(gui.has("128"));
}

TEST_F(LightingPage, ModelWithoutLightingShowsOnlyTheFixedLabel) {
    open(AGATE_1800);
    EXPECT_EQ(gui.last().texts_in(CENTRAL), std::vector<std::string>{"This device has no programmable lighting."});
    EXPECT_TRUE(central(ui::Kind::Heading).empty());
}

TEST_F(LightingPage, LightingWithoutZonesDrawsNothing) {
    // No catalog entry has an empty zone list: open a hand-made one directly.
    static constexpr std::array<hid::EffectCode, 1> effects{1};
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
    app.device_handle.emplace(zoneless, hid::OpenedHid{std::move(*hid_device)});
    press("Lighting");
    for (const auto& item : gui.last().items) EXPECT_NE(item.panel, CENTRAL) << item.text;
}

const ApplyCase LIGHTING_APPLIES[] = {
    {"Apply brightness", "set brightness"},
    {"Apply effect", "set effect"},
};

TEST_F(LightingPage, FailedApplyShowsItsLabelAndKeepsEditsAndSnapshot) {
    ConfiguratorApp& app = open(TOPAZ_X);
    app.brightness_edit = 42;
    press("Reactive");
    expect_failed_applies(LIGHTING_APPLIES);
    EXPECT_EQ(app.brightness_edit, 42);
    EXPECT_EQ(app.effect_edit, 6);
    EXPECT_EQ(app.speed_edit, 2);
}

TEST_F(LightingPage, DisconnectDuringAnApplyShowsTheEmptyStateFromTheNextFrame) {
    open(TOPAZ_X);
    expect_disconnects_and_returns(LIGHTING_APPLIES);
}

// Right edge of the central area's content: the window less the panel's 8-point margin.
float content_right(float window_width) { return window_width - 8; }

TEST_F(LightingPage, EffectRowWrapsInANarrowWindow) {
    constexpr float NARROW = 520;
    gui.resize(NARROW, 380);
    open(TOPAZ_X);
    const auto labels = central(ui::Kind::Selectable);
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
