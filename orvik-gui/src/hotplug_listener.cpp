#include "hotplug_listener.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "orvik/hid/log.hpp"

namespace orvik::gui {

bool HotplugInbox::push(std::vector<orvik::hid::HotplugEvent> events) {
    if (events.empty()) return false;
    std::lock_guard lock(mutex_);
    const bool was_empty = events_.empty();
    events_.insert(events_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    return was_empty;
}

std::vector<orvik::hid::HotplugEvent> HotplugInbox::drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

HotplugListener::HotplugListener(std::unique_ptr<orvik::hid::HotplugSource> source, HotplugInbox& inbox,
                                 std::function<void()> wake)
    : source_(std::move(source)), inbox_(inbox), wake_(std::move(wake)), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
    if (stop_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

HotplugListener::~HotplugListener() {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(stop_fd_);
}

void HotplugListener::run() {
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {source_->fd(), POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::write("orvik_gui::hotplug", log::Level::Warn,
                       std::string("hotplug announcements stopped: ") + std::strerror(errno));
            return;
        }
        if (watched[0].revents != 0) return;
        if (watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            log::write("orvik_gui::hotplug", log::Level::Warn, "hotplug announcements stopped: the source closed");
            return;
        }
        // One wake per batch, and none while the frame has not drained the last one.
        if (inbox_.push(source_->read_events()) && wake_) wake_();
    }
}

}  // namespace orvik::gui
