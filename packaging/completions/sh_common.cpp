/*
 * Builds shell source that bash and zsh both splice into their completion scripts: joined_words
 * flattens a word list for compadd or compgen, and sh_walk_cases emits one case statement that
 * replays the typed words over the command tree. Each arm ends in `continue`, so the calling loop
 * skips its own index counting for that word.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "writers.hpp"

namespace orvik::completions {

std::string joined_words(const Values& values) { return fmt::format("{}", fmt::join(values.words, " ")); }

std::string sh_walk_cases(const CommandSpec& root, const std::string& indent) {
    std::string out = indent + "case \"$command $word\" in\n";
    for (const CommandSpec* command : all_commands(root)) {
        for (const auto& sub : command->subcommands)
            out += fmt::format("{}\"{} {}\") command=\"{}\"; index=0; continue ;;\n", indent, command->path, sub.name,
                               sub.path);
        for (const auto& option : command->options) {
            // Only options that require a separate argument set `expect`. Flags and values given
            // as --opt=value need no arm here.
            if (option.argument != OptionSpec::Argument::Required) continue;
            std::vector<std::string> patterns;
            for (const auto& name : option.names) patterns.push_back(fmt::format("\"{} {}\"", command->path, name));
            // All names of one option share an arm, for example "orvik -d"|"orvik --device")
            // expect="$word"; continue ;; so the next word is read as that option's value.
            out += fmt::format("{}{}) expect=\"$word\"; continue ;;\n", indent, fmt::join(patterns, "|"));
        }
    }
    out += indent + "esac\n";
    return out;
}

}  // namespace orvik::completions
