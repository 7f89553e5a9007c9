/*
 * Builds the `orvik` command line on CLI11. Parser owns the root CLI::App with the global options,
 * and Parser::add pairs each subcommand's CLI::App* with the Command that runs it. After parsing,
 * parsed_command finds the chosen Command through those pairs. build_parser registers every
 * top-level command listed in TOP_COMMANDS. build_parser_for registers only the one named on argv,
 * and returns null whenever the words leave that choice in doubt.
 */
#include "command_line.hpp"
#include "one_command_parser.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "orvik/build_info.hpp"


namespace orvik::cli {

Parser::Parser(std::string program_name)
    : app_(std::make_unique<CLI::App>(
          "Command-line companion of orvik-gui: set up access to Norvel mice, list them, read and change their "
          "settings",
          std::move(program_name))) {
    CLI::App& app = *app_;
    app.set_version_flag("-V,--version", fmt::format("orvik {}", version_text()));
    // With a positive count CLI11 requires exactly that many subcommands, so a bare `orvik` is a
    // usage error.
    app.require_subcommand(1);
    // Options of a command are also accepted after its subcommand: `orvik set dpi 800 -d 1532:00a3`.
    app.fallthrough();

    app.add_flag("-v,--verbose", globals_.verbose, "Increase log verbosity. -v info, -vv debug, -vvv trace");
    // The option pointer is stored in globals beside the text it fills, so later code can test
    // whether --simulate was given at all, not only read its value.
    globals_.simulate_option = app.add_flag(
        "--simulate", globals_.simulate_text,
        "Use a simulated HID bus with one virtual mouse instead of the real devices; --simulate=VID:PID picks "
        "the model (default 1532:0088), and several models separated by commas give one mouse each");
    add_device_option(app, globals_.device);
}

CLI::App* Parser::add(CLI::App& parent, std::string name, std::string description, std::shared_ptr<Command> command) {
    CLI::App* sub = parent.add_subcommand(std::move(name), std::move(description));
    // Pairs are kept in registration order; command_of and parsed_command search them linearly.
    commands_.emplace_back(sub, std::move(command));
    return sub;
}

const Command* Parser::command_of(const CLI::App& app) const {
    // Matches by address. A group created with add_subcommand directly, such as `demo`, was never
    // paired, so it yields null.
    for (const auto& [sub, command] : commands_)
        if (sub == &app) return command.get();
    return nullptr;
}

Command* Parser::parsed_command() const {
    // Returns the first registered subcommand that was parsed. For `orvik agent enable` that is
    // `agent`, because `enable` itself is not registered through add.
    for (const auto& [app, command] : commands_)
        if (app->parsed()) return command.get();
    return nullptr;
}

namespace {

struct TopCommand {
    std::string_view name;
    // The registration function that adds this command to a Parser.
    void (*add)(Parser&);
};

// In the order `orvik --help` lists them.
constexpr std::array TOP_COMMANDS{
    TopCommand{"udev", add_udev_command},       TopCommand{"devices", add_devices_command},
    TopCommand{"info", add_info_command},       TopCommand{"set", add_set_command},
    TopCommand{"models", add_models_command},   TopCommand{"battery", add_battery_command},
    TopCommand{"save", add_save_command},       TopCommand{"load", add_load_command},
    TopCommand{"remember", add_remember_command}, TopCommand{"forget", add_forget_command},
    TopCommand{"restore", add_restore_command}, TopCommand{"remembered", add_remembered_command},
    TopCommand{"profile", add_profile_command}, TopCommand{"agent", add_agent_command},
    TopCommand{"demo", add_demo_command},
};

// Exact, case-sensitive match; null for any word that is not a top-level command.
const TopCommand* top_command(std::string_view name) {
    for (const TopCommand& command : TOP_COMMANDS)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace

std::unique_ptr<Parser> build_parser(std::string program_name) {
    auto parser = std::make_unique<Parser>(std::move(program_name));
    // Registration follows TOP_COMMANDS, which is also the order `--help` shows.
    for (const TopCommand& command : TOP_COMMANDS) command.add(*parser);
    return parser;
}

// Trace for `orvik -v -d 1532:00a3 set dpi 800`. "-v" is skipped. "-d" moves i past "1532:00a3".
// "set" is found, and the loop's ++ leaves i at "dpi". Neither "dpi" nor "800" is a top command,
// so a parser holding only `set` is built.
std::unique_ptr<Parser> build_parser_for(std::string program_name, int argc, const char* const* argv) {
    // The first word that is neither an option nor -d's value names the subcommand.
    const TopCommand* named = nullptr;
    int i = 1;
    for (; i < argc && named == nullptr; ++i) {
        const std::string_view word = argv[i];
        // -d's value is skipped because a value such as a model id does not start with '-' and
        // would otherwise be looked up as a command. The `--device=X` form starts with '-' and is
        // skipped as a whole.
        if (word == "-d" || word == "--device") {
            ++i;
        } else if (!word.starts_with('-')) {
            named = top_command(word);
            // The first plain word is not a known command, for example a misspelling, so null is
            // returned.
            if (named == nullptr) return nullptr;
        }
    }
    // Only options were given, or none at all.
    if (named == nullptr) return nullptr;
    // A later word that another subcommand could take might be read as that subcommand.
    for (; i < argc; ++i)
        if (top_command(argv[i]) != nullptr) return nullptr;
    // The constructor still adds the global options, so `-v`, `--simulate` and `-d` parse as they
    // do in the full parser.
    auto parser = std::make_unique<Parser>(std::move(program_name));
    named->add(*parser);
    return parser;
}

}  // namespace orvik::cli
