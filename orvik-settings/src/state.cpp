#include "orvik/settings/state.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

namespace orvik::settings {

namespace {

constexpr const char* NOTE_FILE = "agent-last-restore";

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::expected<std::filesystem::path, std::string> state_folder() {
    if (auto state = absolute_variable("XDG_STATE_HOME")) return *state / "orvik";
    std::optional<std::filesystem::path> home = absolute_variable("HOME");
    if (!home)
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
            home = entry->pw_dir;
    if (!home) return std::unexpected(std::string("cannot tell the home folder: HOME is not set"));
    return *home / ".local" / "state" / "orvik";
}

std::expected<void, std::string> note_last_restore(const std::filesystem::path& folder, const LastRestore& restore) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot make {}: {}", folder.string(), ec.message()));
    const std::filesystem::path note = folder / NOTE_FILE;
    const std::filesystem::path temporary = folder / fmt::format(".{}.{}", NOTE_FILE, ::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(restore.at.time_since_epoch()).count();
        out << seconds << '\t' << restore.line << '\n';
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return std::unexpected(fmt::format("cannot write {}", temporary.string()));
        }
    }
    std::filesystem::rename(temporary, note, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return std::unexpected(fmt::format("cannot write {}: {}", note.string(), ec.message()));
    }
    return {};
}

std::optional<LastRestore> read_last_restore(const std::filesystem::path& folder) {
    std::ifstream in(folder / NOTE_FILE);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const std::size_t tab = text.find('\t');
    if (tab == std::string::npos) return std::nullopt;
    long long seconds = 0;
    std::istringstream number(text.substr(0, tab));
    if (!(number >> seconds) || !number.eof()) return std::nullopt;
    return LastRestore{std::chrono::system_clock::time_point(std::chrono::seconds(seconds)), text.substr(tab + 1)};
}

}  // namespace orvik::settings
