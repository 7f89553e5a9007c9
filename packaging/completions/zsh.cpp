// Zsh: the same walk through the command tree as for bash over $words, then compadd with the
// descriptions of subcommands and options.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "writers.hpp"

namespace orvik::completions {

namespace {

// Text inside zsh single quotes, with ':' escaped for _describe.
std::string described(const std::string& name, const std::string& description) {
    std::string escaped_name;
    for (char c : name) {
        // _describe splits an item at its first unescaped colon, so a colon inside a name must be
        // escaped. A single quote closes the quoting, adds an escaped quote and reopens it.
        if (c == ':') escaped_name += "\\:";
        else if (c == '\'') escaped_name += "'\\''";
        else escaped_name += c;
    }
    std::string escaped_description;
    for (char c : description) {
        if (c == '\'') escaped_description += "'\\''";
        else if (c == '\n') escaped_description += ' ';
        else escaped_description += c;
    }
    return fmt::format("'{}:{}'", escaped_name, escaped_description);
}

std::string value_arm(const std::string& pattern, const Values& values, const std::string& id) {
    switch (values.kind) {
    case Values::Kind::Words:
        // Descriptions are used only when there is exactly one per word. Otherwise the words are
        // offered bare.
        if (values.descriptions.size() == values.words.size() && !values.words.empty()) {
            // Each word with what it is beside it (a model's name beside its VID:PID).
            std::vector<std::string> items;
            for (std::size_t i = 0; i < values.words.size(); ++i)
                items.push_back(described(values.words[i], values.descriptions[i]));
            return fmt::format("        {}) items=({}); _describe -t values value items ;;\n", pattern,
                               fmt::join(items, " "));
        }
        // Words that depend on the model are chosen by $device, the value of -d or --device found
        // during the walk. With no device, or an unknown one, the `*` arm offers every word.
        if (!values.by_model.empty()) {
            std::string arms;
            for (const auto& [model, words] : values.by_model)
                arms += fmt::format("            \"{}\") compadd -- {} ;;\n", model, fmt::join(words, " "));
            return fmt::format("        {}) case \"$device\" in\n{}            *) compadd -- {} ;;\n            esac ;;\n",
                               pattern, arms, joined_words(values));
        }
        return fmt::format("        {}) compadd -- {} ;;\n", pattern, joined_words(values));
    case Values::Kind::Directories: return fmt::format("        {}) _directories ;;\n", pattern);
    case Values::Kind::Files: return fmt::format("        {}) _files ;;\n", pattern);
    case Values::Kind::Profiles:
        // Profile names come from the generated __ID_profiles function at completion time. (f)
        // splits its output into one name per line, and the doubled braces are fmt escapes for
        // literal braces.
        return fmt::format("        {}) local -a names; names=(${{(f)\"$(__{}_profiles)\"}}); compadd -- $names ;;\n", pattern, id);
    // Kind None yields no arm, so nothing is offered for that value.
    case Values::Kind::None: break;
    }
    return {};
}

}  // namespace

std::string zsh_script(const CommandSpec& root) {
    // `id` names the shell functions, while root.name stays the command that is run and the
    // #compdef target.
    const std::string id = identifier(root.name);
    std::string value_arms;
    std::string positional_arms;
    std::string described_arms;
    for (const CommandSpec* command : all_commands(root)) {
        std::vector<std::string> options;
        for (const auto& option : command->options) {
            for (const auto& name : option.names) {
                options.push_back(described(name, option.description));
                // The arm keyed "path name" serves two cases: a value typed as the next word,
                // through $expect, and a value after --opt=, through compset.
                value_arms += value_arm(fmt::format("\"{} {}\"", command->path, name), option.values, id);
            }
        }
        std::vector<std::string> subs;
        for (const auto& sub : command->subcommands) subs.push_back(described(sub.name, sub.description));
        // The "path -" arm lists options when the current word starts with '-'. The "path " arm
        // lists subcommands, and it is only written when there are some, so items stays empty and
        // _describe is skipped for leaf commands.
        described_arms += fmt::format("        \"{} -\") items=({}) ;;\n", command->path, fmt::join(options, " "));
        if (!subs.empty())
            described_arms += fmt::format("        \"{} \") items=({}) ;;\n", command->path, fmt::join(subs, " "));
        for (std::size_t i = 0; i < command->positionals.size(); ++i) {
            const auto& positional = command->positionals[i];
            // A repeating positional also matches every later index through zsh's <n-> numeric
            // glob. For example, i=1 matches "path 1", "path 2" and so on. `index` counts
            // non-option words since the last subcommand.
            std::string pattern = positional.repeats
                                      ? fmt::format("\"{} \"({}|<{}->)", command->path, i, i + 1)
                                      : fmt::format("\"{} {}\"", command->path, i);
            positional_arms += value_arm(pattern, positional.values, id);
        }
    }

    // The loop replays the words before the cursor: an expected value is consumed, and device and
    // simulate are remembered for profile listing. Words containing '=' are skipped before the
    // walk, so attached values neither move `command` nor count as positionals.
    return fmt::format(R"SH(#compdef {name}
# zsh completion for {name}; generated from the program's command line when it is built; do not
# edit.

# The stored profiles' names, of the model named with -d if any, of the demo with --simulate.
__{id}_profiles() {{
    {name} ${{simulate:+"$simulate"}} ${{device:+--device="$device"}} profile list --names 2>/dev/null
}}

_{id}() {{
    local command={name} expect="" device="" simulate="" word i
    integer index=0
    for ((i = 2; i < CURRENT; i++)); do
        word=${{words[i]}}
        if [[ -n $expect ]]; then
            [[ $expect == -d || $expect == --device ]] && device=$word
            expect=""
            continue
        fi
        [[ $word == --device=* ]] && device=${{word#--device=}}
        [[ $word == --simulate || $word == --simulate=* ]] && simulate=$word
        [[ $word == *=* ]] && continue
{walk}        [[ $word == -* ]] || ((index++))
    done

    local cur=${{words[CURRENT]}}
    local -a items
    if [[ -n $expect ]]; then
        case "$command $expect" in
{value_arms}        esac
        return
    fi
    if [[ $cur == --*=* ]]; then
        local option=${{cur%%=*}}
        compset -P '*='
        case "$command $option" in
{value_arms}        esac
        return
    fi
    if [[ $cur == -* ]]; then
        case "$command -" in
{described_arms}        esac
        _describe -t options option items
        return
    fi
    case "$command " in
{described_arms}    esac
    (( ${{#items}} )) && _describe -t commands command items
    case "$command $index" in
{positional_arms}    esac
}}

_{id} "$@"
)SH",
                       fmt::arg("name", root.name), fmt::arg("id", id), fmt::arg("value_arms", value_arms),
                       fmt::arg("positional_arms", positional_arms), fmt::arg("described_arms", described_arms),
                       fmt::arg("walk", sh_walk_cases(root, "        ")));
}

}  // namespace orvik::completions
