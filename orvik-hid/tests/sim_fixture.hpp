/*
 * Gives each test a simulated bus with one virtual mouse, opened through find_supported_device on
 * a context the bus makes, so tests drive the library's own discovery and then inspect the raw
 * request buffers the mouse recorded. A test calls connect before anything else: until then mouse
 * and device are empty, and sent() would dereference a null mouse. TearDown then fails any test
 * whose mouse recorded protocol violations, so every test also checks the protocol.
 */
#pragma once
// A simulated bus with one mouse, opened through the library's own discovery.

#include <gtest/gtest.h>

#include "orvik/hid/device.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::hid::testing {

// The argument bytes of a recorded request buffer.
inline std::vector<std::uint8_t> request_args(const sim::BufferBytes& b, std::size_t count) {
    // The argument bytes start at byte 9, after the bytes head_of reads at 2, 6, 7 and 8; count
    // must stay within the buffer.
    return std::vector<std::uint8_t>(b.begin() + 9, b.begin() + 9 + static_cast<std::ptrdiff_t>(count));
}

struct RequestHead {
    std::uint8_t txn, size, command_class, command_id;
    // The defaulted comparison lets EXPECT_EQ compare whole heads, and the operator<< below prints
    // each byte as a number rather than as a character.
    friend bool operator==(const RequestHead&, const RequestHead&) = default;
};

inline RequestHead head_of(const sim::BufferBytes& b) { return RequestHead{b[2], b[6], b[7], b[8]}; }

inline std::ostream& operator<<(std::ostream& os, const RequestHead& h) {
    return os << "txn=" << int(h.txn) << " size=" << int(h.size) << " class=" << int(h.command_class)
              << " cmd=" << int(h.command_id);
}

class SimMouse : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::shared_ptr<sim::VirtualMouse> mouse;
    std::unique_ptr<HidContext> context;
    std::optional<Device> device;

    void connect(std::uint16_t product_id) {
        mouse = bus->plug(product_id);
        context = bus->make_context();
        auto found = find_supported_device(*context, context->devices());
        // A fatal assertion here returns only from connect, leaving device empty.
        ASSERT_TRUE(found) << found.error().message();
        device.emplace(std::move(*found));
        // Zero delay keeps tests from waiting between each write and its read.
        device->response_delay = std::chrono::nanoseconds(0);
    }

    std::vector<sim::BufferBytes> sent() const { return mouse->requests(); }

    void TearDown() override {
        if (mouse) {
            EXPECT_TRUE(mouse->protocol_violations().empty())
                << ::testing::PrintToString(mouse->protocol_violations());
        }
    }
};

}  // namespace orvik::hid::testing
