#pragma once
// The user's own folders, found and made by the XDG base directory rules: one place that reads
// $HOME and $XDG_*_HOME, for the remembered settings, the agent's notes and whatever joins them.

#include <expected>
#include <filesystem>
#include <string>

namespace orvik::settings {

enum class BaseFolder {
    Config,  // $XDG_CONFIG_HOME, else ~/.config
    State,   // $XDG_STATE_HOME, else ~/.local/state
};

// The base folder: its variable when that is an absolute path, otherwise its place in the home
// folder ($HOME when it is an absolute path, else the user's password entry).
std::expected<std::filesystem::path, std::string> user_base_folder(BaseFolder base);

// The user's configuration folder: user_base_folder(BaseFolder::Config).
std::expected<std::filesystem::path, std::string> user_config_home();

}  // namespace orvik::settings
