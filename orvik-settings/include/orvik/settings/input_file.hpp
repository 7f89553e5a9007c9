#pragma once
// Reading a settings file with a bound: a settings file is under 2 KiB, so anything past 1 MiB
// (`/dev/zero`, a log file by mistake) is refused before it costs memory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

namespace orvik::settings {

inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = std::size_t{1} << 20;

// The whole text of the file. Errors are messages naming it: "FILE is a directory, not a settings
// file", "FILE is too large for a settings file", "cannot read FILE: <reason>".
std::expected<std::string, std::string> read_settings_text(const std::filesystem::path& path);

// The same for a stream, named `shown` in messages (e.g. "standard input").
std::expected<std::string, std::string> read_settings_text(std::istream& in, std::string_view shown);

}  // namespace orvik::settings
