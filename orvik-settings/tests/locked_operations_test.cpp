// Whole operations under one node lock: another program's change that comes while a reading for
// save or remember, a load or a restore runs waits until it ends, and never lands in between.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/settings/restore.hpp"
#include "orvik/settings/transfer.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "scratch_folder.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::write_text;

constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;

// Forwards to the real device and calls `before_send` first: a way in between two exchanges.
struct Watched final : hid::HidDevice {
    std::unique_ptr<hid::HidDevice> inner;
    std::function<void()> before_send;
    std::expected<std::size_t, hid::BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        if (before_send) before_send();
        return inner->send_feature_report(data);
    }
    std::expected<std::size_t, hid::BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        return inner->get_feature_report(buffer);
    }
};

class LockedOperations : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> mouse = bus->plug(GARNET_ULTIMATE);
    std::unique_ptr<hid::HidContext> context = bus->make_context();
    ScratchFolder scratch;
    RememberedStore store{scratch.path()};
    // Two opens of one mouse, as two programs have them, on a lockable file standing in for the node.
    hid::Device device = open();
    hid::Device other = open();

    std::mutex order_mutex;
    std::string order;  // 'o' for each exchange of the operation, 'x' for the other program's change

    hid::Device open() {
        auto opened = hid::find_supported_device(*context, context->devices());
        if (!opened) throw std::runtime_error(opened.error().message());
        const fs::path node = scratch.path() / "hidraw7";
        if (!fs::exists(node)) write_text(node, "");
        opened->path = node.string();
        opened->response_delay = std::chrono::nanoseconds(0);
        return std::move(*opened);
    }
    void watch(hid::Device& d, char mark, std::function<void()> also = {}) {
        auto watched = std::make_unique<Watched>();
        watched->inner = std::move(d.hid);
        watched->before_send = [this, mark, also = std::move(also)] {
            if (also) also();
            const std::lock_guard lock(order_mutex);
            order += mark;
        };
        d.hid = std::move(watched);
    }

    // Runs `operation` on `device`; at its second exchange the other program sets the DPI to 3200
    // and is given long enough to get through, were the node not held. Gives the order of the
    // exchanges.
    std::string run_with_change_between(const std::function<void()>& operation) {
        std::atomic<bool> changed{false};
        std::thread change;
        int sends = 0;
        watch(other, 'x');
        watch(device, 'o', [&] {
            if (++sends != 2) return;
            change = std::thread([&] {
                EXPECT_TRUE(hid::set_dpi(other, 3200, 3200));
                changed = true;
            });
            for (int i = 0; i < 40 && !changed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        operation();
        if (change.joinable()) change.join();
        EXPECT_TRUE(changed) << "the other program's change never went out";
        return order;
    }
};

TEST_F(LockedOperations, ReadingAllSettingsSeesOneMoment) {
    mouse->state().dpi_x = mouse->state().dpi_y = 800;
    const std::string order = run_with_change_between([&] {
        auto saved = read_settings(device);
        ASSERT_TRUE(saved) << saved.error();
        ASSERT_TRUE(saved->settings.dpi);
        EXPECT_EQ(saved->settings.dpi->x, 800) << "the change came in before the DPI was read";
    });
    EXPECT_EQ(order.find('x'), order.size() - 1) << order;
}

TEST_F(LockedOperations, RememberStoresOneMoment) {
    const std::string order = run_with_change_between([&] { ASSERT_TRUE(remember(device, store)); });
    EXPECT_EQ(order.find('x'), order.size() - 1) << order;
}

TEST_F(LockedOperations, ALoadAndARestoreSendTheirWholePlanFirst) {
    mouse->state().dpi_x = mouse->state().dpi_y = 1600;
    ASSERT_TRUE(remember(device, store));
    const Plan plan = plan_load(**store.load({0x1532, GARNET_ULTIMATE}), device.model(), false);
    ASSERT_GT(plan.steps.size(), 2u);
    struct Case {
        const char* what;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"load", [&] { EXPECT_EQ(apply(plan, device, [](const Step&) {}).applied, plan.steps.size()); }},
        {"restore", [&] { EXPECT_EQ(restore(device, store, [](const Step&) {}).applied, plan.steps.size()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other = open();
        device = open();
        order.clear();
        run_with_change_between(c.operation);
        EXPECT_GE(order.size(), plan.steps.size() + 1);
        EXPECT_EQ(order.find('x'), order.size() - 1) << order;
        EXPECT_EQ(mouse->state().dpi_x, 3200) << "the other program's change came last";
    }
}

}  // namespace
}  // namespace orvik::settings
