// Change announcements: a file per announcement, created and removed at once, seen through inotify.
#include "orvik/hid/changes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvik::hid {
namespace fs = std::filesystem;

namespace {

// Creates the folder and any missing parents; an existing folder is not an error. lstat then
// inspects the path itself, so a symbolic link in its place is refused as not a folder. The folder
// has to belong to the effective user, and if any group or other permission bit is set, the mode
// is reset to 0700.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    return {};
}

// One parsed announcement name: the model that changed and the process id that created the file.
struct Announcement {
    VidPid model;
    long pid = 0;
};

// "1532-0088.<pid>"; anything else in the folder is not an announcement.
std::optional<Announcement> parse_name(std::string_view name) {
    // Needs a 9-character model part, a dot at index 9 and at least one character after it;
    // shorter names are refused before either substr runs.
    if (name.size() < 11 || name[9] != '.') return std::nullopt;
    const auto model = parse_model_file_name(name.substr(0, 9));
    long pid = 0;
    const std::string_view digits = name.substr(10);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The process id has to parse as a long and consume every remaining character, so trailing
    // text or a value too large for long rejects the name, as does a model part that
    // parse_model_file_name refuses.
    if (!model || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
    return Announcement{*model, pid};
}

}  // namespace

std::expected<fs::path, std::string> changes_folder() {
    fs::path folder;
    // XDG_RUNTIME_DIR is used only when it is set to an absolute path. Otherwise the folder sits
    // under /tmp and is keyed by the effective uid, e.g. uid 1000 gives /tmp/orvik-changes-1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        folder = fs::path(runtime) / "orvik" / "changes";
    else
        folder = fs::path(fmt::format("/tmp/orvik-changes-{}", ::geteuid()));
    // Both choices pass through the same ownership and permission checks before the path is
    // returned.
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
    return folder;
}

std::expected<void, std::string> announce_change(VidPid model) {
    auto folder = changes_folder();
    if (!folder) return std::unexpected(folder.error());
    return announce_change(*folder, model);
}

std::expected<void, std::string> announce_change(const fs::path& folder, VidPid model) {
    // The name is the model file name, a dot and this process id, so listeners can parse out both
    // and skip their own announcements.
    const fs::path file = folder / fmt::format("{}.{}", model_file_name(model), ::getpid());
    // Its creation is the announcement; one left behind by a process that died in between would
    // hide the next, so it goes first.
    for (int tries = 0; tries < 2; ++tries) {
        // O_EXCL makes the call fail with EEXIST on a leftover file, and O_NOFOLLOW refuses a
        // symbolic link at that name. On success the file is closed and removed at once, because
        // listeners react only to its creation.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(file.c_str());
            return {};
        }
        // Only EEXIST is retried, after the leftover is removed; any other error, or a second
        // EEXIST, ends the loop and is reported with errno.
        if (errno != EEXIST) break;
        ::unlink(file.c_str());
    }
    return std::unexpected(fmt::format("cannot announce a change in {}: {}", folder.string(), std::strerror(errno)));
}

std::expected<std::unique_ptr<ChangeListener>, std::string> ChangeListener::open(const fs::path& folder,
                                                                                   bool own_too) {
    if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
    // Nonblocking, so take can drain the pending events and return when none remain instead of
    // waiting.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("inotify: {}", std::strerror(errno)));
    // Only creations are watched, and IN_ONLYDIR makes the call fail if the path is not a folder.
    // On failure errno is saved before close, and the descriptor is closed before the error is
    // returned.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("cannot watch {}: {}", folder.string(), std::strerror(error)));
    }
    // The listener takes ownership of fd here and closes it in its destructor.
    return std::unique_ptr<ChangeListener>(new ChangeListener(fd, own_too));
}

std::expected<std::unique_ptr<ChangeListener>, std::string> ChangeListener::open() {
    auto folder = changes_folder();
    if (!folder) return std::unexpected(folder.error());
    return open(*folder);
}

ChangeListener::~ChangeListener() { ::close(fd_); }

ChangeBatch ChangeListener::take() {
    ChangeBatch batch;
    const long own = ::getpid();
    // Aligned for inotify_event so the records can be read in place from the buffer.
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    for (;;) {
        // Keeps reading until the nonblocking descriptor has nothing left. An interrupted read is
        // retried, while any other error or a zero-length read ends the loop with whatever was
        // collected.
        const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Each record is the fixed header plus len bytes of name, so the offset advances past
            // both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // A queue overflow only sets the lost flag, so the caller knows some announcements
            // were dropped.
            if ((event->mask & IN_Q_OVERFLOW) != 0) batch.lost = true;
            if (event->len == 0) continue;
            const auto announced = parse_name(event->name);
            if (!announced || (!own_too_ && announced->pid == own)) continue;
            // Each model appears once per batch, in first-seen order, however many times it was
            // announced.
            if (std::ranges::find(batch.models, announced->model) == batch.models.end())
                batch.models.push_back(announced->model);
        }
    }
    return batch;
}

}  // namespace orvik::hid
