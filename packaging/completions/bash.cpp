// Bash: a function that walks the words before the cursor through the command tree, then offers
// the subcommands, options or values that fit there. Words are taken from the line itself so
// that a VID:PID stays one word whatever COMP_WORDBREAKS holds; the part bash replaces is cut
// from the offers afterwards.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "writers.hpp"

namespace orvik::completions {

namespace {

// `case` arms printing what a value list offers: words, or @dirs / @files for the file system.
std::string value_arm(const std::string& pattern, const Values& values) {
    switch (values.kind) {
    case Values::Kind::Words:
        if (!values.by_model.empty()) {
            // The model named with -d on the line narrows them.
            std::string arms;
            for (const auto& [model, words] : values.by_model)
                arms += fmt::format("            \"{}\") echo \"{}\" ;;\n", model, fmt::join(words, " "));
            return fmt::format("        {}) case \"$device\" in\n{}            *) echo \"{}\" ;;\n            esac ;;\n", pattern,
                               arms, joined_words(values));
        }
        return fmt::format("        {}) echo \"{}\" ;;\n", pattern, joined_words(values));
    case Values::Kind::Directories: return fmt::format("        {}) echo @dirs ;;\n", pattern);
    case Values::Kind::Files: return fmt::format("        {}) echo @files ;;\n", pattern);
    case Values::Kind::Profiles: return fmt::format("        {}) echo @profiles ;;\n", pattern);
    case Values::Kind::None: break;
    }
    return {};
}

}  // namespace

std::string bash_script(const CommandSpec& root) {
    const std::string id = identifier(root.name);
    std::string options_arms;
    std::string subcommand_arms;
    std::string value_arms;
    std::string positional_arms;
    for (const CommandSpec* command : all_commands(root)) {
        std::vector<std::string> names;
        for (const auto& option : command->options) {
            for (const auto& name : option.names) {
                names.push_back(name);
                value_arms += value_arm(fmt::format("\"{} {}\"", command->path, name), option.values);
            }
        }
        options_arms += fmt::format("        \"{}\") echo \"{}\" ;;\n", command->path, fmt::join(names, " "));
        std::vector<std::string> subs;
        for (const auto& sub : command->subcommands) subs.push_back(sub.name);
        if (!subs.empty())
            subcommand_arms += fmt::format("        \"{}\") echo \"{}\" ;;\n", command->path, fmt::join(subs, " "));
        for (std::size_t i = 0; i < command->positionals.size(); ++i) {
            const auto& positional = command->positionals[i];
            // A repeating argument takes every position from its own on.
            std::string pattern = positional.repeats ? fmt::format("\"{} \"{}|\"{} \"[{}-9]*", command->path, i,
                                                                   command->path, i + 1)
                                                     : fmt::format("\"{} {}\"", command->path, i);
            positional_arms += value_arm(pattern, positional.values);
        }
    }

    return fmt::format(R"SH(# bash completion for {name}                                 -*- shell-script -*-
# Generated from the program's command line when it is built; do not edit.

# The stored profiles' names, of the model named with -d if any, of the demo with --simulate.
__{id}_profiles() {{
    {name} ${{simulate:+"$simulate"}} ${{device:+--device="$device"}} profile list --names 2>/dev/null
}}

# What the value of an option takes: words, @dirs, @files or @profiles.
__{id}_option_values() {{
    case "$1 $2" in
{value_arms}    esac
}}

# What the positional argument at an index takes.
__{id}_positional_values() {{
    case "$1 $2" in
{positional_arms}    esac
}}

__{id}_options() {{
    case "$1" in
{options_arms}    esac
}}

__{id}_subcommands() {{
    case "$1" in
{subcommand_arms}    esac
}}

_{id}() {{
    local line=${{COMP_LINE:0:COMP_POINT}}
    local -a words
    read -ra words <<< "$line"
    local cur=""
    if [[ $line != *[[:space:]] && ${{#words[@]}} -gt 0 ]]; then
        cur=${{words[-1]}}
        unset 'words[-1]'
    fi

    local command={name} expect="" index=0 device="" simulate="" word i
    for ((i = 1; i < ${{#words[@]}}; i++)); do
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

    # Words to offer, and what the value there takes (words, @dirs or @files).
    local offers="" values="" prefix=""
    if [[ -n $expect ]]; then
        values=$(__{id}_option_values "$command" "$expect")
    elif [[ $cur == --*=* ]]; then
        prefix="${{cur%%=*}}="
        values=$(__{id}_option_values "$command" "${{cur%%=*}}")
    elif [[ $cur == -* ]]; then
        offers=$(__{id}_options "$command")
    else
        offers=$(__{id}_subcommands "$command")
        values=$(__{id}_positional_values "$command" "$index")
    fi

    COMPREPLY=()
    case "$values" in
    @dirs) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "${{cur#"$prefix"}}") ;;
    @files) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "${{cur#"$prefix"}}") ;;
    @profiles)
        # One name a line; a name may hold spaces, offered quoted as the shell reads it back.
        local name
        while IFS= read -r name; do
            [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
        done < <(__{id}_profiles) ;;
    *) offers+=" $values" ;;
    esac
    local offer
    for offer in $offers; do
        [[ $prefix$offer == "$cur"* ]] && COMPREPLY+=("$prefix$offer")
    done

    # Bash replaces only what follows the last word-breaking '=' or ':' of the word.
    local breaks=${{COMP_WORDBREAKS//[^=:]/}}
    if [[ -n $breaks && $cur == *[$breaks]* ]]; then
        local cut=${{cur%"${{cur##*[$breaks]}}"}}
        COMPREPLY=("${{COMPREPLY[@]#"$cut"}}")
    fi
}}
complete -F _{id} {name}
)SH",
                       fmt::arg("name", root.name), fmt::arg("id", id), fmt::arg("value_arms", value_arms),
                       fmt::arg("positional_arms", positional_arms), fmt::arg("options_arms", options_arms),
                       fmt::arg("subcommand_arms", subcommand_arms), fmt::arg("walk", sh_walk_cases(root, "        ")));
}

}  // namespace orvik::completions
