#include "orvik/settings/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::settings {

namespace {

namespace fs = std::filesystem;

std::string failure(const fs::path& path, std::string_view what, int error) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(error));
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The kernel's protected_symlinks rule: in a sticky folder that everybody may write, a link is
// followed only when it belongs to the caller or to the folder's owner.
bool may_follow(const struct stat& link, const fs::path& folder) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == dir.st_uid;
}

// The file the path names, its links followed one by one where the kernel would follow them.
std::expected<fs::path, std::string> resolve(const fs::path& path) {
    constexpr int MAX_LINKS = 40;  // the kernel's own limit
    fs::path current = path;
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            return std::unexpected(failure(path, "write", errno));
        }
        if (!S_ISLNK(st.st_mode)) return current;
        const fs::path folder = folder_of(current);
        if (!may_follow(st, folder))
            return std::unexpected(
                fmt::format("{} is a symbolic link owned by another user; not following it", path.string()));
        std::error_code ec;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return std::unexpected(fmt::format("cannot follow {}: {}", path.string(), ec.message()));
        current = next.is_absolute() ? next : folder / next;
    }
    return std::unexpected(failure(path, "follow", ELOOP));
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content) {
    auto resolved = resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& target = *resolved;

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
    const mode_t mode = exists ? (existing.st_mode & 07777) : new_file_mode();

    const fs::path folder = folder_of(target);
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
    // A replaced file keeps its owner and group; the mode follows, as a change of owner clears
    // the set-id bits.
    if (exists) {
        struct stat made {};
        if (::fstat(fd, &made) != 0) return give_up("write");
        if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            return give_up("keep the owner and group of");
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
