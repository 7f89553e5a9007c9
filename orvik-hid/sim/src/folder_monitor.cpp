// Plug and unplug of simulated mice announced through inotify on their state folder: the node
// files come and go as hidraw nodes do.
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvik/sim/state_folder.hpp"

namespace orvik::sim {
namespace {

// Node files are named as a model key followed by this suffix; key_model turns the key back into
// ids.
constexpr std::string_view NODE_SUFFIX = ".node";

// Owns the inotify descriptor and closes it once, in the destructor; copying is deleted for that
// reason.
class FolderMonitor final : public hid::HotplugSource {
public:
    FolderMonitor(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
    ~FolderMonitor() override { ::close(fd_); }
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

    int fd() const override { return fd_; }

    // Drains the non-blocking descriptor until read fails with EAGAIN or returns 0; EINTR retries.
    // All events from one read share the same receive time.
    std::vector<hid::HotplugEvent> read_events() override {
        std::vector<hid::HotplugEvent> events;
        // Aligned for inotify_event, since records are read in place from the buffer.
        alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
        for (;;) {
            const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) break;
            const auto now = std::chrono::steady_clock::now();
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // Records vary in size: a header plus `len` name bytes, padded with NULs, so the
                // offset advances by both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // A queue overflow carries no name and becomes an Overflow event with an empty
                // path.
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    events.push_back({.action = hid::HotplugAction::Overflow, .path = {}, .received = now});
                    continue;
                }
                // Events without a name, files without the suffix and keys key_model rejects are
                // skipped.
                if (event->len == 0) continue;
                const std::string_view name(event->name);
                if (!name.ends_with(NODE_SUFFIX)) continue;
                const auto id = key_model(name.substr(0, name.size() - NODE_SUFFIX.size()));
                if (!id) continue;
                hid::HotplugEvent out{.path = (folder_ / std::string(name)).string(), .received = now};
                // The watch mask admits only four kinds: create and moved-to mean Add with the
                // model's ids; delete and moved-from mean Remove, without ids.
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                    out.action = hid::HotplugAction::Add;
                    out.vendor_id = id->vendor_id;
                    out.product_id = id->product_id;
                } else {
                    out.action = hid::HotplugAction::Remove;
                }
                events.push_back(std::move(out));
            }
        }
        return events;
    }

private:
    int fd_;
    std::filesystem::path folder_;
};

}  // namespace

std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure> watch_state_folder(
    const std::filesystem::path& folder) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(hid::BackendFailure{fmt::format("inotify: {}", std::strerror(errno))});
    // IN_ONLYDIR makes the watch fail unless the path is a directory. errno is saved before
    // close() so the message shows the watch error.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(
            hid::BackendFailure{fmt::format("cannot watch {}: {}", folder.string(), std::strerror(error))});
    }
    return std::make_unique<FolderMonitor>(fd, folder);
}

}  // namespace orvik::sim
