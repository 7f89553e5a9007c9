#include "orvik/settings/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::settings {

namespace {

std::string failure(const std::filesystem::path& path, std::string_view what, int error) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(error));
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        target = std::filesystem::weakly_canonical(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fmt::format("cannot follow {}: {}", path.string(), ec.message()));

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
    const mode_t mode = exists ? (existing.st_mode & 07777) : new_file_mode();

    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temporary = (folder / fmt::format(".{}.XXXXXX", target.filename().string())).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return std::unexpected(failure(path, "write", errno));

    auto give_up = [&](std::string_view what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(failure(path, what, error));
    };
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up("write");
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return give_up("write");
    if (::fsync(fd) != 0) return give_up("write");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(failure(path, "write", error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(failure(path, "replace", error));
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace orvik::settings
