#pragma once
// The user's own folders, found and made by the XDG base directory rules: one place that reads
// $HOME and $XDG_*_HOME, for the remembered settings, the agent's notes and whatever joins them,
// and that sends a demo's to the demo's own place.

#include <expected>
#include <filesystem>
#include <string>

namespace orvik::settings {

enum class BaseFolder {
    Config,  // $XDG_CONFIG_HOME, else ~/.config
    State,   // $XDG_STATE_HOME, else ~/.local/state
};

// The base folder: its variable when that is an absolute path, otherwise its place in the home
// folder ($HOME when it is an absolute path, else the user's password entry). In a process that
// runs the demo, the demo's own folder instead (see use_demo_home).
std::expected<std::filesystem::path, std::string> user_base_folder(BaseFolder base);

// Makes `home` this process's place for everything it stores: from now on the base folders are
// `home`/config and `home`/state, and the user's own are never read or written. For the demo of
// simulated mice, whose settings must never reach a real mouse; set before any store is opened.
void use_demo_home(const std::filesystem::path& home);

// The user's configuration folder: user_base_folder(BaseFolder::Config).
std::expected<std::filesystem::path, std::string> user_config_home();

}  // namespace orvik::settings
