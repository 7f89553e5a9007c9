// orvik-agent: the part of Orvik that talks D-Bus. `orvik agent`, `orvik agent status`, `orvik
// agent stop` and `orvik battery --notify` run it in their place with the same arguments; it takes only those.

#include <csignal>
#include <exception>
#include <iostream>
#include <variant>

#include "agent/run.hpp"
#include "battery_notify.hpp"
#include "command_line.hpp"
#include "orvik/hid/exit_status.hpp"
#include "orvik/hid/log.hpp"
#include "status.hpp"
#include "stop.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto parsed = orvik::agent::parse_command_line(argc, argv, std::cout, std::cerr);
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        const orvik::agent::CommandLine& line = std::get<orvik::agent::CommandLine>(parsed);
        orvik::log::install_from_environment(line.verbose);
        using Action = orvik::agent::CommandLine::Action;
        switch (line.action) {
        case Action::RunAgent: return orvik::agent::run_agent(line.simulate, line.tray, std::cerr);
        case Action::AgentStatus: return orvik::agent::print_status(std::cout, std::cerr);
        case Action::AgentStop: return orvik::agent::stop_agent(std::cout, std::cerr);
        case Action::BatteryNotify:
            return orvik::agent::run_battery_notify(line.simulate, line.battery, std::cout, std::cerr);
        }
        return orvik::EXIT_USAGE;
    } catch (const std::exception& error) {
        // A message and a failure status, never an abort.
        std::cerr << "error: " << error.what() << '\n';
        return orvik::EXIT_DEVICE_OR_SYSTEM;
    }
}
