// The announcement channel: a queue behind a loopback datagram socket.
#include "orvik/sim/announcements.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik::sim {
namespace {

// Adapts a shared channel to the hotplug interface. Holding the shared_ptr keeps the channel alive
// as long as any source made from it. fd() is the channel's socket, so a datagram on it wakes a
// poller, and read_events() empties the queue through take().
class ChannelSource final : public hid::HotplugSource {
public:
    explicit ChannelSource(std::shared_ptr<AnnouncementChannel> channel) : channel_(std::move(channel)) {}
    int fd() const override { return channel_->fd(); }
    std::vector<hid::HotplugEvent> read_events() override { return channel_->take(); }

private:
    std::shared_ptr<AnnouncementChannel> channel_;
};

// Reads errno when called, so errno must still hold the failing call's error; the constructor
// restores it after close() for this reason.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// The port is stored as given, without htons: callers pass 0 (the kernel picks a port on bind) or
// a port read back by getsockname, which is already in network order.
sockaddr_in loopback(in_port_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = port;
    return address;
}

sockaddr_in bound_address(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    return address;
}

// The byte carries nothing; only its arrival matters. The send result is discarded. In overflow()
// the send goes to a closed port, and what counts is the error that later becomes pending on the
// socket.
void send_byte(int fd, const sockaddr_in& to) {
    const char byte = 'x';
    (void)!sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

// Non-blocking, so take() can drain datagrams until EAGAIN. Bound to a kernel-chosen loopback
// port, which announce() sends to.
AnnouncementChannel::AnnouncementChannel(Private)
    : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    if (fd_ < 0) fail("socket");
    // Errors of an unconnected datagram socket are reported only where asked for.
    const int on = 1;
    sockaddr_in address = loopback(0);
    if (setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, so the setsockopt or bind error is kept for fail().
        const int saved = errno;
        close(fd_);
        errno = saved;
        fail("announcement socket");
    }
}

AnnouncementChannel::~AnnouncementChannel() { close(fd_); }

std::shared_ptr<AnnouncementChannel> AnnouncementChannel::create() {
    return std::make_shared<AnnouncementChannel>(Private{});
}

void AnnouncementChannel::announce(hid::HotplugEvent event) {
    // A default time point means the caller left it unset, so the current time is filled in.
    if (event.received == std::chrono::steady_clock::time_point{}) event.received = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(event));
    ++announced_;
    // Sends to its own bound address, so fd_ becomes readable and whoever polls fd() calls take().
    send_byte(fd_, bound_address(fd_));
}

// Simulates lost events: drops the queue and sends a datagram to a port with no socket. The
// resulting error is reported by take() as an Overflow event.
void AnnouncementChannel::overflow() {
    // A port that was just free: bound, noted and closed again.
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) fail("socket");
    sockaddr_in closed = loopback(0);
    if (bind(probe, reinterpret_cast<const sockaddr*>(&closed), sizeof closed) != 0) {
        close(probe);
        fail("bind");
    }
    // The kernel-chosen port is read back before the probe is closed, so nothing listens on it
    // when the byte arrives.
    closed = bound_address(probe);
    close(probe);
    std::lock_guard lock(mutex_);
    queued_.clear();
    send_byte(fd_, closed);
}

std::vector<hid::HotplugEvent> AnnouncementChannel::take() {
    std::lock_guard lock(mutex_);
    bool lost = false;
    // The datagrams; a pending error comes back from the first read and is then cleared.
    for (int reads = 0; reads < 1 << 16; ++reads) {
        char byte = 0;
        if (recv(fd_, &byte, 1, 0) >= 0 || errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        lost = true;
    }
    // The error's report waits in the error queue and keeps the flag up until it is read too.
    for (;;) {
        char byte = 0;
        char control[256];
        iovec data{&byte, 1};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Each MSG_ERRQUEUE read removes one queued error report. The loop runs until none are
        // left, because otherwise the socket stays flagged.
        if (recvmsg(fd_, &message, MSG_ERRQUEUE) < 0) break;
        lost = true;
    }
    // Queued events come first and the Overflow marker last. For example, overflow() followed by
    // announce(A) gives [A, Overflow], because overflow() already dropped anything queued before
    // it.
    std::vector<hid::HotplugEvent> events = std::exchange(queued_, {});
    if (lost) {
        hid::HotplugEvent overflow;
        overflow.action = hid::HotplugAction::Overflow;
        overflow.received = std::chrono::steady_clock::now();
        events.push_back(std::move(overflow));
    }
    return events;
}

// Counts every announce(), including events a later overflow() dropped.
std::size_t AnnouncementChannel::announced_count() const {
    std::lock_guard lock(mutex_);
    return announced_;
}

// shared_from_this() requires the channel to be owned by a shared_ptr, as create() makes it.
std::unique_ptr<hid::HotplugSource> AnnouncementChannel::source() {
    return std::make_unique<ChannelSource>(shared_from_this());
}

}  // namespace orvik::sim
