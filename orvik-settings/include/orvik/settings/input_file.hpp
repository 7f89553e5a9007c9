#pragma once
// Reading a settings file with a bound: a settings file is under 2 KiB, so anything past 1 MiB
// (a log file by mistake) is refused before it costs memory. Every reader of settings files (a
// load, the remembered store, the window) goes through here, so all refuse the same things with
// the same words.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::settings {

inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = std::size_t{1} << 20;

// The whole text of the file. Links are followed; what is not a regular file in the end (a FIFO, a
// device, a socket) is refused without waiting on it. Errors are messages naming the file:
// "FILE is a directory, not a settings file", "FILE is not a regular file",
// "FILE is too large for a settings file", "cannot read FILE: <reason>".
std::expected<std::string, std::string> read_settings_text(const std::filesystem::path& path);

// The same, and none when no file has that name.
std::expected<std::optional<std::string>, std::string> read_settings_text_if_present(const std::filesystem::path& path);

// The same for a stream, named `shown` in messages (e.g. "standard input").
std::expected<std::string, std::string> read_settings_text(std::istream& in, std::string_view shown);

}  // namespace orvik::settings
