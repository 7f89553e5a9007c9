/*
 * Parses orvik-agent's arguments with CLI11 into a CommandLine, or into an exit status when
 * nothing is to run. The parser checks syntax only. Rules that involve several options at once are
 * thrown as UsageError after parsing: --notify required for battery, --device only with battery,
 * --no-tray only on plain agent, and the --watch range. Both kinds of error are reported through
 * the same usage_failure, so every failure prints the same usage line and returns EXIT_USAGE. Help
 * and version leave through app.exit.
 */
#include "command_line.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "orvik/battery/watch.hpp"
#include "orvik/build_info.hpp"
#include "orvik/hid/exit_status.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/settings/values.hpp"
#include "orvik/sim/process_context.hpp"

namespace orvik::agent {

namespace {

constexpr const char* PROGRAM_NAME = "orvik-agent";
constexpr const char* ONLY_THIS =
    "orvik-agent runs only the agent (`agent`, `agent status`, `agent stop`) and battery notifications "
    "(`battery --notify`); "
    "`orvik` does the rest";
// Far beyond any sensible interval; keeps the deadline arithmetic small.
constexpr std::uint32_t MAX_WATCH_SECONDS = 86'400;

// A usage error found after the parser was done.
struct UsageError {
    std::string message;
    bool only_this = false;  // add what orvik-agent is for
};

struct Texts {
    std::int64_t verbose = 0;
    std::string simulate;
    std::string device;
    std::string battery_device;
    std::string watch;
    bool json = false;
    bool notify = false;
    bool no_tray = false;
};

// Empty text means no device was chosen. Malformed text aborts parsing as a usage error, caught
// below.
std::optional<hid::VidPid> device_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto parsed = hid::parse_vid_pid(text);
    if (!parsed) throw UsageError{fmt::format("invalid --device: {}", parsed.error().message())};
    return *parsed;
}

}  // namespace

std::variant<CommandLine, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                  std::ostream& err) {
    CLI::App app("The part of orvik that talks D-Bus: the agent and battery notifications", PROGRAM_NAME);
    app.set_version_flag("-V,--version", fmt::format("orvik-agent {}", version_text()));
    app.require_subcommand(1);
    // Lets options of the main app, such as -v, still be matched after the subcommand name.
    app.fallthrough();
    Texts texts;
    app.add_flag("-v,--verbose", texts.verbose, "Increase log verbosity. -v info, -vv debug, -vvv trace");
    CLI::Option* simulate = app.add_flag("--simulate", texts.simulate,
                                         "Use a simulated HID bus; --simulate=VID:PID,… picks the models");
    CLI::Option* device = app.add_option("-d,--device", texts.device, "The mouse, as VID:PID");

    CLI::App* agent = app.add_subcommand("agent", "Run the agent in the foreground until stopped");
    agent->require_subcommand(0, 1);
    agent->add_flag("--no-tray", texts.no_tray, "Show no icon in the desktop's panel");
    CLI::App* status = agent->add_subcommand("status", "Say whether the agent runs and what it remembers");
    CLI::App* stop = agent->add_subcommand("stop", "Stop the running agent");

    CLI::App* battery = app.add_subcommand("battery", "Desktop notifications when a mouse's battery runs low");
    battery->add_option("-d,--device", texts.battery_device, "The mouse, as VID:PID");
    battery->add_flag("--json", texts.json, "Print one JSON object per line");
    CLI::Option* watch = battery->add_flag("--watch", texts.watch, "Keep running; --watch=SECONDS sets how often");
    battery->add_flag("--notify", texts.notify, "Show a desktop notification when a battery runs low");

    const auto usage_failure = [&](const std::string& message, bool only_this) {
        err << fmt::format("error: {}\n", message);
        if (only_this) err << ONLY_THIS << '\n';
        err << fmt::format("Usage: {} [OPTIONS] agent [--no-tray] | agent status | agent stop | battery --notify [OPTIONS]\n",
                           PROGRAM_NAME);
        return EXIT_USAGE;
    };

    CommandLine line;
    try {
        app.parse(argc, argv);
        // Large counts saturate at 255 rather than wrapping in the unsigned conversion; for
        // example, -vvv gives 3.
        line.verbose = static_cast<unsigned>(std::clamp<std::int64_t>(texts.verbose, 0, 255));
        if (simulate->count() > 0) {
            auto models = sim::parse_simulated_models(texts.simulate);
            if (!models) throw UsageError{fmt::format("invalid --simulate: {}", models.error())};
            line.simulate = std::move(*models);
        }
        if (battery->parsed()) {
            if (!texts.notify) throw UsageError{"battery runs here only with --notify", true};
            line.action = CommandLine::Action::BatteryNotify;
            line.battery.notify = true;
            line.battery.json = texts.json;
            // The battery subcommand's own -d wins over the global one; with neither given, the
            // device stays unset.
            line.battery.device = texts.battery_device.empty() ? device_of(texts.device) : device_of(texts.battery_device);
            if (watch->count() > 0) {
                std::uint32_t seconds = static_cast<std::uint32_t>(battery::DEFAULT_WATCH_INTERVAL.count());
                // A bare --watch leaves the text empty or "true", which keeps the default
                // interval. For example, --watch=30 gives 30 seconds, provided that is not below
                // MIN_WATCH_INTERVAL.
                if (!texts.watch.empty() && texts.watch != "true") {
                    auto parsed = settings::parse_number(texts.watch, MAX_WATCH_SECONDS);
                    if (!parsed) throw UsageError{fmt::format("invalid --watch: {}", parsed.error())};
                    seconds = *parsed;
                }
                if (seconds < battery::MIN_WATCH_INTERVAL.count())
                    throw UsageError{fmt::format("invalid --watch: {} seconds is too often; at least {}", seconds,
                                                 battery::MIN_WATCH_INTERVAL.count())};
                line.battery.watch = std::chrono::seconds(seconds);
            }
        } else {
            // The global -d is refused on every agent form, because only battery takes a device.
            if (device->count() > 0) throw UsageError{"--device does not apply to orvik-agent agent"};
            // With neither status nor stop parsed, plain `agent` runs the agent itself.
            line.action = status->parsed() ? CommandLine::Action::AgentStatus
                          : stop->parsed()   ? CommandLine::Action::AgentStop
                                             : CommandLine::Action::RunAgent;
            if (status->parsed() && texts.no_tray) throw UsageError{"--no-tray does not apply to agent status"};
            if (stop->parsed() && texts.no_tray) throw UsageError{"--no-tray does not apply to agent stop"};
            line.tray = !texts.no_tray;
        }
    } catch (const CLI::ParseError& error) {
        // Help and version arrive as ParseErrors with exit code 0; app.exit prints them and
        // returns that code.
        if (error.get_exit_code() == 0) return app.exit(error, out, err);  // --help, --version
        // No subcommand, or one of `orvik`'s: say what this program is for.
        const bool elsewhere = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                               dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
        std::string message = error.what();
        // "orvik-agent set dpi 1600": name the word it does not take rather than ask for a subcommand.
        if (const std::vector<std::string> left = app.remaining(true);
            dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && !left.empty())
            message = fmt::format("unknown subcommand {}", settings::quote_arg(left.front()));
        return usage_failure(message, elsewhere);
    } catch (const UsageError& error) {
        return usage_failure(error.message, error.only_this);
    }
    return line;
}

}  // namespace orvik::agent
