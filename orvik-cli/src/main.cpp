// orvik: process entry.

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "cli.hpp"
#include "orvik/sim/simulated_bus.hpp"

int main(int argc, char** argv) {
    // A reader that went away (`orvik models --json | head -1`) is a failed write with a message,
    // not a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    namespace hid = orvik::hid;
    orvik::cli::Environment env{
        .out = std::cout,
        .err = std::cerr,
        .in = &std::cin,
        .open_hid = [](const std::vector<hid::VidPid>& simulate) -> orvik::cli::ContextResult {
            if (simulate.empty()) return hid::open_hidapi_context();
            auto bus = orvik::sim::make_demo_bus(simulate);
            if (!bus) return std::unexpected(hid::BackendFailure{"no simulated bus for these models"});
            return bus->open_context();
        },
        .effective_uid = [] { return static_cast<unsigned>(::geteuid()); },
        .run_program = orvik::cli::udev::run_program,
        .system_root = "/",
        .config_home = std::nullopt,
    };
    try {
        return orvik::cli::run(argc, argv, env);
    } catch (const std::exception& error) {
        // Outside any command (the command line itself): a message, never an abort.
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
}
