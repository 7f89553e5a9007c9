// The virtual mouse and the protocol library are written apart from each other; here every query
// and settings command of every catalog model goes through both, and neither may find fault with
// the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::sim {
namespace {

// Puts each violation on its own line in the failure message.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

// Codes 0 to 5 map to their own effect, and every other code falls through to Reactive, so each
// code a catalog model lists gets a value to send.
hid::Effect sample_effect(hid::EffectCode code) {
    const hid::Rgb red{0xff, 0x00, 0x00};
    switch (code) {
        case 0: return hid::effect::Off{};
        case 1: return hid::effect::Static{red};
        case 2: return hid::effect::Spectrum{};
        case 3: return hid::effect::BreathRandom{};
        case 4: return hid::effect::BreathSingle{red};
        case 5: return hid::effect::BreathDual{red, hid::Rgb{0x00, 0x00, 0xff}};
        default: return hid::effect::Reactive{9, red};
    }
}

TEST(LibraryAgreement, EveryCommandOfEveryModelIsAcceptedAndReadBack) {
    for (const hid::DeviceModel& model : hid::device_catalog()) {
        SCOPED_TRACE(std::string(model.name));
        // A fresh bus for each model keeps one model's settings and violations out of the next
        // model's checks.
        auto bus = SimulatedBus::create();
        auto mouse = bus->plug(model);
        auto context = bus->make_context();
        auto found = hid::find_supported_device(*context, context->devices());
        ASSERT_TRUE(found) << found.error().message();
        // Set to zero for every exchange with the simulated mouse.
        found->response_delay = std::chrono::nanoseconds{0};
        const hid::Device& device = *found;

        EXPECT_EQ(hid::read_serial(device), mouse->state().serial);
        EXPECT_TRUE(hid::read_firmware(device));

        if (model.dpi) {
            const std::uint16_t top = model.dpi->max_dpi;
            // X is set to the model's maximum and Y to 400; different values on the two axes show
            // if they get swapped when read back.
            ASSERT_TRUE(hid::set_dpi(device, top, 400));
            const auto dpi = hid::read_dpi(device);
            ASSERT_TRUE(dpi);
            EXPECT_EQ(dpi->x, top);
            EXPECT_EQ(dpi->y, 400);
            if (model.dpi->max_stages > 0) {
                std::vector<hid::DpiStage> stages;
                // Stage i gets X = 100 + 100·i and Y at the top value; for example, with 3 stages
                // the X values are 100, 200 and 300. The active stage number equals the stage
                // count.
                for (std::uint16_t i = 0; i < model.dpi->max_stages; ++i) stages.push_back({static_cast<std::uint16_t>(100 + i * 100), top});
                const auto active = static_cast<std::uint8_t>(stages.size());
                ASSERT_TRUE(hid::set_dpi_stages(device, active, stages));
                EXPECT_EQ(hid::read_dpi_stages(device), (hid::DpiStages{stages, active}));
            }
        }
        if (model.polling) {
            for (const std::uint16_t rate : model.polling->rates) {
                ASSERT_TRUE(hid::set_polling_rate(device, rate));
                const auto read_back = hid::read_polling_rate(device);
                ASSERT_TRUE(read_back);
                EXPECT_EQ(*read_back, rate);
            }
        }
        if (model.idle) {
            ASSERT_TRUE(hid::set_idle_time(device, 600));
            EXPECT_EQ(hid::read_idle_time(device), 600);
        }
        if (model.battery_txn_id) {
            ASSERT_TRUE(hid::set_low_battery_threshold(device, 20));
            // The expected status combines the threshold 20 just written with the simulated
            // mouse's own other battery fields.
            EXPECT_EQ(hid::read_battery(device), (hid::BatteryStatus{false, 80, 20}));
        }
        if (model.lighting) {
            // Only the first zone of the model is checked.
            const hid::LedZone& zone = model.lighting->zones.front();
            ASSERT_TRUE(hid::set_brightness(device, zone, 0x42));
            EXPECT_EQ(hid::read_brightness(device, zone), 0x42);
            for (const hid::EffectCode code : model.lighting->effects) {
                ASSERT_TRUE(hid::set_effect(device, zone, sample_effect(code))) << int(code);
                // The effect is checked in the mouse's state, not read back through the library.
                EXPECT_EQ(mouse->state().effect_code, code);
            }
        }
        // Checked once per model, after every command, so any request the mouse found wrong fails
        // the test.
        EXPECT_TRUE(mouse->protocol_violations().empty()) << joined(mouse->protocol_violations());
    }
}

}  // namespace
}  // namespace orvik::sim
