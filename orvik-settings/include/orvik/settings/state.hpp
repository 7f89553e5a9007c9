#pragma once
// What the agent leaves for `orvik agent status`: the time and the log line of its last restore,
// in $XDG_STATE_HOME/orvik/agent-last-restore (~/.local/state when the variable is unset).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::settings {

// The user's orvik state folder: $XDG_STATE_HOME/orvik when the variable is an absolute path,
// else ~/.local/state/orvik.
std::expected<std::filesystem::path, std::string> state_folder();

struct LastRestore {
    std::chrono::system_clock::time_point at;
    std::string line;  // the log line the agent wrote for it
};

// Replaces the note (written beside it, then renamed), making the folder as needed.
std::expected<void, std::string> note_last_restore(const std::filesystem::path& folder, const LastRestore& restore);

// The note, or none when there is none or it cannot be read.
std::optional<LastRestore> read_last_restore(const std::filesystem::path& folder);

}  // namespace orvik::settings
