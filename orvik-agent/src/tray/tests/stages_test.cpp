// The stage items against a simulated mouse: the table as the menu shows it, and a chosen stage
// sent with the stage command.

#include <gtest/gtest.h>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "stages.hpp"

namespace orvik::tray {
namespace {

// Product id of a model whose simulated mouse keeps a stage table; the trailing comment gives its
// stage count.
constexpr std::uint16_t SLATE_WIRED = 0x0059;  // five stages
constexpr std::uint16_t AGATE_1800 = 0x0020;   // no DPI control at all

class StagesTest : public ::testing::Test {
protected:
    // EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros can only be used
    // in functions returning void. Each call plugs a new mouse and makes a new context, replacing
    // the `mouse` and `context` fields, so the fields follow the most recently opened device.
    hid::Device open(std::uint16_t product_id) {
        mouse = bus->plug(product_id);
        context = bus->make_context();
        const hid::DeviceModel& model = mouse->model();
        auto opened =
            hid::open_device(*context, context->devices(), model.vendor_id, model.product_id, model.interface_number);
        EXPECT_TRUE(opened);
        return hid::Device(model, std::move(*opened));
    }

    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> mouse;
    std::unique_ptr<hid::HidContext> context;
};

// The mouse reports its active stage counted from one, and the view shows it counted from zero.
// Reported 1 shows 0, and 3 shows 2. Reported 0 wraps to the largest size_t, which means no stage
// is active. Reported 7 shows 6 even though the table has only three entries.
TEST_F(StagesTest, TheTableIsShownWithItsActiveStageCountedFromZero) {
    const hid::Device device = open(SLATE_WIRED);
    mouse->state().stages = {{0, 400, 400}, {1, 800, 800}, {2, 3200, 1600}};
    const struct {
        std::uint8_t reported;
        std::size_t shown;
    } cases[] = {{1, 0}, {3, 2}, {0, std::numeric_limits<std::size_t>::max()}, {7, 6}};
    for (const auto& c : cases) {
        mouse->state().active_stage = c.reported;
        const std::optional<StagesView> shown = read_stages(device);
        ASSERT_TRUE(shown);
        // int{} prints the reported byte as a number rather than as a character.
        EXPECT_EQ(shown->active, c.shown) << int{c.reported};
        EXPECT_EQ(shown->stages, (std::vector<hid::DpiStage>{{400, 400}, {800, 800}, {3200, 1600}}));
    }
}

// A model without DPI control yields no view and sends no request at all. A Slate whose answer
// times out yields no view either.
TEST_F(StagesTest, NoTableForAModelWithoutStagesOrAMouseThatDoesNotAnswer) {
    {
        const hid::Device plain = open(AGATE_1800);
        EXPECT_FALSE(read_stages(plain));
        EXPECT_TRUE(mouse->requests().empty());
    }

    // This replaces `mouse`, so the fault armed next applies to the Slate and not to the Agate.
    const hid::Device slate = open(SLATE_WIRED);
    mouse->arm(sim::Fault::answer_status(sim::STATUS_TIMED_OUT));
    EXPECT_FALSE(read_stages(slate));
}

// Index 2 counted from zero goes out as stage 3 counted from one. The table is read first and
// written back unchanged along with the new active stage.
TEST_F(StagesTest, AChosenStageGoesOutWithTheTableUnchanged) {
    const hid::Device device = open(SLATE_WIRED);
    mouse->state().stages = {{0, 400, 400}, {1, 800, 800}, {2, 3200, 1600}};
    mouse->state().active_stage = 2;
    ASSERT_TRUE(choose_stage(device, 2));
    EXPECT_EQ(mouse->state().active_stage, 3);
    EXPECT_EQ(mouse->state().stages,
              (std::vector<sim::StageRecord>{{0, 400, 400}, {1, 800, 800}, {2, 3200, 1600}}));
    EXPECT_EQ(mouse->handled_count(), 2u);  // the read, then the write
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

// Index 2 is checked against the one-entry table that was just read. The command fails before any
// write, so the active stage stays at 1.
TEST_F(StagesTest, AStageBeyondTheTableSendsNothing) {
    const hid::Device device = open(SLATE_WIRED);
    // The table shrank since the menu was drawn (another program wrote it).
    mouse->state().stages = {{0, 800, 800}};
    mouse->state().active_stage = 1;
    const auto chosen = choose_stage(device, 2);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message(), "invalid argument: active stage out of range");
    EXPECT_EQ(mouse->handled_count(), 1u);  // the read only
    EXPECT_EQ(mouse->state().active_stage, 1);
}

}  // namespace
}  // namespace orvik::tray
