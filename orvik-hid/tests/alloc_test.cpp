// Counts heap allocations around a successful exchange with trace output off.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "orvik/hid/transport.hpp"

namespace {
// Tallies every global operator new call in the test binary; only the difference between two reads
// of it matters.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Asks malloc for at least one byte, so a zero-size request still gets a pointer or throws.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace orvik::hid;

// Answers every request with its echo and status 0x02, from fixed storage.
struct EchoHid final : HidDevice {
    ReportBuffer last{};
    std::expected<std::size_t, BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        std::copy(data.begin(), data.end(), last.begin());
        // 0x02 is one of the statuses transact accepts, and the echoed class, id and seq pass its
        // match check.
        last[1] = 0x02;
        return data.size();
    }
    std::expected<std::size_t, BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        std::copy(last.begin(), last.end(), buffer.begin());
        // Returns the whole buffer length, which transact must accept for the test to pass.
        return last.size();
    }
};

TEST(TransactAllocations, SuccessPathUsesNoHeap) {
    EchoHid hid;
    Report request = make_request(0x1f, 0x04, 0x85, 0x07);
    request.args[0] = 0x01;
    // The first call may allocate for statics, so counting starts only after it.
    ASSERT_TRUE(transact(Transport{hid, std::chrono::nanoseconds(0)}, request));  // warm up statics
    const long before = allocations.load();
    for (int i = 0; i < 100; ++i) {
        auto answer = transact(Transport{hid, std::chrono::nanoseconds(0)}, request);
        ASSERT_TRUE(answer);
    }
    // Any allocation in the hundred calls fails here, including a trace message being formatted.
    EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
