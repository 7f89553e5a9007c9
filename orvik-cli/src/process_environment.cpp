/*
 * Fills the Environment of a real process: the standard streams, the effective user id, the udev
 * program runners, "/" as the system root, and HID and hotplug openers that go through the
 * simulation layer, which reports its problems on standard error.
 */
#include "process_environment.hpp"

#include <iostream>

#include <unistd.h>

#include "orvik/sim/process_context.hpp"

namespace orvik::cli {

Environment process_environment() {
    return Environment{
        .out = std::cout,
        .err = std::cerr,
        .in = &std::cin,
        .open_hid = [](const std::vector<hid::VidPid>& simulate) { return sim::open_process_context(simulate, std::cerr); },
        .effective_uid = [] { return static_cast<unsigned>(::geteuid()); },
        .run_program = udev::run_program,
        .system_root = "/",
        .config_home = std::nullopt,
        .open_hotplug = [](const std::vector<hid::VidPid>& simulate) { return sim::open_process_hotplug(simulate, std::cerr); },
        .run_quiet_program = udev::run_program_quietly,
        .use_demo_home = [] { sim::use_demo_home(); },
    };
}

}  // namespace orvik::cli
