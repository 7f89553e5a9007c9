// The empty state's line for a pinned device.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace testkit;
using Strings = std::vector<std::string>;

const std::string PLUG_IN = "Plug in a supported device. Reconnect attempts run automatically.";

TEST(EmptyState, NamesThePinnedDeviceOnlyWhenOneIsPinned) {
    struct Case {
        std::optional<orvik::hid::VidPid> requested;
        Strings expected;
    };
    // Without a requested device the central area shows only the two lines; with one, a third line
    // names it as VID:PID in lower-case four-digit hex.
    const Case cases[] = {
        {std::nullopt, {"No supported Norvel device found", PLUG_IN}},
        {orvik::hid::VidPid{0x1532, 0x0084},
         {"No supported Norvel device found", PLUG_IN, "Waiting for 1532:0084 only (--device)"}},
    };
    for (const Case& c : cases) {
        GuiHarness gui;
        // Each case starts a new harness with its own requested device, so a pin never carries
        // into the next case.
        gui.start(orvik::sim::SimulatedBus::create(), c.requested);
        gui.frame();
        EXPECT_EQ(gui.last().texts_in(CENTRAL), c.expected);
    }
}

}  // namespace
}  // namespace orvik::gui
