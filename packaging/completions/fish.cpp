// Fish: a helper function walks the words before the cursor through the command tree and prints
// "COMMAND|INDEX"; every completion is conditioned on it.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "writers.hpp"

namespace orvik::completions {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out + "'";
}

// The -a/-F/-r part of a `complete` line for what a value takes.
std::string value_arguments(const Values& values) {
    switch (values.kind) {
    case Values::Kind::Words: return fmt::format(" -f -a {}", quoted(joined_words(values)));
    case Values::Kind::Directories: return " -f -a '(__fish_complete_directories)'";
    case Values::Kind::Files: return " -F";
    case Values::Kind::None: break;
    }
    return " -f";
}

}  // namespace

std::string fish_script(const CommandSpec& root) {
    const std::string id = identifier(root.name);
    std::string walk;
    std::string lines;
    for (const CommandSpec* command : all_commands(root)) {
        const std::string in_command = fmt::format("string match -q {} (__{}_state)", quoted(command->path + "|*"), id);
        for (const auto& sub : command->subcommands) {
            walk += fmt::format("            case {}\n                set command {}\n                set index 0\n"
                                "                continue\n",
                                quoted(command->path + " " + sub.name), quoted(sub.path));
            lines += fmt::format("complete -c {} -f -n {} -a {} -d {}\n", root.name,
                                 quoted(fmt::format("test (__{}_state) = {}", id, quoted(command->path + "|0"))),
                                 quoted(sub.name), quoted(sub.description));
        }
        for (const auto& option : command->options) {
            std::string names;
            for (const auto& name : option.names) {
                if (name.starts_with("--")) names += " -l " + name.substr(2);
                else names += " -s " + name.substr(1);
                if (option.argument == OptionSpec::Argument::Required)
                    walk += fmt::format("            case {}\n                set expect 1\n                continue\n",
                                        quoted(command->path + " " + name));
            }
            std::string argument = option.argument == OptionSpec::Argument::Required ? " -r" : "";
            std::string values = option.argument == OptionSpec::Argument::None ? " -f" : value_arguments(option.values);
            lines += fmt::format("complete -c {} -n {}{}{}{} -d {}\n", root.name, quoted(in_command), names, argument,
                                 values, quoted(option.description));
        }
        for (std::size_t i = 0; i < command->positionals.size(); ++i) {
            const auto& positional = command->positionals[i];
            if (positional.values.kind == Values::Kind::None) continue;
            std::string condition =
                positional.repeats
                    ? fmt::format("string match -qr {} (__{}_state)",
                                  quoted(fmt::format("^{}\\|([{}-9]|[1-9][0-9]+)$", command->path, i)), id)
                    : fmt::format("test (__{}_state) = {}", id, quoted(fmt::format("{}|{}", command->path, i)));
            lines += fmt::format("complete -c {} -n {}{} -d {}\n", root.name, quoted(condition),
                                 value_arguments(positional.values), quoted(positional.description));
        }
    }

    return fmt::format(R"SH(# fish completion for {name}; generated from the program's command line when it is built; do
# not edit.

# The command the words before the cursor reached, and how many arguments it has: "COMMAND|INDEX".
function __{id}_state
    set -l command {name}
    set -l index 0
    set -l expect 0
    for word in (commandline -opc)[2..-1]
        if test $expect = 1
            set expect 0
            continue
        end
        string match -q -- '*=*' $word; and continue
        switch "$command $word"
{walk}        end
        string match -q -- '-*' $word; or set index (math $index + 1)
    end
    echo "$command|$index"
end

complete -c {name} -f
{lines})SH",
                       fmt::arg("name", root.name), fmt::arg("id", id), fmt::arg("walk", walk),
                       fmt::arg("lines", lines));
}

}  // namespace orvik::completions
