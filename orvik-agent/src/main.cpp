// orvik-agent: the part of `orvik` that talks D-Bus. `orvik agent` and `orvik battery --notify` run
// it in their place with the same arguments, so it takes the whole `orvik` command line.

#include <csignal>
#include <exception>
#include <iostream>

#include "agent/run.hpp"
#include "desktop_notifier.hpp"
#include "process_environment.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    orvik::cli::Environment env = orvik::cli::process_environment();
    env.dbus = {
        .desktop_notifier = [] { return orvik::agent::make_desktop_notifier(); },
        .run_agent = orvik::agent::run_agent,
    };
    try {
        return orvik::cli::run(argc, argv, env);
    } catch (const std::exception& error) {
        // A message and a failure status, never an abort.
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
}
