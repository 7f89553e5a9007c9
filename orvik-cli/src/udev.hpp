#pragma once
// The udev rule that gives the user at the local seat access to Norvel hidraw nodes: its text,
// writing and removing it below a root folder, and running udevadm.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::cli::udev {

inline constexpr std::string_view RULE_FILE_NAME = "70-orvik.rules";
// Where `orvik udev install` puts the rule, below the root ("/" on a real system).
inline constexpr std::string_view RULES_DIR = "etc/udev/rules.d";

// The rule file's content (built from orvik-cli/data/70-orvik.rules).
std::string_view rule_text();

// root / etc/udev/rules.d / 70-orvik.rules
std::filesystem::path rule_path(const std::filesystem::path& root);

// Writes the rule with mode 0644, creating the folders as needed. The content goes to a new
// temporary file in the same folder that is then renamed over the rule, so a reader sees the old
// or the new file, never half of one. The error is a text for the user.
std::expected<void, std::string> write_rule(const std::filesystem::path& root);

// Removes the rule; gives false when there was none.
std::expected<bool, std::string> remove_rule(const std::filesystem::path& root);

// How a program run ended.
struct ProgramOutcome {
    enum class Kind { Exited, NotFound, Failed } kind = Kind::Exited;
    int exit_status = 0;  // Exited
    std::string error;    // NotFound, Failed: what went wrong
};

// Runs argv[0] found on PATH with the given argument vector (no shell), waits for it and gives
// its exit status. The child shares standard output and error.
using ProgramRunner = std::function<ProgramOutcome(const std::vector<std::string>& argv)>;
ProgramOutcome run_program(const std::vector<std::string>& argv);
// The same with the program's standard output and error thrown away: for a program whose exit
// status is the answer and whose own words would only confuse.
ProgramOutcome run_program_quietly(const std::vector<std::string>& argv);

// The two udevadm calls that make the rule act on mice that are already plugged in.
std::vector<std::vector<std::string>> reload_commands();

}  // namespace orvik::cli::udev
