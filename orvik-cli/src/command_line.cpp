#include "command_line.hpp"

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
    app.require_subcommand(1);
    // Options of a command are also accepted after its subcommand: `orvik set dpi 800 -d 1532:00a3`.
    app.fallthrough();

    app.add_flag("-v,--verbose", globals_.verbose, "Increase log verbosity. -v info, -vv debug, -vvv trace");
    globals_.simulate_option = app.add_flag(
        "--simulate", globals_.simulate_text,
        "Use a simulated HID bus with one virtual mouse instead of the real devices; --simulate=VID:PID picks "
        "the model (default 1532:0088), and several models separated by commas give one mouse each");
    add_device_option(app, globals_.device);
}

CLI::App* Parser::add(CLI::App& parent, std::string name, std::string description, std::shared_ptr<Command> command) {
    CLI::App* sub = parent.add_subcommand(std::move(name), std::move(description));
    commands_.emplace_back(sub, std::move(command));
    return sub;
}

const Command* Parser::command_of(const CLI::App& app) const {
    for (const auto& [sub, command] : commands_)
        if (sub == &app) return command.get();
    return nullptr;
}

Command* Parser::parsed_command() const {
    for (const auto& [app, command] : commands_)
        if (app->parsed()) return command.get();
    return nullptr;
}

std::unique_ptr<Parser> build_parser(std::string program_name) {
    auto parser = std::make_unique<Parser>(std::move(program_name));
    add_udev_command(*parser);
    add_devices_command(*parser);
    add_info_command(*parser);
    add_set_command(*parser);
    add_models_command(*parser);
    add_battery_command(*parser);
    add_save_command(*parser);
    add_load_command(*parser);
    add_remember_command(*parser);
    add_forget_command(*parser);
    add_restore_command(*parser);
    add_remembered_command(*parser);
    add_profile_command(*parser);
    add_agent_command(*parser);
    add_demo_command(*parser);
    return parser;
}

}  // namespace orvik::cli
