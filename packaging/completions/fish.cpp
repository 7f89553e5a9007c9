// Fish: a helper function walks the words before the cursor through the command tree and prints
// "COMMAND|INDEX"; every completion is conditioned on it.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "writers.hpp"

namespace orvik::completions {

namespace {

// Builds a one-line fish single-quoted string: quotes and backslashes get a backslash, and
// newlines become spaces, so it's gives 'it\'s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out + "'";
}

// Functions that print the words of a value with their descriptions, or those of the model named
// with -d on the line; one per distinct list.
class ValueFunctions {
public:
    explicit ValueFunctions(std::string id) : id_(std::move(id)) {}

    // The function's name, defined on first use.
    std::string name_for(const Values& values) {
        std::string body;
        if (!values.by_model.empty()) {
            // Switches on what __id_device prints. Each model prints its words, and '*' falls back
            // to the default words; descriptions are not printed in this branch.
            body += "    switch (__" + id_ + "_device)\n";
            for (const auto& [model, words] : values.by_model)
                body += fmt::format("        case {}\n            printf '%s\\n' {}\n", quoted(model), quoted_words(words));
            body += fmt::format("        case '*'\n            printf '%s\\n' {}\n    end\n", quoted_words(values.words));
        } else {
            // `descriptions` is indexed in step with `words`; value_arguments takes this path only
            // when both have the same size.
            for (std::size_t i = 0; i < values.words.size(); ++i)
                body += fmt::format("    printf '%s\\t%s\\n' {} {}\n", quoted(values.words[i]), quoted(values.descriptions[i]));
        }
        for (std::size_t i = 0; i < bodies_.size(); ++i)
            if (bodies_[i] == body) return function_name(i);
        bodies_.push_back(body);
        return function_name(bodies_.size() - 1);
    }

    const std::string& id() const { return id_; }

    // All name_for calls must come before this; fish_script calls it only once every line has been
    // built.
    std::string definitions() const {
        std::string out;
        for (std::size_t i = 0; i < bodies_.size(); ++i)
            out += fmt::format("function {}\n{}end\n\n", function_name(i), bodies_[i]);
        return out;
    }

private:
    std::string function_name(std::size_t i) const { return fmt::format("__{}_values_{}", id_, i + 1); }
    static std::string quoted_words(const std::vector<std::string>& words) {
        std::string out;
        for (const auto& word : words) out += (out.empty() ? "" : " ") + quoted(word);
        return out;
    }

    std::string id_;
    std::vector<std::string> bodies_;
};

// The -a/-F/-r part of a `complete` line for what a value takes.
std::string value_arguments(const Values& values, ValueFunctions& functions) {
    switch (values.kind) {
    case Values::Kind::Words:
        // A function is needed when words depend on the model or carry a description each;
        // otherwise the words are given inline.
        if (!values.by_model.empty() || (!values.words.empty() && values.descriptions.size() == values.words.size()))
            return fmt::format(" -f -a {}", quoted("(" + functions.name_for(values) + ")"));
        return fmt::format(" -f -a {}", quoted(joined_words(values)));
    case Values::Kind::Directories: return " -f -a '(__fish_complete_directories)'";
    case Values::Kind::Files: return " -F";
    case Values::Kind::Profiles: return fmt::format(" -f -a {}", quoted("(__" + functions.id() + "_profiles)"));
    case Values::Kind::None: break;
    }
    // For a value of kind None, `-f` alone keeps fish from offering files.
    return " -f";
}

}  // namespace

std::string fish_script(const CommandSpec& root) {
    const std::string id = identifier(root.name);
    ValueFunctions functions(id);
    std::string walk;
    std::string lines;
    for (const CommandSpec* command : all_commands(root)) {
        // Pattern "path|*" holds at any positional index within this command.
        const std::string in_command = fmt::format("string match -q {} (__{}_state)", quoted(command->path + "|*"), id);
        for (const auto& sub : command->subcommands) {
            // Reaching a subcommand switches the walked command and restarts its argument count.
            walk += fmt::format("            case {}\n                set command {}\n                set index 0\n"
                                "                continue\n",
                                quoted(command->path + " " + sub.name), quoted(sub.path));
            // Subcommands are offered only at index 0, before any positional argument of this
            // command.
            lines += fmt::format("complete -c {} -f -n {} -a {} -d {}\n", root.name,
                                 quoted(fmt::format("test (__{}_state) = {}", id, quoted(command->path + "|0"))),
                                 quoted(sub.name), quoted(sub.description));
        }
        for (const auto& option : command->options) {
            std::string names;
            for (const auto& name : option.names) {
                if (name.starts_with("--")) names += " -l " + name.substr(2);
                else names += " -s " + name.substr(1);
                // Only options with a required value make the walk skip the next word. Optional
                // values appear only as --name=VALUE, which the walk already skips through its
                // '*=*' match.
                if (option.argument == OptionSpec::Argument::Required)
                    walk += fmt::format("            case {}\n                set expect 1\n                continue\n",
                                        quoted(command->path + " " + name));
            }
            std::string argument = option.argument == OptionSpec::Argument::Required ? " -r" : "";
            // Flags get `-f`, so nothing follows them.
            std::string values = option.argument == OptionSpec::Argument::None ? " -f" : value_arguments(option.values, functions);
            lines += fmt::format("complete -c {} -n {}{}{}{} -d {}\n", root.name, quoted(in_command), names, argument,
                                 values, quoted(option.description));
        }
        for (std::size_t i = 0; i < command->positionals.size(); ++i) {
            const auto& positional = command->positionals[i];
            // Positionals with nothing to offer get no line.
            if (positional.values.kind == Values::Kind::None) continue;
            // For a repeating argument at index i, the regex matches a single digit from i to 9 or
            // any number of two or more digits, so with i=1 it matches indexes 1 and up.
            std::string condition =
                positional.repeats
                    ? fmt::format("string match -qr {} (__{}_state)",
                                  quoted(fmt::format("^{}\\|([{}-9]|[1-9][0-9]+)$", command->path, i)), id)
                    : fmt::format("test (__{}_state) = {}", id, quoted(fmt::format("{}|{}", command->path, i)));
            lines += fmt::format("complete -c {} -n {}{} -d {}\n", root.name, quoted(condition),
                                 value_arguments(positional.values, functions), quoted(positional.description));
        }
    }

    // The helper functions come first, then `complete -c NAME -f` turns off file offers by
    // default, so only the lines below, including those with -F, offer files.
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

# The model named with -d/--device on the line, if any.
function __{id}_device
    set -l words (commandline -opc)
    set -l device ""
    for i in (seq 2 (count $words))
        switch $words[$i]
            case -d --device
                set -l next (math $i + 1)
                test $next -le (count $words); and set device $words[$next]
            case '--device=*'
                set device (string replace -- --device= '' $words[$i])
        end
    end
    echo $device
end

# The stored profiles' names, of the model named with -d if any, of the demo with --simulate.
function __{id}_profiles
    set -l words (commandline -opc)
    set -l options (string match -- '--simulate*' $words[2..-1])
    set -l device (__{id}_device)
    test -n "$device"; and set -a options --device=$device
    {name} $options profile list --names 2>/dev/null
end

{functions}complete -c {name} -f
{lines})SH",
                       fmt::arg("name", root.name), fmt::arg("id", id), fmt::arg("walk", walk),
                       fmt::arg("functions", functions.definitions()), fmt::arg("lines", lines));
}

}  // namespace orvik::completions
