/*
 * Lets a test run the CLI's run() in-process, with its outside dependencies routed through one
 * CliHarness. Opening HID goes to the harness's own SimulatedBus unless context_failure is set.
 * Effective uid, standard input, folders and the agent program come from public fields that the
 * test sets before calling run(). Program runs and hand-overs are answered and recorded in
 * programs_run and hand_overs. run() adds the program name, builds a null-terminated argv, and
 * returns the exit status with captured standard output and error.
 */
#pragma once
// Runs `orvik` in-process against a simulated HID bus, with string streams for its output.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "scratch.hpp"

namespace orvik::cli::test {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// nothing is copied out of the stream.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    // -1 only marks a result that run() has not filled in; run() always overwrites it with the
    // CLI's return value.
    int status = -1;
    std::string out;
    std::string err;
};

class CliHarness {
public:
    // Each harness creates its own bus, so devices plugged in by one test never reach another.
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    unsigned euid = 1000;
    std::filesystem::path system_root = "/nonexistent-orvik-test-root";
    std::vector<std::vector<std::string>> programs_run;
    udev::ProgramOutcome program_outcome{};
    // When set, the outcome of each program run by its command line (else program_outcome).
    std::function<udev::ProgramOutcome(const std::vector<std::string>&)> program_answer;
    std::filesystem::path agent_program;  // the orvik-agent that `agent enable` starts
    std::optional<hid::BackendFailure> context_failure;
    std::string input;  // standard input
    std::optional<std::filesystem::path> config_home;  // where remembered settings go
    std::optional<std::filesystem::path> demo_folder;  // where `orvik demo` finds the simulated mice
    std::size_t hand_overs = 0;  // runs handed over to orvik-agent

    // args is taken by value because the program name is inserted in front, and argv points into
    // these strings, so args must not change after argv is built.
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "orvik");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        // The trailing null matches a real argv; the count passed to run() leaves it out.
        argv.push_back(nullptr);

        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in(input);
        Environment env{
            .out = out,
            .err = err,
            .in = &in,
            .open_hid = [this](const std::vector<hid::VidPid>&) -> ContextResult {
                // A set context_failure wins over the bus on every open, so a test can fail the
                // HID layer without touching its devices.
                if (context_failure) return std::unexpected(*context_failure);
                return bus->open_context();
            },
            .effective_uid = [this] { return euid; },
            .run_program =
                [this](const std::vector<std::string>& command) {
                    // Commands are appended in call order, and this happens before the answer is
                    // chosen, so tests can check exactly what ran.
                    programs_run.push_back(command);
                    return program_answer ? program_answer(command) : program_outcome;
                },
            .system_root = system_root,
            .config_home = config_home,
            .demo_folder = demo_folder,
            .hand_over =
                [this] {
                    ++hand_overs;
                    // Counts the hand-over and reports exit status 0 without starting anything.
                    return 0;
                },
            .agent_program = agent_program,
        };
        RunResult r;
        // args.size() includes the inserted program name, so it equals argc.
        r.status = orvik::cli::run(static_cast<int>(args.size()), argv.data(), env);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
};

using orvik::test::ScratchDir;

}  // namespace orvik::cli::test
