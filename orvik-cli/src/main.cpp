// orvik: process entry.

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "agent_program.hpp"
#include "process_environment.hpp"

int main(int argc, char** argv) {
    // A reader that went away (`orvik models | head -2`) ends the run quietly by SIGPIPE, as it
    // ends any filter; the disposition is set, not inherited, since a parent may ignore it.
    std::signal(SIGPIPE, SIG_DFL);
    orvik::cli::Environment env = orvik::cli::process_environment();
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    env.agent_program = orvik::cli::find_agent_program(self, ORVIK_AGENT_FROM_BINDIR);
    env.hand_over = [argv, self, program = env.agent_program] {
        std::cout.flush();
        if (program.empty()) {
            std::cerr << fmt::format("error: the orvik-agent program is missing: it is neither beside {} nor at {}\n",
                                     self.empty() ? "orvik" : self.string(),
                                     (self.parent_path() / ORVIK_AGENT_FROM_BINDIR).lexically_normal().string());
            return orvik::cli::EXIT_DEVICE_OR_SYSTEM;
        }
        const std::string why = orvik::cli::exec_agent_program(program, argv);
        std::cerr << fmt::format("error: cannot run {}: {}\n", program.string(), why);
        return orvik::cli::EXIT_DEVICE_OR_SYSTEM;
    };
    try {
        return orvik::cli::run(argc, argv, env);
    } catch (const std::exception& error) {
        // Outside any command (the command line itself): a message, never an abort.
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
}
