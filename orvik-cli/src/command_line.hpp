#pragma once
// The whole command line of `orvik`: every subcommand and option, built without running anything
// (shell completions and the man page check read it too). A subcommand is added by one
// registration call in command_line.cpp and its own file in commands/.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.hpp"

namespace orvik::cli {

class Parser {
public:
    explicit Parser(std::string program_name);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    CLI::App& app() { return *app_; }
    GlobalOptions& globals() { return globals_; }

    // Adds the subcommand `name` below `parent`; `command` holds its options and runs it.
    CLI::App* add(CLI::App& parent, std::string name, std::string description, std::shared_ptr<Command> command);

    // The command whose subcommand the parser took, or null.
    Command* parsed_command() const;
    // The command run by this subcommand, or null (a group such as `udev`, the root).
    const Command* command_of(const CLI::App& app) const;

private:
    std::unique_ptr<CLI::App> app_;
    GlobalOptions globals_;
    std::vector<std::pair<CLI::App*, std::shared_ptr<Command>>> commands_;
};

// The `orvik` command line with every subcommand registered.
std::unique_ptr<Parser> build_parser(std::string program_name = "orvik");

}  // namespace orvik::cli
