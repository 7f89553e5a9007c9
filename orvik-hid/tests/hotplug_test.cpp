// The udev monitor on this machine: it opens where a udev daemon runs and says why not elsewhere;
// either way nothing blocks.
#include <gtest/gtest.h>

#include <chrono>

#include "orvik/hid/hotplug.hpp"

namespace orvik::hid {
namespace {

TEST(HotplugMonitor, OpensWithAQuietDescriptorOrExplainsWhyNot) {
    auto monitor = open_hotplug_monitor();
    if (!monitor) {
        EXPECT_TRUE(monitor.error().text.starts_with("udev monitor: ")) << monitor.error().text;
        return;
    }
    EXPECT_GE((*monitor)->fd(), 0);
    // Whatever the machine is doing, this takes what is waiting and returns; a blocking read
    // would hang here.
    for (const HotplugEvent& e : (*monitor)->read_events()) EXPECT_FALSE(e.path.empty());
}

TEST(HotplugMonitor, StampsAreSecondsWithMicroseconds) {
    const std::chrono::steady_clock::time_point at{std::chrono::microseconds(12'000'345)};
    EXPECT_EQ(monotonic_stamp(at), "12.000345");
}

}  // namespace
}  // namespace orvik::hid
