// The node lock: a second opener of the node waits while the first holds it, nested guards of one
// Device never wait on themselves, and a node that is no file locks nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "orvik/hid/device.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/queries.hpp"
#include "sim_fixture.hpp"

namespace orvik::hid {
namespace {

// Answers every request with its echo and status 0x02, and runs `on_send` inside the exchange.
struct EchoHid final : HidDevice {
    // Holds the last request sent; get_feature_report hands it back, so each exchange reads its
    // own request with the status filled in.
    ReportBuffer last{};
    std::function<void()> on_send;
    std::expected<std::size_t, BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        // Runs before the request is stored, while the exchange is under way, so a test can probe
        // the node lock from inside it.
        if (on_send) on_send();
        std::copy(data.begin(), data.end(), last.begin());
        last[1] = 0x02;
        return data.size();
    }
    std::expected<std::size_t, BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        std::copy(last.begin(), last.end(), buffer.begin());
        return last.size();
    }
};

Report firmware_request() { return make_request(0x1f, 0x00, 0x81, 0x02); }

// A plain file standing in for the hidraw node.
class NodeLock : public ::testing::Test {
protected:
    std::filesystem::path node;

    void SetUp() override {
        // mkstemp fills in the Xs and creates the file; the descriptor is closed at once since
        // only the path is wanted.
        char name[] = "/tmp/orvik-node-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        node = name;
    }
    void TearDown() override { std::filesystem::remove(node); }

    // Every call makes a fresh Device on the same node path with zero response delay, so two calls
    // give two competing openers of one node. When hid is given, it receives the EchoHid so a test
    // can set on_send.
    Device open_device(EchoHid** hid = nullptr) {
        auto owned = std::make_unique<EchoHid>();
        if (hid) *hid = owned.get();
        return Device(device_catalog().front(), OpenedHid{std::move(owned), std::chrono::nanoseconds(0), node});
    }

    // Whether a third opener could take the lock right now.
    bool node_is_free() const {
        // A fresh open file description conflicts with any other holder's flock, and LOCK_NB makes
        // the probe return at once. Closing the descriptor drops any lock the probe took.
        const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
};

// The probe inside the send sees the node taken, and once the exchange returns the node is free
// again.
TEST_F(NodeLock, AnExchangeHoldsTheNodeForItsLengthOnly) {
    EchoHid* hid = nullptr;
    Device device = open_device(&hid);
    bool free_during_exchange = true;
    hid->on_send = [&] { free_during_exchange = node_is_free(); };
    ASSERT_TRUE(exchange(device, firmware_request()));
    EXPECT_FALSE(free_during_exchange);
    EXPECT_TRUE(node_is_free());
}

TEST_F(NodeLock, ASecondDeviceOnTheNodeWaitsUntilTheFirstLetsGo) {
    Device first = open_device();
    EchoHid* second_hid = nullptr;
    Device second = open_device(&second_hid);
    std::atomic<bool> second_sent{false};
    second_hid->on_send = [&] { second_sent = true; };

    // The lock sits in an optional so that reset can let go at a chosen moment while the other
    // thread waits.
    std::optional<ExchangeLock> held(lock_exchanges(first));
    ASSERT_TRUE(held->holds_node());
    // This exchange blocks on the node lock until held is reset, and join then waits for it to
    // finish.
    std::thread other([&] { EXPECT_TRUE(exchange(second, firmware_request())); });
    // Long enough for an unlocked exchange to have gone out many times over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_sent.load());
    held.reset();
    other.join();
    EXPECT_TRUE(second_sent.load());
}

TEST_F(NodeLock, ATryNeverWaitsAndNestsLikeAGuard) {
    Device first = open_device();
    Device second = open_device();
    std::optional<ExchangeLock> held(lock_exchanges(first));
    // With another Device holding the node, try_lock_exchanges comes back empty straight away
    // instead of waiting.
    EXPECT_FALSE(try_lock_exchanges(second)) << "another Device holds the node: no lock, at once";
    {
        auto again = try_lock_exchanges(first);
        ASSERT_TRUE(again) << "the holder itself takes it again";
        EXPECT_TRUE(again->holds_node());
    }
    EXPECT_FALSE(node_is_free()) << "the nested try ended the outer hold";
    held.reset();
    auto taken = try_lock_exchanges(second);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->holds_node());
    // Once second holds the node, first is refused in turn.
    EXPECT_FALSE(try_lock_exchanges(first));
}

// Guards and exchanges of one Device share one hold, so the exchange inside two guards does not
// wait on itself.
TEST_F(NodeLock, NestedGuardsAndExchangesOfOneDeviceShareTheLock) {
    EchoHid* hid = nullptr;
    Device device = open_device(&hid);
    bool free_during_exchange = true;
    hid->on_send = [&] { free_during_exchange = node_is_free(); };
    {
        ExchangeLock outer = lock_exchanges(device);
        {
            ExchangeLock inner = lock_exchanges(device);
            EXPECT_TRUE(inner.holds_node());
            // Would wait on itself forever if the exchange opened the node anew.
            ASSERT_TRUE(exchange(device, firmware_request()));
            EXPECT_FALSE(free_during_exchange);
        }
        EXPECT_FALSE(node_is_free()) << "the inner guard ended the outer one's hold";
        // Moving a guard hands the hold over, and the node is freed only when the moved-to guard
        // is destroyed at the end of the block.
        ExchangeLock moved = std::move(outer);
        EXPECT_FALSE(node_is_free()) << "a move let go of the node";
    }
    EXPECT_TRUE(node_is_free());
}

// The hold taken through the original Device outlives moving it out and destroying the optional.
// The moved Device's exchange uses that hold instead of waiting on it.
TEST_F(NodeLock, TheHoldSurvivesAMoveOfTheDevice) {
    std::optional<Device> device(open_device());
    ExchangeLock held = lock_exchanges(*device);
    Device moved = std::move(*device);
    device.reset();
    EXPECT_FALSE(node_is_free());
    ASSERT_TRUE(exchange(moved, firmware_request()));
    EXPECT_FALSE(node_is_free());
}

// A simulated node has no file behind it, so the guard holds no node lock and reads still go
// through. The response delay is zeroed so the read does not wait.
TEST(NodeLockOnTheSimulatedBus, LocksNothingAndExchangesAsBefore) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(0x0088);
    auto context = bus->make_context();
    auto device = find_supported_device(*context, context->devices());
    ASSERT_TRUE(device) << device.error().message();
    device->response_delay = std::chrono::nanoseconds(0);
    ExchangeLock held = lock_exchanges(*device);
    EXPECT_FALSE(held.holds_node());
    EXPECT_TRUE(read_firmware(*device));
}

}  // namespace
}  // namespace orvik::hid
