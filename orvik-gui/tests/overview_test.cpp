// The Overview page: six rows from the snapshot, then the footer with the version text.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_info.hpp"
#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using testkit::CENTRAL;
using testkit::GuiHarness;
using Strings = std::vector<std::string>;

const std::string FOOTER = "orvik-gui " + std::string(version_text());

// The page's texts down to the footer; the settings section below it has tests of its own.
Strings specified_part(const testkit::Frame& frame) {
    Strings texts = frame.texts_in(CENTRAL);
    const auto footer = std::ranges::find(texts, FOOTER);
    if (footer != texts.end()) texts.erase(footer + 1, texts.end());
    return texts;
}

TEST(Overview, ShowsTheSnapshotInSixRowsThenTheFooter) {
    auto bus = sim::SimulatedBus::create();
    auto mouse = bus->plug(0x0088);
    mouse->state().serial = "PM2317H04182";
    mouse->state().dpi_x = 800;
    mouse->state().dpi_y = 400;
    mouse->state().polling_code = 0x08;
    mouse->state().brightness[0x04] = 128;
    GuiHarness gui;
    gui.start(bus);
    // A new grid measures its columns in its first frame.
    const auto& frame = gui.frames(2);

    EXPECT_EQ(specified_part(frame),
              (Strings{"Device", "Norvel Garnet Ultimate (Receiver)", "Firmware", "v1.5", "Serial", "PM2317H04182",
                       "DPI", "800 x 400", "Polling rate", "125 Hz", "Brightness", "128", FOOTER}));

    // Two aligned columns 12 apart, rows 6 apart.
    const Strings names = {"Device", "Firmware", "Serial", "DPI", "Polling rate", "Brightness"};
    float widest = 0;
    for (const auto& name : names) widest = std::max(widest, frame.find(name)->rect.max_x);
    const float value_x = frame.find("v1.5")->rect.min_x;
    for (const auto& value : {"800 x 400", "125 Hz", "128"}) EXPECT_EQ(frame.find(value)->rect.min_x, value_x);
    EXPECT_NEAR(value_x - widest, 12, 0.5);
    EXPECT_NEAR(frame.find("Firmware")->rect.min_y - frame.find("Device")->rect.max_y, 6, 0.5);

    // Below the grid: space 16, a horizontal separator, space 8, the footer.
    std::vector<const ui::DrawnItem*> tail;
    for (const auto& item : frame.items)
        if (item.panel == CENTRAL) tail.push_back(&item);
    const auto footer = std::ranges::find_if(tail, [](const ui::DrawnItem* item) { return item->text == FOOTER; });
    ASSERT_NE(footer, tail.end());
    ASSERT_GE(footer - tail.begin(), 3);
    tail.erase(footer + 1, tail.end());  // the settings section follows
    tail.erase(tail.begin(), tail.end() - 4);
    EXPECT_EQ(tail[0]->kind, ui::Kind::Space);
    EXPECT_EQ(tail[0]->amount, 16);
    EXPECT_EQ(tail[1]->kind, ui::Kind::Separator);
    EXPECT_FALSE(tail[1]->vertical);
    EXPECT_EQ(tail[2]->kind, ui::Kind::Space);
    EXPECT_EQ(tail[2]->amount, 8);
    EXPECT_EQ(tail[3]->text, FOOTER);
    EXPECT_GT(tail[3]->rect.min_y, frame.find("Brightness")->rect.max_y + 16 + 6 + 8);
}

TEST(Overview, ValuesThatCouldNotBeReadShowAsStored) {
    auto bus = sim::SimulatedBus::create();
    auto mouse = bus->plug(0x0020);  // no DPI, no lighting
    mouse->arm(sim::Fault::answer_status(0x03), 2);  // the firmware query
    GuiHarness gui;
    gui.start(bus);
    const auto& frame = gui.frame();
    EXPECT_EQ(specified_part(frame),
              (Strings{"Device", "Norvel Agate 1800", "Firmware", "(unavailable)", "Serial", "PM0000000001", "DPI",
                       "0 x 0", "Polling rate", "1000 Hz", "Brightness", "0", FOOTER}));
}

TEST(Overview, IsBuiltAfreshFromTheSnapshotEveryFrame) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(0x0088);
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    gui.frame();
    // What a successful "Apply DPI" of 1600 leaves behind.
    app.snapshot.dpi_x = 1600;
    app.snapshot.dpi_y = 1600;
    app.snapshot.brightness = 7;
    const auto& frame = gui.frame();
    EXPECT_TRUE(frame.has("1600 x 1600"));
    EXPECT_TRUE(frame.has("7"));
}

}  // namespace
}  // namespace orvik::gui
