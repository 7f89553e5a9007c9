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

// The user's orvik state folder: user_base_folder(BaseFolder::State)/orvik.
std::expected<std::filesystem::path, std::string> state_folder();

struct LastRestore {
    std::chrono::system_clock::time_point at;
    std::string line;  // the log line the agent wrote for it
};

// Replaces the note with the safe writer (a reader sees the old note or the whole new one), making
// the folder, private to the user, as needed.
std::expected<void, std::string> note_last_restore(const std::filesystem::path& folder, const LastRestore& restore);

// The note, or none when there is none or it cannot be read.
std::optional<LastRestore> read_last_restore(const std::filesystem::path& folder);

}  // namespace orvik::settings
