// Plug-to-shown latency on the simulated bus: a virtual mouse is plugged and its announcement goes
// through the real listener thread; the wake runs a headless frame, as the window does. For each
// plug it times the announcement to the wake, to the first request on the wire and to the end of
// the first frame that shows the pages, and prints the median, 95th percentile and worst case.
//
//   orvik-gui-hotplug-latency [plugs]      (default 200)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "harness.hpp"
#include "orvik/sim/announcements.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace {

using namespace orvik;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last{};

    void wake() {
        std::lock_guard lock(mutex);
        ++count;
        last = Clock::now();
        changed.notify_all();
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
    Clock::time_point wait_beyond(int seen) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count > seen; });
        return last;
    }
};

void print(const char* what, std::vector<double> values) {
    std::ranges::sort(values);
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
    std::printf("%-40s median %8.1f us   p95 %8.1f us   max %8.1f us\n", what, at(0.5), at(0.95), values.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int plugs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    auto bus = sim::SimulatedBus::create();
    auto channel = sim::AnnouncementChannel::create();
    bus->announce_to(channel);
    Wakes wakes;
    auto mouse = bus->plug(0x0088);
    bus->unplug(*mouse);
    (void)channel->take();  // nothing announced before the window exists

    gui::testkit::GuiHarness harness;
    gui::ConfiguratorApp& app = harness.start(gui::AppConfig{
        .requested = std::nullopt,
        .hid_context_factory = gui::testkit::sim_factory(bus),
        .clock = {},
        .hotplug_source = [&]() -> std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure> {
            return channel->source();
        },
        .wake_window = [&] { wakes.wake(); },
    });
    harness.frame();

    std::vector<double> to_wake, to_request, to_frame;
    for (int i = 0; i < plugs; ++i) {
        // Far from the last attempt, so that only the announcement can explain a connect.
        harness.clock().advance(std::chrono::seconds(1));
        mouse->clear_log();
        int seen = wakes.seen();
        const Clock::time_point announced = Clock::now();
        bus->plug(mouse);  // announces the addition
        const Clock::time_point woken = wakes.wait_beyond(seen);
        const auto& frame = harness.frame();
        const Clock::time_point shown = Clock::now();
        if (!app.device_handle || !frame.has("Overview") || mouse->exchanges().empty()) {
            std::fprintf(stderr, "plug %d was not shown by the first frame\n", i);
            return 1;
        }
        to_wake.push_back(Micros(woken - announced).count());
        to_request.push_back(Micros(mouse->exchanges().front().sent_at - announced).count());
        to_frame.push_back(Micros(shown - announced).count());

        seen = wakes.seen();
        bus->unplug(*mouse);  // announces the removal, which drops the mouse in the next frame
        wakes.wait_beyond(seen);
        harness.frame();
        if (app.device_handle) {
            std::fprintf(stderr, "unplug %d did not drop the mouse\n", i);
            return 1;
        }
    }
    std::printf("%d plugs on the simulated bus\n", plugs);
    print("announcement -> window woken", to_wake);
    print("announcement -> first request on the wire", to_request);
    print("announcement -> first frame with the pages", to_frame);
    return 0;
}
