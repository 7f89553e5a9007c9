// The virtual mouse's answers to hand-built request reports.
#include <gtest/gtest.h>

#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::sim {
namespace {

const hid::DeviceModel& model(std::uint16_t product_id) {
    const auto* m = hid::find_model(hid::NORVEL_VENDOR_ID, product_id);
    EXPECT_NE(m, nullptr);
    return *m;
}

}  // namespace
}  // namespace orvik::sim
