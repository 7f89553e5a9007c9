/*
 * Checks the command-line parser and the later device check against expected outcomes. `parse`
 * builds a real argv with a program path in front and hands it to `parse_command_line`. That
 * yields either a `Cli` to run with or an `ExitRequest` carrying status and stdout/stderr text.
 * `parsed` and `exited` each expect one of the two and record a failure otherwise. The raw
 * `--device` string is checked only afterwards, by `check_device_request`, which turns a `Cli`
 * into a `LaunchRequest` or an `ExitRequest`.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "build_info.hpp"
#include "cli.hpp"

namespace orvik::gui {
namespace {

// The path goes first because the parser names the usage line after argv[0]'s file name, so the
// help checks look for "Usage: orvik-gui". The `const char*` pointers point into `args`, which
// outlives the call.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/local/bin/orvik-gui");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// On an unexpected exit this records a failure and returns a default `Cli`, so the test goes on
// and its later checks compare against default values.
Cli parsed(std::vector<std::string> args) {
    auto outcome = parse(std::move(args));
    if (auto* exit = std::get_if<ExitRequest>(&outcome)) {
        ADD_FAILURE() << "parser ended the process: " << exit->err;
        return {};
    }
    return std::get<Cli>(outcome);
}

// The mirror of `parsed`: a `Cli` outcome is a failure, and a default `ExitRequest` comes back in
// its place.
ExitRequest exited(std::vector<std::string> args) {
    auto outcome = parse(std::move(args));
    if (std::holds_alternative<Cli>(outcome)) {
        ADD_FAILURE() << "parser did not end the process";
        return {};
    }
    return std::get<ExitRequest>(outcome);
}

TEST(CommandLine, CountsVerbosityAndKeepsTheRawDevice) {
    struct Case {
        std::vector<std::string> args;
        unsigned verbose;
        std::optional<std::string> device;
    };
    // Bundled (-vv), repeated and long forms all add to one count. The device text is kept as
    // given, even "nonsense", because it is validated only later.
    const Case cases[] = {
        {{}, 0, std::nullopt},
        {{"-v"}, 1, std::nullopt},
        {{"-vv"}, 2, std::nullopt},
        {{"-v", "-v"}, 2, std::nullopt},
        {{"--verbose", "-v", "--verbose"}, 3, std::nullopt},
        {{"-vvvvv"}, 5, std::nullopt},
        {{"--device", "1532:00a3"}, 0, "1532:00a3"},
        {{"-d", "nonsense", "-vv"}, 2, "nonsense"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Cli cli = parsed(c.args);
        EXPECT_EQ(cli.verbose, c.verbose);
        EXPECT_EQ(cli.device, c.device);
        EXPECT_FALSE(cli.simulate);
    }
}

TEST(CommandLine, VerbosityCountSaturatesInsteadOfWrapping) {
    // 256 × -v must not wrap the 8-bit count back to 0 ("warn").
    Cli cli = parsed({"-" + std::string(300, 'v')});
    EXPECT_EQ(cli.verbose, 255);
}

TEST(CommandLine, HelpAndVersionGoToStdoutWithStatusZero) {
    ExitRequest help = exited({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Norvel mouse configurator"), std::string::npos);
    EXPECT_NE(help.out.find("Usage: orvik-gui"), std::string::npos) << "named after argv[0]'s file name";
    EXPECT_NE(help.out.find("Increase log verbosity. -v info, -vv debug, -vvv trace"), std::string::npos);
    EXPECT_NE(help.out.find("Target a specific device as `VID:PID` in hex (e.g. `1532:00a3`)"), std::string::npos);
    EXPECT_NE(help.out.find("VID:PID"), std::string::npos);
    // These strings include their padding spaces, so the column layout of the key list in the help
    // text is part of what is checked.
    for (const char* key : {"Ctrl+1 ... Ctrl+4", "Ctrl+R             Reconnect", "Ctrl+Q             close the window"})
        EXPECT_NE(help.out.find(key), std::string::npos) << key;

    for (const char* flag : {"-V", "--version"}) {
        ExitRequest version = exited({flag});
        EXPECT_EQ(version.status, 0);
        // The version line is matched in full, trailing newline included, and is named after the
        // same argv[0] file name.
        EXPECT_EQ(version.out, "orvik-gui " + std::string(version_text()) + "\n");
        EXPECT_EQ(version.err, "");
    }
}

TEST(CommandLine, UsageErrorsExitWithStatusTwoAndUsageOnStderr) {
    // Each case must exit with status 2 and usage text on stderr. The cases cover an unknown flag,
    // a flag missing its value, a positional argument, a repeated `-d`, and `--simulate` values
    // that are rejected, malformed, end in a comma or list a rejected model.
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},
        {"--device"},
        {"stray-positional"},
        {"-d", "1532:00a3", "-d", "1532:0088"},
        {"--simulate=1532:9999"},  // not a catalogued model
        {"--simulate=046d:c077"},
        {"--simulate=banana"},
        {"--simulate=1532:0088,"},
        {"--simulate=1532:0088,1532:9999"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ExitRequest exit = exited(args);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, "");
        EXPECT_NE(exit.err.find("Usage: orvik-gui"), std::string::npos) << exit.err;
    }
}

TEST(CommandLine, SimulateTakesAnOptionalCataloguedModel) {
    // A bare `--simulate` gives 1532:0088, and the value may follow with `=` or as the next
    // argument.
    EXPECT_EQ(parsed({"--simulate"}).simulate, (hid::VidPid{0x1532, 0x0088}));
    EXPECT_EQ(parsed({"--simulate=1532:00a3", "-v"}).simulate, (hid::VidPid{0x1532, 0x00a3}));
    EXPECT_EQ(parsed({"--simulate", "1532:0020"}).simulate, (hid::VidPid{0x1532, 0x0020}));
    // In a list, the first model becomes `simulate` and the rest go to `simulate_also` in order; a
    // space after a comma is accepted.
    Cli several = parsed({"--simulate=1532:0088,1532:00a3, 1532:0084"});
    EXPECT_EQ(several.simulate, (hid::VidPid{0x1532, 0x0088}));
    EXPECT_EQ(several.simulate_also, (std::vector<hid::VidPid>{{0x1532, 0x00a3}, {0x1532, 0x0084}}));
    EXPECT_TRUE(parsed({"--simulate"}).simulate_also.empty());
    // A `-d` that follows a bare `--simulate` is not taken as its value; both options stay set.
    Cli both = parsed({"--simulate", "-d", "1532:00a3"});
    EXPECT_EQ(both.simulate, DEFAULT_SIMULATED_MODEL);
    EXPECT_EQ(both.device, "1532:00a3");
}

TEST(DeviceRequest, MalformedValueIsRejectedWithTheLibraryMessage) {
    struct Case {
        const char* value;
        const char* err;
    };
    // Examples: "1532" has no colon, so it fails with the first message. "10000" does not fit in
    // 16 bits and "1532:" has an empty PID, so both give the hex message.
    const Case cases[] = {
        {"1532", "invalid --device: invalid argument: expected VID:PID\n"},
        {"10000:0001", "invalid --device: invalid argument: expected hex VID:PID\n"},
        {"1532:", "invalid --device: invalid argument: expected hex VID:PID\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Cli cli = parsed({"-d", c.value});
        // The parser keeps even malformed text, so only `check_device_request` reports the error.
        ASSERT_EQ(cli.device, c.value);
        auto checked = check_device_request(cli);
        ASSERT_TRUE(std::holds_alternative<ExitRequest>(checked));
        EXPECT_EQ(std::get<ExitRequest>(checked).status, 2);
        // Exactly one line: no usage lines after it.
        EXPECT_EQ(std::get<ExitRequest>(checked).err, c.err);
        EXPECT_EQ(std::get<ExitRequest>(checked).out, "");
    }
}

TEST(DeviceRequest, ParsedPairBecomesTheRequest) {
    Cli cli;
    // Surrounding spaces, a 0x prefix and uppercase hex digits are all accepted.
    cli.device = " 0x1532 : 00A3";
    auto checked = check_device_request(cli);
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(checked));
    EXPECT_EQ(std::get<LaunchRequest>(checked).requested, (hid::VidPid{0x1532, 0x00a3}));

    // With no device given, the launch still goes ahead, with an empty `requested`.
    auto none = check_device_request(Cli{});
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(none));
    EXPECT_FALSE(std::get<LaunchRequest>(none).requested);
}

}  // namespace
}  // namespace orvik::gui
