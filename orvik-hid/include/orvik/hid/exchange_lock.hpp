#pragma once
// One program at a time talks to a mouse: an exclusive flock on the device's node, taken by every
// exchange for its own length, or once around a run of exchanges that must not be interleaved with
// another program's (a whole load or restore). When the last guard of a run that sent a setting
// ends, the change is announced to the user's other programs (see changes.hpp): a whole load is
// one announcement, made once the mouse holds all of it.

#include <memory>
#include <optional>

#include "orvik/hid/error.hpp"
#include "orvik/hid/transport.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::hid {

struct Device;

// What a Device knows about its node lock: the descriptor the flock sits on while held, and how
// many guards of this Device share it. Used from one thread at a time, like the Device itself.
struct ExchangeLockState {
    int fd = -1;     // open while held and the node is a lockable file
    int holders = 0;  // nested guards of the same Device; the node is unlocked when the last ends
    std::optional<VidPid> changed;  // a setting was sent during this hold: announced when it ends
};

// Holds the node lock until destroyed (or moved from).
class ExchangeLock {
public:
    explicit ExchangeLock(std::shared_ptr<ExchangeLockState> state) : state_(std::move(state)) {}
    ExchangeLock(ExchangeLock&& other) noexcept = default;
    ExchangeLock& operator=(ExchangeLock&& other) noexcept;
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;
    ~ExchangeLock() { release(); }

    // False where the node is not a lockable file (the simulated bus) and nothing was locked.
    bool holds_node() const { return state_ && state_->fd >= 0; }

private:
    void release() noexcept;
    std::shared_ptr<ExchangeLockState> state_;
};

// Waits until no other open of the node holds the lock, then holds it. A Device that already holds
// it through an earlier guard takes it again at once, so exchanges inside a held run never wait on
// themselves; another Device on the same node waits, even in the same process.
ExchangeLock lock_exchanges(const Device& device);

// The same without waiting: empty while another open of the node holds the lock, so that an event
// loop can try again later instead of stalling.
std::optional<ExchangeLock> try_lock_exchanges(const Device& device);

// One exchange through the device, under its node lock.
Result<Report> exchange(const Device& device, const Report& request);

// The same for a request that changes a setting: announced once the node lock is let go.
Result<Report> change_exchange(const Device& device, const Report& request);

}  // namespace orvik::hid
