// `orvik battery`: one reading against the simulated mouse (with the real 800 µs answer wait), and
// an hour of `--watch` on an injected clock with the heap and resident memory it ends with.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "orvik/battery/command.hpp"
#include "orvik/battery/reading.hpp"
#include "orvik/battery/watch.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvik::battery;

constexpr std::uint16_t BERYL = 0x0062;

// Output that goes nowhere but counts its lines.
class CountingBuffer : public std::streambuf {
public:
    std::size_t lines = 0;

protected:
    int_type overflow(int_type c) override {
        if (c == '\n') ++lines;
        return c;
    }
};

// Kilobytes of a field of /proc/self/status ("VmRSS", "VmHWM").
double status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
    return 0;
}

void BM_BatteryReading(benchmark::State& state) {
    auto bus = orvik::sim::SimulatedBus::create();
    auto mouse = bus->plug(BERYL);
    auto context = bus->make_context();
    const BatteryMouse found = battery_mice(context->devices()).front();
    for (auto _ : state) benchmark::DoNotOptimize(read_battery(*context, found));
    state.counters["exchanges_per_reading"] =
        static_cast<double>(mouse->requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BatteryReading)->Unit(benchmark::kMillisecond);

// The whole command once: enumeration, open, three exchanges, the line.
void BM_BatteryCommandOnce(benchmark::State& state) {
    auto bus = orvik::sim::SimulatedBus::create();
    bus->plug(BERYL);
    CountingBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        auto context = bus->make_context();
        BatteryServices services{out, out};
        benchmark::DoNotOptimize(run_battery(*context, BatteryRequest{}, services));
    }
}
BENCHMARK(BM_BatteryCommandOnce)->Unit(benchmark::kMillisecond);

// Injected time: every wait ends at its deadline at once. The mouse drains by one raw step a
// minute, charges for ten minutes of every hour and leaves the receiver for a minute every ten.
class HourOfTime final : public Waiter {
public:
    HourOfTime(orvik::sim::SimulatedBus& bus, orvik::sim::VirtualMouse& mouse) : bus_(bus), mouse_(mouse) {}
    Clock::time_point now() const { return now_; }
    std::size_t waits = 0;

    Wake wait_until(Clock::time_point deadline) override {
        if (deadline - START > 1h) return Wake::Stop;
        ++waits;
        now_ = deadline;
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now_ - START).count();
        auto& s = mouse_.state();
        s.charging = minutes % 60 >= 50;
        if (s.charging && s.battery_raw < 255) ++s.battery_raw;
        if (!s.charging && s.battery_raw > 0 && (now_ - START) % 1min == 0s) --s.battery_raw;
        if (minutes % 10 == 5 && mouse_.plugged()) bus_.unplug(mouse_);
        if (minutes % 10 == 6 && !mouse_.plugged()) bus_.replug(mouse_);
        return Wake::Deadline;
    }

private:
    static inline const Clock::time_point START{};
    orvik::sim::SimulatedBus& bus_;
    orvik::sim::VirtualMouse& mouse_;
    Clock::time_point now_ = START;
};

void BM_WatchOneHourInjected(benchmark::State& state) {
    for (auto _ : state) {
        auto bus = orvik::sim::SimulatedBus::create();
        auto mouse = bus->plug(BERYL);
        auto context = bus->make_context();
        CountingBuffer sink;
        std::ostream out(&sink);
        HourOfTime waiter(*bus, *mouse);
        BatteryServices services{out, out, nullptr, &waiter, [&] { return waiter.now(); }};
        BatteryRequest request;
        request.watch = 10s;

        const std::size_t heap_before = mallinfo2().uordblks;
        run_battery(*context, request, services);
        // The bus keeps a log of every exchange for tests; what the watch itself keeps is the rest.
        const std::size_t log_bytes = mouse->exchanges().capacity() * sizeof(orvik::sim::Exchange);
        state.counters["polls"] = static_cast<double>(waiter.waits);
        state.counters["lines"] = static_cast<double>(sink.lines);
        state.counters["exchanges"] = static_cast<double>(mouse->requests().size());
        state.counters["heap_growth_kib"] = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_before)) / 1024;
        state.counters["sim_log_kib"] = static_cast<double>(log_bytes) / 1024;
        state.counters["rss_kib"] = status_kib("VmRSS");
        state.counters["peak_rss_kib"] = status_kib("VmHWM");
    }
}
BENCHMARK(BM_WatchOneHourInjected)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
