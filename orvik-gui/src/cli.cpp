/*
 * Builds the CLI11 parser and turns the process arguments into a Cli value or an ExitRequest
 * carrying the status and the texts to print. build_parser binds every option to an OptionTexts,
 * and the --simulate list is checked during parsing by simulated_models, so parse_command_line can
 * run it again and take its models without a second check. --device stays raw text until
 * check_device_request parses it into a LaunchRequest, which also carries the simulated models.
 */
#include "cli.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ranges>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "build_info.hpp"
#include "orvik/hid/catalog.hpp"

namespace orvik::gui {

namespace {

constexpr std::string_view PROGRAM_NAME = "orvik-gui";

std::string program_name(int argc, const char* const* argv) {
    // With argc 0, a null argv[0] or an empty one, usage and help show the fixed name.
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return std::string(PROGRAM_NAME);
    std::string name = std::filesystem::path(argv[0]).filename().string();
    // A path ending in a separator has an empty filename, which also falls back.
    return name.empty() ? std::string(PROGRAM_NAME) : name;
}

// The models for --simulate, separated by commas: empty (no value given) is the default demo mouse.
std::variant<std::vector<orvik::hid::VidPid>, std::string> simulated_models(const std::string& text) {
    if (text.empty()) return std::vector{DEFAULT_SIMULATED_MODEL};
    std::vector<orvik::hid::VidPid> models;
    for (const auto part : std::views::split(text, ',')) {
        const std::string item(part.begin(), part.end());
        auto parsed = orvik::hid::parse_vid_pid(item);
        // The first bad item ends the check with its message; in "1532:0088,zz" it is the second,
        // and an item that parses but is not in the catalog is refused too.
        if (!parsed) return parsed.error().message();
        if (orvik::hid::find_model(parsed->vendor_id, parsed->product_id) == nullptr)
            return fmt::format("{} is not a supported model", orvik::hid::to_string(*parsed));
        models.push_back(*parsed);
    }
    return models;
}

// The window's keys, shown after the options.
constexpr const char* KEYS_HELP =
    "Keys in the window:\n"
    "  Arrows             move the focus frame between controls (Ctrl+Tab: header or page)\n"
    "  Tab                the next slider, ready to type a value\n"
    "  Enter, Space       press the focused control\n"
    "  Ctrl+1 ... Ctrl+4  select the Overview, Performance, Lighting and Power pages\n"
    "  Ctrl+R             Reconnect\n"
    "  Ctrl+Q             close the window\n"
    "\n"
    "--simulate takes several models separated by commas, one virtual mouse each\n"
    "(e.g. --simulate=1532:0088,1532:00a3): the window then shows its device selector.\n";

std::string usage_line(const CLI::App& app) {
    // The formatter's own usage line is used when it is a CLI::Formatter; otherwise a plain one is
    // built.
    if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter()))
        return formatter->make_usage(&app, app.get_name());
    return fmt::format("Usage: {} [OPTIONS]\n", app.get_name());
}

std::string usage_hint(const CLI::App& app) {
    return usage_line(app) + "Run with --help for more information.\n";
}

}  // namespace

std::unique_ptr<CLI::App> build_parser(std::string program_name, OptionTexts& texts) {
    auto parser = std::make_unique<CLI::App>("Norvel mouse configurator", std::move(program_name));
    CLI::App& app = *parser;
    app.footer(KEYS_HELP);
    app.set_version_flag("-V,--version", fmt::format("{} {}", PROGRAM_NAME, version_text()));
    // Every parse failure prints its error, then the usage line and the hint about --help.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return fmt::format("error: {}\n{}", error.what(), usage_hint(*failed));
    });

    app.add_flag("-v,--verbose", texts.verbose, "Increase log verbosity. -v info, -vv debug, -vvv trace");
    app.add_option("-d,--device", texts.device, "Target a specific device as `VID:PID` in hex (e.g. `1532:00a3`)")
        ->option_text("VID:PID");
    app.add_option("--simulate", texts.simulate,
                   "Run on a simulated HID bus with one virtual mouse of this model (default 1532:0088)")
        ->expected(0, 1)
        ->option_text("[=VID:PID]")
        ->check(CLI::Validator(
            [](std::string& text) {
                // CLI11 takes an empty string as acceptance and any other text as the failure
                // message; with no value given the text is empty and means the default model.
                auto models = simulated_models(text);
                auto* message = std::get_if<std::string>(&models);
                return message ? *message : std::string();
            },
            "VID:PID"));
    return parser;
}

ParseOutcome parse_command_line(int argc, const char* const* argv) {
    OptionTexts texts;
    std::unique_ptr<CLI::App> parser = build_parser(program_name(argc, argv), texts);
    CLI::App& app = *parser;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // exit writes help and version text to out with status 0; any other status becomes 2.
        int status = app.exit(error, out, err);
        return ExitRequest{status == 0 ? 0 : 2, out.str(), err.str()};
    }

    Cli cli;
    // The flag count is saturated, so 300 occurrences of -v give 255.
    cli.verbose = static_cast<std::uint8_t>(std::clamp<std::int64_t>(texts.verbose, 0, 255));
    cli.device = std::move(texts.device);
    if (app.get_option("--simulate")->count() > 0) {
        // The validator already accepted this same text, so the vector is present and holds at
        // least one model: "1532:0088,1532:00a3" gives 1532:0088 as simulate and 1532:00a3 in
        // simulate_also.
        auto models = std::get<std::vector<orvik::hid::VidPid>>(simulated_models(texts.simulate));
        cli.simulate = models.front();
        cli.simulate_also.assign(models.begin() + 1, models.end());
    }
    return cli;
}

std::variant<LaunchRequest, ExitRequest> check_device_request(const Cli& cli) {
    LaunchRequest launch;
    launch.simulate = cli.simulate;
    launch.simulate_also = cli.simulate_also;
    if (cli.device) {
        auto parsed = orvik::hid::parse_vid_pid(*cli.device);
        // One line, the library's message after the option's name; no usage lines after it.
        if (!parsed) return ExitRequest{2, {}, fmt::format("invalid --device: {}\n", parsed.error().message())};
        launch.requested = *parsed;
    }
    return launch;
}

}  // namespace orvik::gui
