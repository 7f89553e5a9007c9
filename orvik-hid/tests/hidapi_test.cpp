// Against the machine's real hidapi backend: where no supported mouse is plugged in, nothing is found.
#include <gtest/gtest.h>

#include "orvik/hid/device.hpp"

using namespace orvik::hid;

TEST(HidapiBackend, NoSupportedMouseOnThisMachine) {
    auto context = open_hidapi_context();
    ASSERT_TRUE(context) << context.error().text;
    for (const HidDeviceInfo& info : (*context)->devices()) {
        if (find_model(info.vendor_id, info.product_id)) GTEST_SKIP() << "a supported mouse is plugged in";
    }
    ASSERT_TRUE((*context)->refresh());
    auto found = find_supported_device(**context, (*context)->devices());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "no Norvel device with VID:PID 1532:0000 found on this system");
}
