/*
 * Creates folders on the way to written files and locks a folder. make_private_folders makes each
 * missing step of a path with mode 0700, make_folders_below makes a base that way and the rest
 * with default modes, and FolderLock holds an exclusive flock until destroyed.
 */
#include "folders.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/stat.h>

namespace orvik::settings::detail {

std::expected<void, std::string> make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        partial /= part;
        // EEXIST lets existing steps, such as the root, pass with their modes unchanged.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected(fmt::format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
    // EEXIST is also returned for a file, so the final path is checked to be a folder.
    if (!std::filesystem::is_directory(folder)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    return {};
}

std::expected<void, std::string> make_folders_below(const std::filesystem::path& base,
                                                   const std::filesystem::path& folder) {
    if (auto made = make_private_folders(base); !made) return made;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    return {};
}

FolderLock::FolderLock(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.valid())
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {}
}

}  // namespace orvik::settings::detail
