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

#include <sys/inotify.h>
#include <unistd.h>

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

// Forwards to the real device and calls `before_send` first: the order of the exchanges.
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

    // Runs `operation` on `device` while a second Device on the node, started at the operation's
    // first exchange, sets the DPI to 3200. Gives the order of the exchanges, and counts in
    // `holds` how often the operation took the node anew: once for the whole run, or once for
    // each exchange, with a gap after each where the other could have come in.
    std::string run_with_change_between(const std::function<void()>& operation, int& holds) {
        const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(events, 0);
        EXPECT_GE(::inotify_add_watch(events, device.path.c_str(), IN_OPEN), 0);
        // Opens of the node so far, read at once: the kernel merges like events left unread.
        int opens = 0;
        auto count_opens = [&] {
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;)
                for (char* at = buffer; at < buffer + n;
                     at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                    ++opens;
        };
        std::thread change;
        watch(other, 'x');
        watch(device, 'o', [&] {
            count_opens();
            if (change.joinable()) return;
            change = std::thread([&] { EXPECT_TRUE(hid::set_dpi(other, 3200, 3200)); });
            // Long enough for the change to go out many times over, were the node not held.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        operation();
        change.join();
        count_opens();
        ::close(events);
        holds = opens - 1;  // less the other Device's own
        return order;
    }
};

TEST_F(LockedOperations, ReadingAllSettingsSeesOneMoment) {
    mouse->state().dpi_x = mouse->state().dpi_y = 800;
    int holds = 0;
    const std::string order = run_with_change_between(
        [&] {
            auto saved = read_settings(device);
            ASSERT_TRUE(saved) << saved.error();
            ASSERT_TRUE(saved->settings.dpi);
            EXPECT_EQ(saved->settings.dpi->x, 800) << "the change came in before the DPI was read";
        },
        holds);
    EXPECT_EQ(holds, 1);
    EXPECT_GT(order.size(), 5u);
    EXPECT_EQ(order.find('x'), order.size() - 1) << order;
}

TEST_F(LockedOperations, RememberStoresOneMoment) {
    int holds = 0;
    const std::string order = run_with_change_between([&] { ASSERT_TRUE(remember(device, store)); }, holds);
    EXPECT_EQ(holds, 1);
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
        int holds = 0;
        run_with_change_between(c.operation, holds);
        EXPECT_EQ(holds, 1);
        EXPECT_GE(order.size(), plan.steps.size() + 1);
        EXPECT_EQ(order.find('x'), order.size() - 1) << order;
        EXPECT_EQ(mouse->state().dpi_x, 3200) << "the other program's change came last";
    }
}

}  // namespace
}  // namespace orvik::settings
