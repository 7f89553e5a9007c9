/*
 * Watches for other programs' changes on a thread of its own, which blocks in poll on a stop
 * eventfd and the listener's descriptor and folds each batch into a mutex-guarded ChangeInbox. The
 * wake callback runs only when a push finds the inbox empty, so the frame is woken once per drain.
 * The destructor writes to the eventfd, which ends the loop, and joins before closing it.
 */
#include "change_watch.hpp"

#include <algorithm>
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

bool ChangeInbox::push(const orvik::hid::ChangeBatch& batch) {
    // An empty batch adds nothing and never asks for a wake.
    if (batch.empty()) return false;
    std::lock_guard lock(mutex_);
    const bool was_empty = waiting_.empty();
    for (const orvik::hid::VidPid model : batch.models)
        if (std::ranges::find(waiting_.models, model) == waiting_.models.end()) waiting_.models.push_back(model);
    waiting_.lost = waiting_.lost || batch.lost;
    return was_empty;
}

orvik::hid::ChangeBatch ChangeInbox::drain() {
    std::lock_guard lock(mutex_);
    // Leaves the inbox empty, so the next non-empty push wakes the window again.
    return std::exchange(waiting_, {});
}

ChangeWatch::ChangeWatch(std::unique_ptr<orvik::hid::ChangeListener> listener, ChangeInbox& inbox,
                         std::function<void()> wake)
    : listener_(std::move(listener)), inbox_(inbox), wake_(std::move(wake)), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
    if (stop_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here.
        close(stop_fd_);
        throw;
    }
}

ChangeWatch::~ChangeWatch() {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    // Joining before closing keeps run from polling a closed descriptor.
    thread_.join();
    close(stop_fd_);
}

void ChangeWatch::run() {
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {listener_->fd(), POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::write("orvik_gui::changes", log::Level::Warn,
                       std::string("change announcements stopped: ") + std::strerror(errno));
            return;
        }
        // The stop request wins over any changes that are waiting.
        if (watched[0].revents != 0) return;
        if ((watched[1].revents & (POLLHUP | POLLNVAL | POLLERR)) != 0) {
            log::write("orvik_gui::changes", log::Level::Warn, "change announcements stopped: the listener closed");
            return;
        }
        // One wake per batch, and none while the frame has not drained the last one.
        if (inbox_.push(listener_->take()) && wake_) wake_();
    }
}

}  // namespace orvik::gui
