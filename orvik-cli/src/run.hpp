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

#include "orvik/battery/notify.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "udev.hpp"

namespace orvik::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_DEVICE_OR_SYSTEM = 1;
inline constexpr int EXIT_USAGE = 2;

// The model of the virtual mouse that `--simulate` plugs in when no VID:PID is given.
inline constexpr hid::VidPid DEFAULT_SIMULATED_MODEL{0x1532, 0x0088};

class Session;

// What needs D-Bus. `orvik` leaves it empty, so that its one-shot commands do not load the D-Bus
// library, and hands a command that needs it over to the orvik-agent program, which fills it in.
struct DbusSide {
    std::function<std::unique_ptr<battery::Notifier>()> desktop_notifier;
    // `orvik agent`: runs until stopped; `tray` false (--no-tray) shows no icon in the panel.
    std::function<int(Session&, bool tray)> run_agent;

    bool present() const { return desktop_notifier && run_agent; }
};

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
    DbusSide dbus{};
    // Runs orvik-agent in this process's place with the same arguments; comes back only when that
    // failed (having said why), with the exit status.
    std::function<int()> hand_over{};
};

// Parses the arguments (argv[0] names the program) and runs the subcommand. Gives the exit status:
// 0 success, 1 a device or system failure, 2 a usage error.
int run(int argc, const char* const* argv, Environment& env);

}  // namespace orvik::cli
