#pragma once
// What every subcommand of `orvik` is: options filled in by the parser, a check once parsing is
// done, and a run against the outside world (a Session). Also the options every command shares and
// the usage error.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "run.hpp"
#include "session.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/remembered.hpp"

namespace orvik::cli {

// A usage error found after the parser was done; reported like the parser's own (exit 2).
[[noreturn]] void usage_error(std::string message);

// The parsed value, or a usage error "invalid {what}: {why}".
template <class T>
T or_usage_error(std::expected<T, std::string> parsed, std::string_view what) {
    if (!parsed) usage_error("invalid " + std::string(what) + ": " + parsed.error());
    return std::move(*parsed);
}

// `-d/--device VID:PID`, on the root and on each subcommand that works on one mouse.
struct DeviceOption {
    std::string text;
    CLI::Option* option = nullptr;
};
void add_device_option(CLI::App& app, DeviceOption& device);

// The options of the root command, which every subcommand sees.
struct GlobalOptions {
    std::int64_t verbose = 0;
    std::string simulate_text;
    CLI::Option* simulate_option = nullptr;
    DeviceOption device;
};

// The mouse asked for: the subcommand's own -d, else the one before the subcommand, else none.
std::optional<hid::VidPid> requested_device(const DeviceOption& own, const GlobalOptions& globals);

class Command {
public:
    virtual ~Command() = default;
    // Turns the option texts into values once parsing is done; throws a usage error.
    virtual void check(const GlobalOptions&) {}
    // Whether the command works on one mouse, so that -d before it applies.
    virtual bool takes_device() const { return false; }
    // Gives the exit status.
    virtual int run(Session& session) = 0;
};

}  // namespace orvik::cli
