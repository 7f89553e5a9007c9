/*
 * Records and reads the agent's last restore as a one-line note in orvik's folder under the user's
 * state home: whole seconds since the epoch, a tab, then the line of text.
 */
#include "orvik/settings/state.hpp"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "orvik/settings/input_file.hpp"
#include "orvik/settings/output_file.hpp"
#include "orvik/settings/user_folders.hpp"
#include "folders.hpp"

namespace orvik::settings {

namespace {

constexpr const char* NOTE_FILE = "agent-last-restore";

}  // namespace

std::expected<std::filesystem::path, std::string> state_folder() {
    auto state_home = user_base_folder(BaseFolder::State);
    if (!state_home) return std::unexpected(state_home.error());
    return *state_home / "orvik";
}

std::expected<void, std::string> note_last_restore(const std::filesystem::path& folder, const LastRestore& restore) {
    // What the agent did is the user's own business: folders made here are private.
    if (auto made = detail::make_private_folders(folder); !made) return std::unexpected(made.error());
    // Only whole seconds are kept, so a time read back has lost its fraction.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(restore.at.time_since_epoch()).count();
    return write_file_atomically(folder / NOTE_FILE, fmt::format("{}\t{}\n", seconds, restore.line));
}

std::optional<LastRestore> read_last_restore(const std::filesystem::path& folder) {
    auto read = read_settings_text_if_present(folder / NOTE_FILE);
    // A missing note and an unreadable one both give nothing.
    if (!read || !*read) return std::nullopt;
    const std::string& text = **read;
    const std::size_t tab = text.find('\t');
    const std::size_t end = std::min(text.find('\n'), text.size());
    // The tab must come before the first newline. "42\tdone\n" gives 42 seconds after the epoch
    // and the line "done", and anything after that newline is ignored.
    if (tab == std::string::npos || tab > end) return std::nullopt;
    long long seconds = 0;
    std::istringstream number(text.substr(0, tab));
    // The eof test requires the whole field to be used, so "42x" is refused.
    if (!(number >> seconds) || !number.eof()) return std::nullopt;
    return LastRestore{std::chrono::system_clock::time_point(std::chrono::seconds(seconds)),
                       text.substr(tab + 1, end - tab - 1)};
}

}  // namespace orvik::settings
