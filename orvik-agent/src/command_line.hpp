#pragma once
// The command line of orvik-agent: exactly what `orvik` hands over to it. The global options
// (-v, --simulate[=VID:PID,…], -d VID:PID), then `agent [--no-tray]`, `agent status`, or
// `battery --notify [--watch[=SECONDS]] [--json] [-d VID:PID]`. Everything else is `orvik`'s.

#include <cstdint>
#include <iosfwd>
#include <variant>
#include <vector>

#include "orvik/battery/command.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::agent {

struct CommandLine {
    enum class Action : std::uint8_t { RunAgent, AgentStatus, AgentStop, BatteryNotify };
    Action action = Action::RunAgent;
    unsigned verbose = 0;
    std::vector<hid::VidPid> simulate;  // empty: the real devices
    bool tray = true;                   // agent: false with --no-tray
    battery::BatteryRequest battery;    // battery --notify
};

// The parsed command line, or the exit status when there is nothing to run: 0 after --help or
// --version, 2 after a usage error (both printed).
std::variant<CommandLine, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                  std::ostream& err);

}  // namespace orvik::agent
