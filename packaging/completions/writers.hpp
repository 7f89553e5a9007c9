#pragma once
// The completion script of one program for each shell, from its command tree.

#include <string>

#include "command_tree.hpp"

namespace orvik::completions {

std::string bash_script(const CommandSpec& root);
std::string zsh_script(const CommandSpec& root);
std::string fish_script(const CommandSpec& root);

// The case arms both POSIX-style shells share: in "$command $word", a subcommand name moves
// `command` down and resets `index`; an option that takes the next word sets `expect`.
std::string sh_walk_cases(const CommandSpec& root, const std::string& indent);

// The words of a Values of kind Words, separated by spaces.
std::string joined_words(const Values& values);

}  // namespace orvik::completions
