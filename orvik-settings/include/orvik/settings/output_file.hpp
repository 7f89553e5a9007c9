#pragma once
// Writing a whole file so that a failure never leaves half of it behind.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::settings {

// Writes `content` to a new file beside `path`, flushes it to the disk and renames it over `path`:
// readers see the old file or the whole new one. A replaced file keeps its owner, group and
// permissions; a new one gets those of the caller and the umask. A symbolic link is followed, and
// its target replaced, only where the kernel would follow it for open() under protected_symlinks:
// a link of another user in a sticky folder everybody may write is refused ("FILE is a symbolic
// link owned by another user; not following it"). The check and the writing work on the same opened
// folder, so a link that appears after the check is replaced, never followed. The process's umask
// is left as it is, and the temporary file is closed on exec. The error is a message naming the file.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace orvik::settings
