#include "orvik/battery/watch.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>

#include <fmt/format.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orvik::battery {

namespace {

// A removal names only the node, an addition may not know its vendor, and lost announcements may
// have been anything: each may concern a mouse.
bool concerns_a_mouse(const std::vector<hid::HotplugEvent>& events) {
    return std::ranges::any_of(events, [](const hid::HotplugEvent& e) {
        return e.action != hid::HotplugAction::Add || e.vendor_id == hid::NORVEL_VENDOR_ID || e.vendor_id == 0;
    });
}

class SignalWaiter final : public Waiter {
public:
    SignalWaiter(int signal_fd, sigset_t previous, std::unique_ptr<hid::HotplugSource> hotplug, LoopSource* also)
        : signal_fd_(signal_fd), previous_(previous), hotplug_(std::move(hotplug)), also_(also) {}

    ~SignalWaiter() override {
        ::close(signal_fd_);
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }

    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

    Wake wait_until(Clock::time_point deadline) override {
        for (;;) {
            const Clock::time_point now = Clock::now();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            if (left.count() <= 0) return Wake::Deadline;
            const bool pausing = now < error_pause_end_;
            const bool listening = hotplug_ && !pausing;
            auto timeout_ms = std::min<std::int64_t>(left.count(), 24 * 3600 * 1000);
            if (hotplug_ && pausing)
                timeout_ms = std::min<std::int64_t>(
                    timeout_ms, std::chrono::ceil<std::chrono::milliseconds>(error_pause_end_ - now).count());
            if (also_ && also_->timeout_ms() >= 0) timeout_ms = std::min<std::int64_t>(timeout_ms, also_->timeout_ms());
            pollfd fds[3] = {{signal_fd_, POLLIN, 0},
                             {listening ? hotplug_->fd() : -1, POLLIN, 0},
                             {also_ ? also_->fd() : -1, also_ ? also_->events() : short{0}, 0}};
            const int ready = ::poll(fds, 3, static_cast<int>(timeout_ms));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Wake::Stop;  // cannot wait any more: end cleanly rather than spin
            if (also_) also_->dispatch();
            if ((fds[0].revents & POLLIN) != 0) {
                // Taken, so that it is not delivered when the old signal mask comes back.
                signalfd_siginfo info{};
                (void)!::read(signal_fd_, &info, sizeof info);
                return Wake::Stop;
            }
            const hid::HotplugReadiness source = hid::hotplug_readiness(fds[1].revents);
            bool changed = false;
            if (source.readable) changed = concerns_a_mouse(hotplug_->read_events());
            if (source.lost) {
                // Announcements were lost: look at the devices again, and go on listening.
                changed = true;
                error_pause_end_ = Clock::now() + hid::HOTPLUG_ERROR_PAUSE;
            }
            // A source that hung up would wake poll at once for ever: go on without it.
            if (source.hung_up) hotplug_.reset();
            if (changed) return Wake::Devices;
        }
    }

private:
    int signal_fd_;
    sigset_t previous_;
    std::unique_ptr<hid::HotplugSource> hotplug_;
    LoopSource* also_;
    Clock::time_point error_pause_end_{};
};

}  // namespace

std::expected<std::unique_ptr<Waiter>, std::string> make_signal_waiter(std::unique_ptr<hid::HotplugSource> hotplug,
                                                                      LoopSource* also) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t previous;
    if (::sigprocmask(SIG_BLOCK, &stop_signals, &previous) != 0)
        return std::unexpected(fmt::format("cannot block SIGINT and SIGTERM: {}", std::strerror(errno)));
    const int fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        const int saved = errno;
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return std::unexpected(fmt::format("cannot watch for SIGINT and SIGTERM: {}", std::strerror(saved)));
    }
    return std::make_unique<SignalWaiter>(fd, previous, std::move(hotplug), also);
}

int watch(hid::HidContext& context, Tracker& tracker, std::chrono::seconds interval, const Now& now, Waiter& waiter,
          std::ostream& out, std::ostream& err) {
    std::string enumeration_problem;
    // The context comes with a fresh enumeration; later polls enumerate anew.
    tracker.poll(Tracker::Scope::Everyone);
    Clock::time_point next = now() + interval;
    while (out) {
        const Wake wake = waiter.wait_until(next);
        if (wake == Wake::Stop) return 0;
        if (wake == Wake::Deadline) {
            next += interval;
            // After a suspend, poll once and go on from now rather than catch up.
            if (next <= now()) next = now() + interval;
        }
        if (auto refreshed = context.refresh(); !refreshed) {
            // Said once, not at every interval; the mice keep their last state meanwhile.
            if (refreshed.error().text != enumeration_problem) {
                enumeration_problem = refreshed.error().text;
                err << fmt::format("warning: cannot list the HID devices: {}\n", enumeration_problem) << std::flush;
            }
            continue;
        }
        enumeration_problem.clear();
        tracker.poll(wake == Wake::Deadline ? Tracker::Scope::Everyone : Tracker::Scope::Newcomers);
    }
    // The failed write is said once, where every run of the program checks its output.
    return 1;
}

}  // namespace orvik::battery
