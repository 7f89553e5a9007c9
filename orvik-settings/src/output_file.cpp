#include "orvik/settings/output_file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>

#include "orvik/hid/file_descriptor.hpp"
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::settings {

namespace {

namespace fs = std::filesystem;

std::string failure(const fs::path& path, std::string_view what, int error) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(error));
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The kernel's protected_symlinks rule: in a sticky folder that everybody may write, a link is
// followed only when it belongs to the caller or to the folder's owner.
bool may_follow(const struct stat& link, const struct stat& folder) {
    if (link.st_uid == ::geteuid()) return true;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == folder.st_uid;
}

// The file a path names, as an open folder and a name in it. Everything after the check works on
// this folder descriptor and this name, so a link or folder that appears in the path later is
// never followed.
struct Target {
    FileDescriptor folder;
    std::string name;
    std::optional<struct stat> existing;  // none when no file has the name yet
};

// The folder for writing into: readable when it may be, so that the rename can be flushed to the
// disk with it; otherwise a path descriptor, which serves every *at() call.
FileDescriptor open_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return FileDescriptor(fd);
    return FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Follows the path's links one by one where the kernel would follow them for open().
std::expected<Target, std::string> resolve(const fs::path& path) {
    constexpr int MAX_LINKS = 40;  // the kernel's own limit
    fs::path current = path;
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        const fs::path folder_path = folder_of(current);
        FileDescriptor folder = open_folder(folder_path);
        if (folder.get() < 0) return std::unexpected(failure(path, "write", errno));
        const std::string name = current.filename().string();
        if (name.empty() || name == "." || name == "..")
            return std::unexpected(fmt::format("{} is not a regular file", path.string()));
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return Target{std::move(folder), name, std::nullopt};
            return std::unexpected(failure(path, "write", errno));
        }
        if (!S_ISLNK(st.st_mode)) return Target{std::move(folder), name, st};
        struct stat folder_st {};
        if (::fstat(folder.get(), &folder_st) != 0) return std::unexpected(failure(path, "write", errno));
        if (!may_follow(st, folder_st))
            return std::unexpected(
                fmt::format("{} is a symbolic link owned by another user; not following it", path.string()));
        std::string next(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder.get(), name.c_str(), next.data(), next.size());
        if (length < 0) return std::unexpected(failure(path, "follow", errno));
        next.resize(static_cast<std::size_t>(length));
        current = fs::path(next).is_absolute() ? fs::path(next) : folder_path / next;
    }
    return std::unexpected(failure(path, "follow", ELOOP));
}

// A new file beside the target with a name nobody else uses: ".mouse.json.k3V9qa".
std::expected<std::pair<FileDescriptor, std::string>, int> create_temporary(const Target& target, mode_t mode) {
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = fmt::format(".{}.", target.name);
        for (int i = 0; i < 6; ++i) name += LETTERS[pick(entropy)];
        const int fd = ::openat(target.folder.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{FileDescriptor(fd), std::move(name)};
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content) {
    auto resolved = resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    const Target& target = *resolved;
    if (target.existing && !S_ISREG(target.existing->st_mode))
        return std::unexpected(fmt::format("{} is not a regular file", path.string()));

    // A new file gets the mode the umask (or the folder's default ACL) gives to 0666, by the
    // kernel at creation. A replacement starts private and takes the old file's mode once it has
    // the old file's owner, so no one reads it in between who could not read the old one.
    auto created = create_temporary(target, target.existing ? 0600 : 0666);
    if (!created) return std::unexpected(failure(path, "write", created.error()));
    FileDescriptor file = std::move(created->first);
    const std::string temporary = std::move(created->second);

    auto give_up = [&](std::string_view what) {
        const int error = errno;
        file = FileDescriptor();
        ::unlinkat(target.folder.get(), temporary.c_str(), 0);
        return std::unexpected(failure(path, what, error));
    };
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up("write");
        done += static_cast<std::size_t>(n);
    }
    // A replaced file keeps its owner and group; the mode follows, as a change of owner clears
    // the set-id bits.
    if (target.existing) {
        const struct stat& old = *target.existing;
        struct stat made {};
        if (::fstat(file.get(), &made) != 0) return give_up("write");
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(file.get(), old.st_uid, old.st_gid) != 0)
            return give_up("keep the owner and group of");
        if (::fchmod(file.get(), old.st_mode & 07777) != 0) return give_up("write");
    }
    if (::fsync(file.get()) != 0) return give_up("write");
    if (::close(file.release()) != 0) {
        const int error = errno;
        ::unlinkat(target.folder.get(), temporary.c_str(), 0);
        return std::unexpected(failure(path, "write", error));
    }
    // The rename replaces whatever has the name now, a link that appeared since included, and
    // never follows it.
    if (::renameat(target.folder.get(), temporary.c_str(), target.folder.get(), target.name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(target.folder.get(), temporary.c_str(), 0);
        return std::unexpected(failure(path, "replace", error));
    }
    // The rename itself reaches the disk with the folder (not possible on a folder we may only
    // search, where the file's own data is still safe).
    ::fsync(target.folder.get());
    return {};
}

}  // namespace orvik::settings
