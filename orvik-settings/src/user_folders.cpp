/*
 * Finds the user's configuration and state folders by the XDG base directory rules, or below a
 * demo home when one has been set.
 */
#include "orvik/settings/user_folders.hpp"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

namespace orvik::settings {

namespace fs = std::filesystem;

namespace {

// The home folder: $HOME when it is an absolute path, else the password database's.
std::expected<fs::path, std::string> home_folder() {
    // A relative HOME is ignored, and the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf can return -1 when there is no fixed limit, and 16384 bytes are used in that case.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::unexpected("cannot find the home folder: HOME is not set and the user has no home in the password database");
}

// Set once, before the program reads or stores anything, by a program running the demo.
std::optional<fs::path>& demo_home() {
    // One value, shared by every call for the life of the program.
    static std::optional<fs::path> home;
    return home;
}

}  // namespace

std::expected<fs::path, std::string> user_base_folder(BaseFolder base) {
    // A demo home comes before the environment: it gives <demo>/config or <demo>/state.
    if (const auto& demo = demo_home()) return *demo / (base == BaseFolder::Config ? "config" : "state");
    const char* variable = base == BaseFolder::Config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME";
    // As the XDG rules require, a relative value is ignored and the default under the home folder
    // is used.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
    auto home = home_folder();
    if (!home) return std::unexpected(home.error());
    return base == BaseFolder::Config ? *home / ".config" : *home / ".local" / "state";
}

std::expected<fs::path, std::string> user_config_home() { return user_base_folder(BaseFolder::Config); }

void use_demo_home(const fs::path& home) { demo_home() = home; }

}  // namespace orvik::settings
