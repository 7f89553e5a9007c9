/*
 * Parses the `orvik` command line with CLI11 into a checked Request, then carries it out against
 * an Environment that supplies the output streams, HID access, program running, system root and
 * user id. run builds the whole command tree and parses it. Inside the same try block it converts
 * the option texts into typed values, so conversion errors are reported exactly like parser
 * errors. Only then does it install logging and dispatch on the command. Handlers give EXIT_USAGE
 * for bad input, EXIT_DEVICE_OR_SYSTEM for mouse, HID, udev or file failures, and EXIT_OK
 * otherwise.
 */
#include "cli.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mouse.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/log.hpp"
#include "set_args.hpp"

#ifndef ORVIK_VERSION
// Used when the build defines no version; --version then prints this.
#define ORVIK_VERSION "0.0.0"
#endif

namespace orvik::cli {

namespace {

// Fallback program name for help and usage, and always the name in the --version text.
constexpr std::string_view PROGRAM_NAME = "orvik";
// Present while the udev daemon runs.
constexpr std::string_view UDEV_CONTROL_SOCKET = "run/udev/control";

// Takes the file name of argv[0] so help shows what was run: /usr/bin/orvik gives "orvik". It
// falls back to PROGRAM_NAME when argv is empty, argv[0] is empty, or the path has no file name,
// as with a trailing slash.
std::string program_name(int argc, const char* const* argv) {
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return std::string(PROGRAM_NAME);
    std::string name = std::filesystem::path(argv[0]).filename().string();
    return name.empty() ? std::string(PROGRAM_NAME) : name;
}

// A usage error found after the parser was done; reported like the parser's own.
[[noreturn]] void usage_error(std::string message) { throw CLI::ValidationError(std::move(message)); }

// Unwraps a parsed value or turns its error into a usage error such as "invalid DPI: <reason>".
template <class T>
T or_usage_error(std::expected<T, std::string> parsed, std::string_view what) {
    if (!parsed) usage_error(fmt::format("invalid {}: {}", what, parsed.error()));
    return std::move(*parsed);
}

// A well-formed VID:PID that is not in the catalog is refused as well, so a simulated bus only
// ever holds a known model.
hid::VidPid simulated_model(const std::string& text) {
    // A flag without a value reads as "true".
    if (text.empty() || text == "true") return DEFAULT_SIMULATED_MODEL;
    auto parsed = hid::parse_vid_pid(text);
    if (!parsed) usage_error(fmt::format("invalid --simulate: {}", parsed.error().message()));
    if (hid::find_model(parsed->vendor_id, parsed->product_id) == nullptr)
        usage_error(fmt::format("invalid --simulate: {} is not a supported model", hid::to_string(*parsed)));
    return *parsed;
}

// The option's count, not its text, tells whether -d was given. Any well-formed VID:PID is
// accepted here, without a catalog check.
std::optional<hid::VidPid> requested_device(const CLI::Option* option, const std::string& text) {
    if (option->count() == 0) return std::nullopt;
    auto parsed = hid::parse_vid_pid(text);
    if (!parsed) usage_error(fmt::format("invalid --device: {}", parsed.error().message()));
    return *parsed;
}

// The subcommand the parser got furthest into, and its whole name ("orvik set dpi").
std::pair<const CLI::App*, std::string> deepest_command(const CLI::App& root) {
    // get_subcommands() with no argument lists only the subcommands that were parsed. Following
    // the first one at each level, `orvik set dpi 800` yields the dpi App and the name "orvik set
    // dpi".
    const CLI::App* app = &root;
    std::string name = root.get_name();
    while (!app->get_subcommands().empty()) {
        app = app->get_subcommands().front();
        name += " " + app->get_name();
    }
    return {app, name};
}

int parse_failure(CLI::App& app, const CLI::ParseError& error, Environment& env) {
    // Exit code 0 marks --help or --version; CLI11's exit prints them to env.out and returns 0.
    // Every other error gets one message, the usage of the deepest command reached, and
    // EXIT_USAGE.
    if (error.get_exit_code() == 0) return app.exit(error, env.out, env.err);  // --help, --version

    const auto [command, name] = deepest_command(app);
    std::string message = error.what();
    // "orvik fly": the parser asks for a subcommand; name the word it did not know instead.
    // Words nobody took may have fallen through to a parent command: look at all of them.
    const std::vector<std::string> left = app.remaining(true);
    // Rewritten only when a subcommand is missing (RequiredError), some word was left over, and
    // the command has subcommands at all. For `orvik set fly` the message becomes "unknown
    // subcommand" followed by the quoted word fly.
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && !left.empty() &&
        !command->get_subcommands([](const CLI::App*) { return true; }).empty())
        message = fmt::format("unknown subcommand {}", quote_arg(left.front()));

    // Fallback usage line, used only when the command's formatter is not a CLI::Formatter that can
    // build its own.
    std::string usage = fmt::format("Usage: {} [OPTIONS]\n", name);
    if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(command->get_formatter()))
        usage = formatter->make_usage(command, name);
    env.err << fmt::format("error: {}\n{}Run with --help for more information.\n", message, usage);
    return EXIT_USAGE;
}

// Prints the device error and gives EXIT_DEVICE_OR_SYSTEM; shared by every handler that fails on
// the mouse or the HID backend.
int device_failure(Environment& env, const hid::DeviceError& error) {
    env.err << fmt::format("error: {}\n", error.message());
    return EXIT_DEVICE_OR_SYSTEM;
}

// What the command line asked for, checked.
struct Request {
    // command is set on every successful parse. setting is filled only for Set, device only for
    // Info and Set, and json only for Devices, Info and Models.
    enum class Command { UdevInstall, UdevUninstall, UdevShow, Devices, Info, Set, Models } command{};
    unsigned verbose = 0;
    std::optional<hid::VidPid> simulate;
    std::optional<hid::VidPid> device;
    std::optional<std::filesystem::path> root;
    bool json = false;
    std::optional<SetRequest> setting;
};

// Opens the real or simulated HID context. On failure it prints the error as a backend DeviceError
// and returns nullopt, leaving the exit code to the caller.
std::optional<std::unique_ptr<hid::HidContext>> open_context(const Request& request, Environment& env) {
    auto context = env.open_hid(request.simulate);
    if (!context) {
        device_failure(env, hid::DeviceError::backend(std::move(context.error())));
        return std::nullopt;
    }
    return std::move(*context);
}

// Runs each reload command in order and stops at the first that does not succeed. A missing
// program is only a warning with EXIT_OK, because the rule file is already in place. A Failed
// outcome or a non-zero exit status gives EXIT_DEVICE_OR_SYSTEM.
int reload_udev(Environment& env) {
    // In a chroot, a container or an image build there is no udev daemon to tell.
    std::error_code ec;
    if (!std::filesystem::exists(env.system_root / UDEV_CONTROL_SOCKET, ec)) {
        env.err << "warning: udev is not running here; the rule takes effect when it starts\n";
        return EXIT_OK;
    }
    for (const auto& command : udev::reload_commands()) {
        // The command line joined with spaces, shown only in the exit-status message.
        const std::string shown = fmt::format("{}", fmt::join(command, " "));
        udev::ProgramOutcome outcome = env.run_program(command);
        switch (outcome.kind) {
        case udev::ProgramOutcome::Kind::NotFound:
            env.err << fmt::format(
                "warning: {}: udev was not told about the rule; it takes effect when udev next loads its rules, "
                "at the latest after a reboot\n",
                outcome.error);
            return EXIT_OK;
        case udev::ProgramOutcome::Kind::Failed:
            env.err << fmt::format("error: {}\n", outcome.error);
            return EXIT_DEVICE_OR_SYSTEM;
        case udev::ProgramOutcome::Kind::Exited:
            if (outcome.exit_status != 0) {
                env.err << fmt::format("error: {} failed with exit status {}\n", shown, outcome.exit_status);
                return EXIT_DEVICE_OR_SYSTEM;
            }
            break;
        }
    }
    env.out << "udev rules reloaded; hidraw devices that are plugged in now have been updated\n";
    return EXIT_OK;
}

// Without --root the rule goes to the running system: that needs root, and udev is told.
std::optional<int> refuse_without_root(const Request& request, Environment& env, std::string_view verb) {
    // Passing --root or running as uid 0 lets the caller go on. Otherwise the message is printed
    // and the exit code is handed back for the caller to return.
    if (request.root || env.effective_uid() == 0) return std::nullopt;
    env.err << fmt::format(
        "error: orvik udev {} needs root to change {}; nothing was changed. Run it with sudo: sudo orvik udev {}\n",
        verb, udev::rule_path(env.system_root).string(), verb);
    return EXIT_DEVICE_OR_SYSTEM;
}

int udev_install(const Request& request, Environment& env) {
    if (auto refused = refuse_without_root(request, env, "install")) return *refused;
    // --root replaces env.system_root as the folder the rule path is built under.
    const std::filesystem::path root = request.root.value_or(env.system_root);
    if (auto written = udev::write_rule(root); !written) {
        env.err << fmt::format("error: {}\n", written.error());
        return EXIT_DEVICE_OR_SYSTEM;
    }
    env.out << fmt::format("wrote {}\n", udev::rule_path(root).string());
    // udev is told only when the running system was changed; with --root only the file is written.
    return request.root ? EXIT_OK : reload_udev(env);
}

int udev_uninstall(const Request& request, Environment& env) {
    if (auto refused = refuse_without_root(request, env, "uninstall")) return *refused;
    const std::filesystem::path root = request.root.value_or(env.system_root);
    // Gives either an error or whether a rule file was there to remove; an absent rule is not a
    // failure.
    auto removed = udev::remove_rule(root);
    if (!removed) {
        env.err << fmt::format("error: {}\n", removed.error());
        return EXIT_DEVICE_OR_SYSTEM;
    }
    if (!*removed) {
        env.out << fmt::format("{} is not installed; nothing to remove\n", udev::rule_path(root).string());
        return EXIT_OK;
    }
    env.out << fmt::format("removed {}\n", udev::rule_path(root).string());
    return request.root ? EXIT_OK : reload_udev(env);
}

// In text mode an empty list is reported on stderr yet still exits EXIT_OK; JSON mode prints the
// list to stdout even when it is empty.
int devices(const Request& request, Environment& env) {
    auto context = open_context(request, env);
    if (!context) return EXIT_DEVICE_OR_SYSTEM;
    std::vector<PresentMouse> mice = list_present_mice(**context);
    if (request.json) {
        env.out << format_present_json(mice);
    } else if (mice.empty()) {
        env.err << "no supported Norvel mouse found\n";
    } else {
        env.out << format_present_text(mice);
    }
    return EXIT_OK;
}

// The first query that found the mouse gone, if any.
std::optional<hid::DeviceError> disconnection(const MouseInfo& info) {
    // Keeps only the first Disconnected error, in a fixed order. serial and firmware are always
    // checked; the other fields only when they hold a result. Any other error kind is ignored
    // here.
    std::optional<hid::DeviceError> found;
    auto check = [&](const auto& result) {
        if (!found && !result && result.error().kind() == hid::ErrorKind::Disconnected) found = result.error();
    };
    auto check_optional = [&](const auto& field) {
        if (field) check(*field);
    };
    check(info.serial);
    check(info.firmware);
    check_optional(info.dpi);
    check_optional(info.polling_rate);
    check_optional(info.brightness);
    check_optional(info.dpi_stages);
    check_optional(info.battery);
    check_optional(info.idle_seconds);
    return found;
}

int info(const Request& request, Environment& env) {
    auto context = open_context(request, env);
    if (!context) return EXIT_DEVICE_OR_SYSTEM;
    auto device = open_mouse(**context, request.device);
    if (!device) return device_failure(env, device.error());
    MouseInfo mouse = read_info(*device);
    // Printed before the disconnection check, so a mouse lost midway still shows what was read,
    // and the exit code then reports the loss.
    env.out << (request.json ? format_info_json(mouse) : format_info_text(mouse));
    // A query that failed otherwise is shown as unavailable; a mouse that went away is a failure.
    if (auto gone = disconnection(mouse)) return device_failure(env, *gone);
    return EXIT_OK;
}

int set(const Request& request, Environment& env) {
    auto context = open_context(request, env);
    if (!context) return EXIT_DEVICE_OR_SYSTEM;
    auto device = open_mouse(**context, request.device);
    if (!device) return device_failure(env, device.error());
    // Always present for Set, since every set branch in run assigns it.
    const SetRequest& setting = *request.setting;
    if (auto applied = apply_setting(*device, setting); !applied) {
        env.err << fmt::format("error: {}: {}\n", action_label(setting), applied.error().message());
        return EXIT_DEVICE_OR_SYSTEM;
    }
    env.out << fmt::format("{}: {}\n", device->model().name, describe_setting(device->model(), setting));
    return EXIT_OK;
}

// Joins the STAGES words with spaces so parse_stage_list sees one text: {"400", "1600:1200"} gives
// "400 1600:1200".
std::string joined(const std::vector<std::string>& items) {
    return fmt::format("{}", fmt::join(items, " "));
}

}  // namespace

// Options are bound to locals that live until run returns, and CLI11 writes into them during
// parse. The Request is built from them only after parse succeeds.
int run(int argc, const char* const* argv, Environment& env) {
    CLI::App app{"Command-line companion of orvik-gui: set up access to Norvel mice, list them, read and "
                 "change their settings",
                 program_name(argc, argv)};
    app.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, ORVIK_VERSION));
    // Exactly one subcommand is required here and under udev and set. When none is given, CLI11
    // raises RequiredError, which parse_failure may turn into "unknown subcommand".
    app.require_subcommand(1);
    // Options of a command are also accepted after its subcommand: `orvik set dpi 800 -d 1532:00a3`.
    app.fallthrough();

    // -v may repeat; with an integer target the flag counts occurrences, so -vvv gives 3.
    std::int64_t verbose = 0;
    std::string simulate_text;
    app.add_flag("-v,--verbose", verbose, "Increase log verbosity. -v info, -vv debug, -vvv trace");
    // A flag that may carry a value: plain --simulate leaves no real value, while
    // --simulate=VID:PID stores the id. simulated_model sorts the two apart.
    CLI::Option* simulate_option = app.add_flag(
        "--simulate", simulate_text,
        "Use a simulated HID bus with one virtual mouse instead of the real devices; --simulate=VID:PID picks "
        "the model (default 1532:0088)");

    // udev
    CLI::App* udev_cmd = app.add_subcommand("udev", "Manage the udev rule that lets the local user open Norvel mice");
    udev_cmd->require_subcommand(1);
    std::string root_text;
    // Defined on udev, and fallthrough lets it also follow install or uninstall.
    CLI::Option* root_option =
        udev_cmd->add_option("--root", root_text, "Work below this folder instead of / (no root check, no udevadm)")
            ->type_name("DIR");
    CLI::App* udev_install_cmd = udev_cmd->add_subcommand(
        "install", "Write /etc/udev/rules.d/70-orvik.rules and apply it to mice already plugged in (needs root)");
    CLI::App* udev_uninstall_cmd =
        udev_cmd->add_subcommand("uninstall", "Remove /etc/udev/rules.d/70-orvik.rules (needs root)");
    CLI::App* udev_show_cmd = udev_cmd->add_subcommand("show", "Print the rule");

    // devices
    CLI::App* devices_cmd = app.add_subcommand("devices", "List the supported mice that are plugged in");
    bool devices_json = false;
    devices_cmd->add_flag("--json", devices_json, "Print JSON");

    // info
    CLI::App* info_cmd = app.add_subcommand("info", "Read the state of a mouse");
    std::string info_device_text;
    CLI::Option* info_device = info_cmd->add_option("-d,--device", info_device_text,
                                                    "Target a specific device as `VID:PID` in hex (e.g. `1532:00a3`)")
                                   ->type_name("VID:PID");
    bool info_json = false;
    info_cmd->add_flag("--json", info_json, "Print JSON");

    // set
    CLI::App* set_cmd = app.add_subcommand("set", "Change one setting of a mouse");
    set_cmd->require_subcommand(1);
    std::string set_device_text;
    CLI::Option* set_device = set_cmd->add_option("-d,--device", set_device_text,
                                                  "Target a specific device as `VID:PID` in hex (e.g. `1532:00a3`)")
                                  ->type_name("VID:PID");

    std::string dpi_text;
    CLI::App* set_dpi_cmd = set_cmd->add_subcommand("dpi", "Resolution for both axes");
    set_dpi_cmd->add_option("N", dpi_text, "DPI")->required();

    std::string active_text;
    std::vector<std::string> stage_texts;
    CLI::App* set_stages_cmd = set_cmd->add_subcommand("stages", "DPI stage table and the active stage");
    set_stages_cmd->add_option("ACTIVE", active_text, "Active stage, counted from 1")->required();
    set_stages_cmd->add_option("STAGES", stage_texts, "Stages as X or X:Y, e.g. 400 800 1600:1200")->required();

    std::string polling_text;
    CLI::App* set_polling_cmd = set_cmd->add_subcommand("polling", "Polling rate in Hz (125, 500 or 1000)");
    set_polling_cmd->add_option("HZ", polling_text, "Polling rate")->required();

    std::string brightness_text;
    CLI::App* set_brightness_cmd = set_cmd->add_subcommand("brightness", "Brightness of the first lighting zone");
    set_brightness_cmd->add_option("N", brightness_text, "0 to 255")->required();

    std::string effect_text;
    std::vector<std::string> colour_texts;
    std::string speed_text;
    CLI::App* set_effect_cmd = set_cmd->add_subcommand("effect", "Lighting effect of the first lighting zone");
    set_effect_cmd
        ->add_option("EFFECT", effect_text,
                     "off, static, spectrum, breath-random, breath-single, breath-dual or reactive")
        ->required();
    // Optional and repeatable; how many colours each effect needs is left to parse_effect.
    set_effect_cmd->add_option("COLOUR", colour_texts,
                               "#rrggbb or rrggbb: one for static, breath-single and reactive, two for breath-dual");
    // The option's count, not speed_text, tells whether --speed was given, so an absent --speed is
    // passed on as nullopt.
    CLI::Option* speed_option =
        set_effect_cmd->add_option("--speed", speed_text, "Speed of reactive, 1 to 4 (default 2)")->type_name("N");

    std::string idle_text;
    CLI::App* set_idle_cmd = set_cmd->add_subcommand("idle", "Idle time before the mouse sleeps");
    set_idle_cmd->add_option("SECONDS", idle_text, "Seconds")->required();

    std::string threshold_text;
    CLI::App* set_threshold_cmd = set_cmd->add_subcommand("threshold", "Low-battery warning threshold");
    set_threshold_cmd->add_option("PERCENT", threshold_text, "0 to 100")->required();

    // models
    CLI::App* models_cmd = app.add_subcommand("models", "List every supported model and its capabilities");
    bool models_json = false;
    models_cmd->add_flag("--json", models_json, "Print JSON");

    Request request;
    try {
        app.parse(argc, argv);

        // Clamped to 0..255 before narrowing, so even a huge count stays a small unsigned value.
        request.verbose = static_cast<unsigned>(std::clamp<std::int64_t>(verbose, 0, 255));
        if (simulate_option->count() > 0) request.simulate = simulated_model(simulate_text);
        if (root_option->count() > 0) request.root = std::filesystem::path(root_text);

        using C = Request::Command;
        // At most one leaf is parsed, so the first parsed() hit decides. The required subcommands
        // at the top and under udev leave set as the only other case, and under set, threshold is
        // what remains.
        if (udev_install_cmd->parsed()) {
            request.command = C::UdevInstall;
        } else if (udev_uninstall_cmd->parsed()) {
            request.command = C::UdevUninstall;
        } else if (udev_show_cmd->parsed()) {
            request.command = C::UdevShow;
        } else if (devices_cmd->parsed()) {
            request.command = C::Devices;
            request.json = devices_json;
        } else if (info_cmd->parsed()) {
            request.command = C::Info;
            request.json = info_json;
            request.device = requested_device(info_device, info_device_text);
        } else if (models_cmd->parsed()) {
            request.command = C::Models;
            request.json = models_json;
        } else {
            request.command = C::Set;
            request.device = requested_device(set_device, set_device_text);
            if (set_dpi_cmd->parsed()) {
                request.setting = SetDpi{or_usage_error(parse_u16(dpi_text), "DPI")};
            } else if (set_stages_cmd->parsed()) {
                SetStages s;
                s.active = or_usage_error(parse_u8(active_text), "active stage");
                s.stages = or_usage_error(parse_stage_list(joined(stage_texts)), "DPI stages");
                request.setting = std::move(s);
            } else if (set_polling_cmd->parsed()) {
                request.setting = SetPolling{or_usage_error(parse_u16(polling_text), "polling rate")};
            } else if (set_brightness_cmd->parsed()) {
                request.setting = SetBrightness{or_usage_error(parse_u8(brightness_text), "brightness")};
            } else if (set_effect_cmd->parsed()) {
                // Views into colour_texts and speed_text, which outlive the parse_effect call.
                std::vector<std::string_view> colours(colour_texts.begin(), colour_texts.end());
                std::optional<std::string_view> speed;
                if (speed_option->count() > 0) speed = speed_text;
                request.setting = SetEffect{or_usage_error(parse_effect(effect_text, colours, speed), "effect")};
            } else if (set_idle_cmd->parsed()) {
                request.setting = SetIdle{or_usage_error(parse_u16(idle_text), "idle time")};
            } else {
                request.setting = SetThreshold{or_usage_error(parse_u8(threshold_text), "threshold")};
            }
        }
    } catch (const CLI::ParseError& error) {
        return parse_failure(app, error, env);
    }

    // Installed only once the command line is accepted and the -v count is known.
    orvik::log::install_from_environment(request.verbose);

    using C = Request::Command;
    switch (request.command) {
    case C::UdevInstall: return udev_install(request, env);
    case C::UdevUninstall: return udev_uninstall(request, env);
    // show needs neither root nor a mouse; it only prints the rule text.
    case C::UdevShow: env.out << udev::rule_text(); return EXIT_OK;
    case C::Devices: return devices(request, env);
    case C::Info: return info(request, env);
    case C::Set: return set(request, env);
    case C::Models: env.out << (request.json ? format_models_json() : format_models_text()); return EXIT_OK;
    }
    // Every Command value returns inside the switch; this covers a value outside the enum.
    return EXIT_OK;
}

}  // namespace orvik::cli
