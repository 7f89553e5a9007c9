#include "process_environment.hpp"

#include <iostream>

#include <unistd.h>

#include "orvik/sim/simulated_bus.hpp"

namespace orvik::cli {

Environment process_environment() {
    return Environment{
        .out = std::cout,
        .err = std::cerr,
        .in = &std::cin,
        .open_hid = [](const std::vector<hid::VidPid>& simulate) -> ContextResult {
            if (simulate.empty()) return hid::open_hidapi_context();
            auto bus = sim::make_demo_bus(simulate);
            if (!bus) return std::unexpected(hid::BackendFailure{"no simulated bus for these models"});
            return bus->open_context();
        },
        .effective_uid = [] { return static_cast<unsigned>(::geteuid()); },
        .run_program = udev::run_program,
        .system_root = "/",
        .config_home = std::nullopt,
    };
}

}  // namespace orvik::cli
