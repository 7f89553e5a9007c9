#pragma once
// Writing a whole file so that a failure never leaves half of it behind.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::settings {

// Writes `content` to a new file beside `path`, flushes it to the disk and renames it over `path`:
// readers see the old file or the whole new one. An existing file keeps its permissions, a new one
// gets those of the umask; a symbolic link is followed and its target replaced. The error is a
// message naming the file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace orvik::settings
