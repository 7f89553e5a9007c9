#pragma once
// The command line of orvik-gui.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvik/hid/vid_pid.hpp"

namespace CLI {
class App;
}

namespace orvik::gui {

// The model the demo mode plugs into the simulated bus when --simulate has no value.
inline constexpr orvik::hid::VidPid DEFAULT_SIMULATED_MODEL{0x1532, 0x0088};

// What the parser read from the process arguments.
struct Cli {
    std::uint8_t verbose = 0;            // number of -v, saturated at 255
    std::optional<std::string> device;   // raw --device text, not yet parsed
    std::optional<orvik::hid::VidPid> simulate;  // --simulate: run on a simulated bus with this model
    std::vector<orvik::hid::VidPid> simulate_also;  // further models after commas, one mouse each
};

// The process should end now: help, version or an error. The texts go to stdout and stderr.
struct ExitRequest {
    int status = 0;
    std::string out;
    std::string err;
};

using ParseOutcome = std::variant<Cli, ExitRequest>;

// The option texts as the parser leaves them, before any check.
struct OptionTexts {
    std::int64_t verbose = 0;
    std::optional<std::string> device;
    std::string simulate;
};

// The whole command line, bound to `texts`; built without parsing anything (the shell completions
// read it too).
std::unique_ptr<CLI::App> build_parser(std::string program_name, OptionTexts& texts);

// Reads the process arguments. `argv[0]` names the program in usage and help.
ParseOutcome parse_command_line(int argc, const char* const* argv);

// What the window runs with once the arguments were checked.
struct LaunchRequest {
    std::optional<orvik::hid::VidPid> requested;
    std::optional<orvik::hid::VidPid> simulate;
    std::vector<orvik::hid::VidPid> simulate_also;
};

// Checks the --device value: "invalid --device: {message}\n" and status 2 when it is rejected.
std::variant<LaunchRequest, ExitRequest> check_device_request(const Cli& cli);

}  // namespace orvik::gui
