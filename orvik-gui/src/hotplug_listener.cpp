/*
 * Runs a background thread that waits on a hotplug source's descriptor and on an eventfd used as a
 * stop signal, moving each batch of read events into a mutex-guarded HotplugInbox that the frame
 * drains. The constructor makes the eventfd before starting the thread, and the destructor writes
 * to it, joins and only then closes it. After announcements are lost, the thread ignores the
 * source for HOTPLUG_ERROR_PAUSE, and it ends for good on a poll error or a hang-up.
 */
#include "hotplug_listener.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    // An empty batch adds nothing and never asks for a wake.
    if (events.empty()) return false;
    std::lock_guard lock(mutex_);
    // Read under the lock before inserting, so of all pushes between two drains only the first
    // reports true and the window is woken once.
    const bool was_empty = events_.empty();
    events_.insert(events_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    return was_empty;
}

std::vector<orvik::hid::HotplugEvent> HotplugInbox::drain() {
    std::lock_guard lock(mutex_);
    // Swaps the queue for an empty vector under the lock, so the next push finds it empty and asks
    // for a wake again.
    return std::exchange(events_, {});
}

HotplugListener::HotplugListener(std::unique_ptr<orvik::hid::HotplugSource> source, HotplugInbox& inbox,
                                 std::function<void()> wake)
    : source_(std::move(source)), inbox_(inbox), wake_(std::move(wake)), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
    // eventfd fails with -1, which is thrown here before any thread exists.
    if (stop_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    try {
        // The thread starts last, once every member that run reads is set.
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // The destructor does not run for a half-built listener.
        close(stop_fd_);
        throw;
    }
}

HotplugListener::~HotplugListener() {
    // Writing 1 makes stop_fd_ readable and ends run at its next poll; the join comes before the
    // close so the thread never polls a closed descriptor.
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(stop_fd_);
}

void HotplugListener::run() {
    const int source_fd = source_->fd();
    // The pause length in milliseconds, used as the poll timeout while pausing.
    const int pause_ms = static_cast<int>(orvik::hid::HOTPLUG_ERROR_PAUSE.count());
    bool pausing = false;
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {source_fd, POLLIN, 0}};
    for (;;) {
        // A negative fd makes poll skip that entry, so during a pause only the stop descriptor is
        // watched until the timeout.
        watched[1].fd = pausing ? -1 : source_fd;
        if (poll(watched, 2, pausing ? pause_ms : -1) < 0) {
            // A signal that interrupts poll only retries it.
            if (errno == EINTR) continue;
            log::write("orvik_gui::hotplug", log::Level::Warn,
                       std::string("hotplug announcements stopped: ") + std::strerror(errno));
            return;
        }
        // A stop wins over any source readiness reported in the same wake-up.
        if (watched[0].revents != 0) return;
        // Only the timeout can end a paused poll here, so the source is watched again on the next
        // pass.
        if (pausing) {
            pausing = false;
            continue;
        }
        // The readable, lost and hung_up flags can hold together, and each is handled in turn.
        const orvik::hid::HotplugReadiness ready = orvik::hid::hotplug_readiness(watched[1].revents);
        std::vector<orvik::hid::HotplugEvent> events;
        if (ready.readable) events = source_->read_events();
        if (ready.lost) {
            // Announcements were lost: the frame looks at the devices again; listening goes on.
            const bool said = std::ranges::any_of(
                events, [](const auto& e) { return e.action == orvik::hid::HotplugAction::Overflow; });
            // Adds one synthetic Overflow event unless the source already reported one.
            if (!said) {
                orvik::hid::HotplugEvent lost;
                lost.action = orvik::hid::HotplugAction::Overflow;
                lost.received = std::chrono::steady_clock::now();
                events.push_back(std::move(lost));
            }
            // The pause keeps poll from spinning on a source that stays in error.
            pausing = true;
        }
        // One wake per batch, and none while the frame has not drained the last one.
        if (inbox_.push(std::move(events)) && wake_) wake_();
        // Checked after the push, so events read in the same pass still reach the frame.
        if (ready.hung_up) {
            log::write("orvik_gui::hotplug", log::Level::Warn, "hotplug announcements stopped: the source closed");
            return;
        }
    }
}

}  // namespace orvik::gui
