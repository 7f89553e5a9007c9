// orvik-gui: process entry.

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <variant>

#include "app.hpp"
#include "cli.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/log.hpp"
#include "orvik/sim/process_context.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "shell.hpp"

namespace {

// Prints the prepared standard output and error text, then returns the status as the exit code.
int finish(const orvik::gui::ExitRequest& exit) {
    std::fputs(exit.out.c_str(), stdout);
    std::fputs(exit.err.c_str(), stderr);
    return exit.status;
}

int run_window(int argc, char** argv) {
    using namespace orvik::gui;

    ParseOutcome parsed = parse_command_line(argc, argv);
    // Parsing may end the run with prepared text and a status instead of giving a Cli.
    if (auto* exit = std::get_if<ExitRequest>(&parsed)) return finish(*exit);
    const Cli& cli = std::get<Cli>(parsed);

    // Installed once the options are known, since the verbose flag feeds it.
    orvik::log::install_from_environment(cli.verbose);

    auto checked = check_device_request(cli);
    // The checked request is either a LaunchRequest or another early exit.
    if (auto* exit = std::get_if<ExitRequest>(&checked)) return finish(*exit);
    const LaunchRequest& launch = std::get<LaunchRequest>(checked);

    // By default devices are opened through hidapi and hotplug comes from the real monitor; both
    // are factories that the app calls when it needs them.
    HidContextFactory hid_context_factory = [] { return orvik::hid::open_hidapi_context(); };
    HotplugSourceFactory hotplug_source = [] { return orvik::hid::open_hotplug_monitor(); };
    if (launch.simulate) {
        // The demo mouse, then the further models (checked against the catalog by the parser); they
        // are the user's simulated mice, whose plugs and unplugs are announced like a real mouse's.
        std::vector<orvik::hid::VidPid> models{*launch.simulate};
        models.insert(models.end(), launch.simulate_also.begin(), launch.simulate_also.end());
        // One bus serves every context the factory opens, and the lambda's copy of the shared_ptr
        // keeps it alive.
        std::shared_ptr<orvik::sim::SimulatedBus> bus = orvik::sim::make_process_demo_bus(models, std::cerr);
        hid_context_factory = [bus]() -> std::expected<std::unique_ptr<orvik::hid::HidContext>,
                                                       orvik::hid::BackendFailure> {
            // A null bus becomes a BackendFailure rather than a dereference.
            if (!bus) return std::unexpected(orvik::hid::BackendFailure{"no simulated bus"});
            return bus->open_context();
        };
        // Captures the same model list the bus was made from, by value.
        hotplug_source = [models] { return orvik::sim::open_process_hotplug(models, std::cerr); };
    }

    const WindowRequest window{
        .app_name = "Orvik Configurator",
        .title = "Orvik Configurator",
        .width = 720,
        .height = 520,
        .min_width = 520,
        .min_height = 380,
    };
    // The callback builds the app inside the window and captures launch and the factories by
    // reference; they live until run_native returns.
    auto result = run_native(window, [&] {
        return start_configurator_app(AppConfig{
            .requested = launch.requested,
            .hid_context_factory = hid_context_factory,
            .clock = {},
            .hotplug_source = hotplug_source,
            .wake_window = wake_window,
            .changes = [] { return orvik::hid::ChangeListener::open(); },
            .simulated = launch.simulate.has_value(),
        });
    });
    // A failure reported by the native window ends with its message and status 1.
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_window(argc, argv);
    } catch (const std::exception& error) {
        // What no page foresaw ends the window with a message, never an abort.
        std::fprintf(stderr, "Error: %s\n", error.what());
        return 1;
    }
}
