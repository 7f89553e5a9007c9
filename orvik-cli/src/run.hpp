#pragma once
// Running `orvik` in-process: the exit statuses, everything a run reaches outside itself
// (Environment) and run(), which parses the command line, runs the subcommand and reports.

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "orvik/hid/exit_status.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "udev.hpp"

namespace orvik::cli {

using orvik::EXIT_DEVICE_OR_SYSTEM;
using orvik::EXIT_OK;
using orvik::EXIT_USAGE;

class Session;

using ContextResult = std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure>;

// Everything `run` reaches outside itself. The process entry fills it with the real things; tests
// put in a simulated bus, string streams, a chosen user id, a recording program runner and a
// scratch folder as the system root.
struct Environment {
    std::ostream& out;
    std::ostream& err;
    std::istream* in = nullptr;  // for `orvik load -`; none reads as empty
    // The HID layer: the real one, or (`simulate` not empty) a simulated bus with one mouse of each
    // model, in that order.
    std::function<ContextResult(const std::vector<hid::VidPid>& simulate)> open_hid;
    std::function<unsigned()> effective_uid;
    udev::ProgramRunner run_program;
    // Where `orvik udev install` writes without --root.
    std::filesystem::path system_root = "/";
    // The configuration folder that holds the remembered settings; absent: the user's
    // ($XDG_CONFIG_HOME, else ~/.config).
    std::optional<std::filesystem::path> config_home;
    // Announcements of mice coming and going: the system's, or (`simulate` not empty) those of the
    // simulated mice. Empty: none, and callers poll.
    std::function<std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure>(
        const std::vector<hid::VidPid>& simulate)>
        open_hotplug{};
    // The folder where simulated mice keep their state (`orvik demo`); absent: the user's
    // ($XDG_RUNTIME_DIR/orvik/sim).
    std::optional<std::filesystem::path> demo_folder{};
    // What needs D-Bus (`agent`, `agent status`, `battery --notify`) is not part of `orvik`, so that
    // its one-shot commands do not load the D-Bus library: this runs orvik-agent in this process's
    // place with the same arguments, and comes back only when that failed (having said why), with
    // the exit status.
    std::function<int()> hand_over{};
    // Runs a program with its output thrown away, for the answers of systemctl; absent: run_program.
    udev::ProgramRunner run_quiet_program{};
    // This build's orvik-agent, which `orvik agent enable` starts at log-in; empty: not found.
    std::filesystem::path agent_program{};
    // Called for a --simulate run before the command: what it stores goes to the demo's own
    // folders, never the user's (sim::use_demo_home). Empty: the stores are left where they are.
    std::function<void()> use_demo_home{};
};

// Parses the arguments (argv[0] names the program) and runs the subcommand. Gives the exit status:
// 0 success, 1 a device or system failure, 2 a usage error.
int run(int argc, const char* const* argv, Environment& env);

}  // namespace orvik::cli
