#include "run.hpp"

#include <algorithm>
#include <exception>
#include <ostream>
#include <ranges>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "command.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/log.hpp"
#include "command_line.hpp"
#include "one_command_parser.hpp"
#include "orvik/sim/process_context.hpp"
#include "orvik/settings/text.hpp"
#include "orvik/settings/values.hpp"

namespace orvik::cli {

namespace {

constexpr std::string_view PROGRAM_NAME = "orvik";

std::string program_name(int argc, const char* const* argv) {
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return std::string(PROGRAM_NAME);
    std::string name = std::filesystem::path(argv[0]).filename().string();
    return name.empty() ? std::string(PROGRAM_NAME) : name;
}

// The models of --simulate, separated by commas as the window takes them: one virtual mouse each.
std::vector<hid::VidPid> simulated_models(const std::string& text) {
    auto models = sim::parse_simulated_models(text);
    if (!models) usage_error(fmt::format("invalid --simulate: {}", models.error()));
    return std::move(*models);
}

// The subcommand the parser got furthest into, and its whole name ("orvik set dpi").
std::pair<const CLI::App*, std::string> deepest_command(const CLI::App& root) {
    const CLI::App* app = &root;
    std::string name = root.get_name();
    while (!app->get_subcommands().empty()) {
        app = app->get_subcommands().front();
        name += " " + app->get_name();
    }
    return {app, name};
}

int parse_failure(CLI::App& app, const CLI::ParseError& error, Environment& env) {
    if (error.get_exit_code() == 0) return app.exit(error, env.out, env.err);  // --help, --version

    const auto [command, name] = deepest_command(app);
    std::string message = error.what();
    // "orvik fly": the parser asks for a subcommand; name the word it did not know instead.
    // Words nobody took may have fallen through to a parent command: look at all of them.
    const std::vector<std::string> left = app.remaining(true);
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && !left.empty() &&
        !command->get_subcommands([](const CLI::App*) { return true; }).empty())
        message = fmt::format("unknown subcommand {}", settings::quote_arg(left.front()));

    std::string usage = fmt::format("Usage: {} [OPTIONS]\n", name);
    if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(command->get_formatter()))
        usage = formatter->make_usage(command, name);
    env.err << fmt::format("error: {}\n{}Run with --help for more information.\n", message, usage);
    return EXIT_USAGE;
}

// Whether everything printed reached standard output (a full disk, a closed pipe); says so if not.
bool output_written(Environment& env) {
    env.out.flush();
    if (env.out) return true;
    env.err << "error: could not write the output\n";
    return false;
}

}  // namespace

int run(int argc, const char* const* argv, Environment& env) {
    Command* command = nullptr;
    std::vector<hid::VidPid> simulate;
    // A bare `orvik` asks what the program does: the help, not a usage error.
    if (argc <= 1) {
        env.out << build_parser(program_name(argc, argv))->app().help();
        return output_written(env) ? EXIT_OK : EXIT_DEVICE_OR_SYSTEM;
    }
    const auto parse = [&](Parser& parser) {
        const GlobalOptions& globals = parser.globals();
        parser.app().parse(argc, argv);
        if (globals.simulate_option->count() > 0) simulate = simulated_models(globals.simulate_text);
        command = parser.parsed_command();
        if (command == nullptr) usage_error("a subcommand is required");
        command->check(globals);
        if (!command->takes_device() && globals.device.option->count() > 0)
            usage_error(fmt::format("--device does not apply to {}", deepest_command(parser.app()).second));
    };

    // A run that names its subcommand builds only that one's options (a status bar may run `orvik
    // battery --json` every few seconds); help, an error, anything but a clean parse is parsed again
    // with the whole command line, which says it as it always has.
    std::unique_ptr<Parser> parser = build_parser_for(program_name(argc, argv), argc, argv);
    if (parser) {
        try {
            parse(*parser);
        } catch (const CLI::ParseError&) {
            parser.reset();
        }
    }
    if (!parser) {
        parser = build_parser(program_name(argc, argv));
        try {
            parse(*parser);
        } catch (const CLI::ParseError& error) {
            const int status = parse_failure(parser->app(), error, env);
            return output_written(env) ? status : EXIT_DEVICE_OR_SYSTEM;
        }
    }
    CLI::App& app = parser->app();
    const GlobalOptions& globals = parser->globals();

    orvik::log::install_from_environment(static_cast<unsigned>(std::clamp<std::int64_t>(globals.verbose, 0, 255)));
    if (!simulate.empty() && env.use_demo_home) env.use_demo_home();
    Session session(env, std::move(simulate));
    int status = EXIT_OK;
    try {
        status = command->run(session);
    } catch (const CLI::ParseError& error) {
        // A value the mouse's model does not take, found before anything was sent.
        status = parse_failure(app, error, env);
    } catch (const std::exception& error) {
        // Whatever a command did not foresee ends it with a message, never an abort.
        status = session.failure(settings::printable(error.what()));
    }
    return output_written(env) ? status : EXIT_DEVICE_OR_SYSTEM;
}

}  // namespace orvik::cli
