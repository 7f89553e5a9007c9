#pragma once
// What the page tests share: a simulated bus, the harness, and helpers to open a page and read it.

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "orvik/hid/error.hpp"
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
        gui.frame();  // the tabs of this mouse, not of an app started before
        gui.click(tab);
        mouse->clear_log();
        return gui.app();
    }

    std::vector<std::string> page() const { return gui.last().texts_in(CENTRAL); }
    std::string status() const {
        auto texts = gui.last().texts_in(STATUS);
        return texts.empty() ? std::string{} : texts.front();
    }
    // Each Apply, answered with a failure: one exchange, "{label}: {message}", the device and the
    // snapshot kept.
    void expect_failed_applies(std::span<const ApplyCase> applies) {
        for (const ApplyCase& c : applies) {
            SCOPED_TRACE(c.button);
            const DeviceSnapshot snapshot = gui.app().snapshot;
            mouse->clear_log();
            mouse->arm(orvik::sim::Fault::answer_status(orvik::sim::STATUS_FAILED));
            press(c.button);
            EXPECT_EQ(mouse->exchanges().size(), 1u) << "exactly one command per click";
            EXPECT_EQ(status(), std::string(c.label) + ": " + orvik::hid::DeviceError::command_failed().message());
            EXPECT_TRUE(gui.app().device_handle);
            EXPECT_EQ(gui.app().snapshot, snapshot);
        }
    }

    // Each Apply losing the mouse: the disconnect text and the empty state in the frame that follows
    // the click, then the same page again once the mouse is back.
    void expect_disconnects_and_returns(std::span<const ApplyCase> applies) {
        for (const ApplyCase& c : applies) {
            SCOPED_TRACE(c.button);
            mouse->arm(orvik::sim::Fault::vanish_before_send());
            press(c.button);  // the click frame goes on drawing after the device was dropped
            EXPECT_FALSE(gui.app().device_handle);
            EXPECT_EQ(status(), "Device disconnected. Waiting for replug.");
            EXPECT_TRUE(gui.has("No supported Norvel device found"));
            EXPECT_FALSE(gui.has(c.button));
            EXPECT_FALSE(gui.has("Power")) << "the Power tab needs a connected mouse";

            bus->replug(*mouse);
            gui.clock().advance(RECONNECT_INTERVAL);
            gui.frame();
            EXPECT_TRUE(gui.has(c.button)) << "back on the same page after the replug";
        }
    }

    const ui::DrawnItem& slider(std::string_view text) const {
        const ui::DrawnItem* item = gui.last().find(ui::Kind::Slider, text);
        if (item == nullptr) throw std::runtime_error("no slider " + std::string(text));
        return *item;
    }
};

}  // namespace orvik::gui::testkit
