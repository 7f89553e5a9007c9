#pragma once
// What the page tests share: a simulated bus, the harness, and helpers to open a page and read it.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui::testkit {

// An Apply button and the action label its failures carry.
struct ApplyCase {
    const char* button;
    const char* label;
};

class PageTest : public ::testing::Test {
protected:
    std::shared_ptr<orvik::sim::SimulatedBus> bus = orvik::sim::SimulatedBus::create();
    GuiHarness gui;
    std::shared_ptr<orvik::sim::VirtualMouse> mouse;

    // Clicks the widget as laid out now and returns the frame after the click, which shows its effect.
    const Frame& press(std::string_view text) {
        gui.frame();
        gui.click(text);
        return gui.frame();
    }

    // Connects to `mouse` (plugged here unless the test prepared one) and opens the tab; the
    // mouse's log starts empty afterwards.
    ConfiguratorApp& open_page(std::uint16_t product_id, std::string_view tab) {
        if (!mouse) mouse = bus->plug(product_id);
        gui.start(bus);
        gui.click(tab);
        mouse->clear_log();
        return gui.app();
    }

    std::vector<std::string> page() const { return gui.last().texts_in(CENTRAL); }
    std::string status() const {
        auto texts = gui.last().texts_in(STATUS);
        return texts.empty() ? std::string{} : texts.front();
    }
    const ui::DrawnItem& slider(std::string_view text) const {
        const ui::DrawnItem* item = gui.last().find(ui::Kind::Slider, text);
        if (item == nullptr) throw std::runtime_error("no slider " + std::string(text));
        return *item;
    }
};

}  // namespace orvik::gui::testkit
