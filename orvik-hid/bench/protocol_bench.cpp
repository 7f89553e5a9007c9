// Encode, decode, one exchange, and a full snapshot read against the simulated mouse with no wait.
#include <benchmark/benchmark.h>

#include "orvik/hid/device.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/hid/transport.hpp"
#include "orvik/sim/simulated_bus.hpp"

using namespace orvik::hid;

namespace {

// Arguments 0..37 get i × 7 cut to a byte, so argument 37 is 259 mod 256 = 3. The report's args
// must hold at least 38 bytes.
Report sample_request() {
    Report r = make_request(0x1f, 0x04, 0x06, 0x26);
    for (std::size_t i = 0; i < 38; ++i) r.args[i] = static_cast<std::uint8_t>(i * 7);
    return r;
}

void BM_EncodeReport(benchmark::State& state) {
    const Report r = sample_request();
    // The report is built once, outside the timed loop. DoNotOptimize keeps each encoded buffer,
    // so the call is not dropped.
    for (auto _ : state) benchmark::DoNotOptimize(encode_report(r));
}
BENCHMARK(BM_EncodeReport);

void BM_DecodeReport(benchmark::State& state) {
    const ReportBuffer b = encode_report(sample_request());
    // Only decoding is timed: the bytes are encoded once, and the whole buffer's size is passed as
    // the length read.
    for (auto _ : state) benchmark::DoNotOptimize(decode_report(b, b.size()));
}
BENCHMARK(BM_DecodeReport);

struct Connected {
    std::shared_ptr<orvik::sim::SimulatedBus> bus = orvik::sim::SimulatedBus::create();
    std::shared_ptr<orvik::sim::VirtualMouse> mouse;
    std::unique_ptr<HidContext> context;
    std::optional<Device> device;

    explicit Connected(std::uint16_t product_id) {
        mouse = bus->plug(product_id);
        context = bus->make_context();
        // value() throws std::bad_expected_access when no supported mouse opens, so a failed setup
        // stops the benchmark instead of timing errors.
        device.emplace(std::move(find_supported_device(*context, context->devices()).value()));
        // With a zero wait, the timing covers only encoding and the simulated exchange, not the
        // default 800 µs delay.
        device->response_delay = std::chrono::nanoseconds(0);
    }
};

void BM_TransactNoWait(benchmark::State& state) {
    Connected c(0x0088);
    Report r = make_request(0x1f, 0x04, 0x85, 0x07);
    r.args[0] = 0x01;
    for (auto _ : state) {
        benchmark::DoNotOptimize(transact(c.device->transport(), r));
        // The mouse logs every exchange. Clearing the log past 4096 entries keeps it from growing
        // with the iteration count.
        if (c.mouse->exchanges().size() > 4096) c.mouse->clear_log();
    }
}
BENCHMARK(BM_TransactNoWait);

// Every query a model with every capability has: ten exchanges.
void BM_FullSnapshotNoWait(benchmark::State& state) {
    Connected c(0x0088);
    const Device& d = *c.device;
    // The model must have lighting with at least one zone. Its first zone is looked up once,
    // outside the loop.
    const LedZone zone = d.model().lighting->zones[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_serial(d));
        benchmark::DoNotOptimize(read_firmware(d));
        benchmark::DoNotOptimize(read_dpi(d));
        benchmark::DoNotOptimize(read_polling_rate(d));
        benchmark::DoNotOptimize(read_brightness(d, zone));
        benchmark::DoNotOptimize(read_dpi_stages(d));
        benchmark::DoNotOptimize(read_battery(d));
        benchmark::DoNotOptimize(read_idle_time(d));
        if (c.mouse->exchanges().size() > 4096) c.mouse->clear_log();
    }
}
BENCHMARK(BM_FullSnapshotNoWait);

}  // namespace
