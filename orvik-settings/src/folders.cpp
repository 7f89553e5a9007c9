#include "folders.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/stat.h>

namespace orvik::settings::detail {

std::expected<void, std::string> make_folders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), mode) == 0 || errno == EEXIST) continue;
        return std::unexpected(fmt::format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
    if (!std::filesystem::is_directory(folder)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    return {};
}

FolderLock::FolderLock(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvik::settings::detail
