#pragma once
// A parser's commands and options as plain data, for the shell completion writers.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace orvik::completions {

// What the shell offers after an option or for a positional argument.
struct Values {
    // Profiles: the names `orvik profile list --names` prints when the shell completes.
    enum class Kind { None, Words, Directories, Files, Profiles } kind = Kind::None;
    std::vector<std::string> words;  // for Words
    // What each word is, shown beside it where the shell can (zsh, fish); empty, or one per word.
    std::vector<std::string> descriptions{};
    // Offered instead of `words` when the line names a model with -d/--device ("VID:PID" first).
    std::vector<std::pair<std::string, std::vector<std::string>>> by_model{};
};

struct OptionSpec {
    std::vector<std::string> names;  // "-d", "--device"
    std::string description;
    // Required: the next word or "=VALUE"; Optional: only as "--name=VALUE"; None: a flag.
    enum class Argument { None, Required, Optional } argument = Argument::None;
    Values values;
};

struct PositionalSpec {
    std::string name;
    std::string description;
    bool repeats = false;
    Values values;
};

struct CommandSpec {
    std::string name;
    std::string path;  // "orvik set effect"
    std::string description;
    // Its own options and, where the parser lets them through, those of the commands above it.
    std::vector<OptionSpec> options;
    std::vector<PositionalSpec> positionals;
    std::vector<CommandSpec> subcommands;
};

// Whether a command keeps an option handed down from a command above it (the parser lets it
// through, yet the command may refuse it).
using InheritedFilter = std::function<bool(const CLI::App& command, const CLI::Option& inherited)>;

CommandSpec describe(const CLI::App& app, const InheritedFilter& keep = {});

// Every command of the tree, depth first, the root first.
std::vector<const CommandSpec*> all_commands(const CommandSpec& root);

// The shell's function and variable names for a program: "orvik-gui" gives "orvik_gui".
std::string identifier(const std::string& program);

}  // namespace orvik::completions
