#include "orvik/hid/exchange_lock.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvik/hid/changes.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/hid/log.hpp"

namespace orvik::hid {
namespace {

constexpr int NOT_LOCKABLE = -1;
constexpr int HELD_ELSEWHERE = -2;

// A descriptor holding the exclusive lock on the node; NOT_LOCKABLE where the path is no lockable
// file; HELD_ELSEWHERE when `wait` is false and another open of the node holds the lock.
// Non-blocking open, so that a path that names a pipe cannot stall us here.
int lock_node(const std::string& path, bool wait) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return NOT_LOCKABLE;
    int locked = 0;
    while ((locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const int failure = errno;
        ::close(fd);
        if (failure == EWOULDBLOCK && !wait) return HELD_ELSEWHERE;
        constexpr auto target = log::HID_TRANSPORT_TARGET;
        if (log::enabled(target, log::Level::Debug))
            log::write(target, log::Level::Debug, fmt::format("node lock not taken: errno {}", failure));
        return NOT_LOCKABLE;
    }
    return fd;
}

}  // namespace

ExchangeLock& ExchangeLock::operator=(ExchangeLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ExchangeLock::release() noexcept {
    if (!state_) return;
    if (--state_->holders == 0 && state_->fd >= 0) {
        // Unlock explicitly: a forked child may still share the descriptor.
        ::flock(state_->fd, LOCK_UN);
        ::close(state_->fd);
        state_->fd = -1;
    }
    if (state_->holders == 0 && state_->changed) {
        const VidPid model = *std::exchange(state_->changed, std::nullopt);
        // Other programs read the mouse again when they learn of it; one that cannot tell them
        // has still set the mouse.
        try {
            if (auto announced = announce_change(model); !announced && log::enabled(log::HID_TRANSPORT_TARGET, log::Level::Debug))
                log::write(log::HID_TRANSPORT_TARGET, log::Level::Debug, announced.error());
        } catch (...) {
        }
    }
    state_.reset();
}

ExchangeLock lock_exchanges(const Device& device) {
    ExchangeLockState& state = *device.exchange_lock;
    if (state.holders == 0) state.fd = lock_node(device.path, true);
    ++state.holders;
    return ExchangeLock(device.exchange_lock);
}

std::optional<ExchangeLock> try_lock_exchanges(const Device& device) {
    ExchangeLockState& state = *device.exchange_lock;
    if (state.holders == 0) {
        const int fd = lock_node(device.path, false);
        if (fd == HELD_ELSEWHERE) return std::nullopt;
        state.fd = fd;
    }
    ++state.holders;
    return ExchangeLock(device.exchange_lock);
}

Result<Report> exchange(const Device& device, const Report& request) {
    const ExchangeLock held = lock_exchanges(device);
    return transact(device.transport(), request);
}

Result<Report> change_exchange(const Device& device, const Report& request) {
    const ExchangeLock held = lock_exchanges(device);
    // Announced even when the answer is a failure: the mouse may have taken part of it.
    device.exchange_lock->changed = id_of(device.model());
    return transact(device.transport(), request);
}

}  // namespace orvik::hid
