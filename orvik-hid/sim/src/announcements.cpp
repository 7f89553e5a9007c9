// The announcement channel: a queue behind an eventfd.
#include "orvik/sim/announcements.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace orvik::sim {
namespace {

class ChannelSource final : public hid::HotplugSource {
public:
    explicit ChannelSource(std::shared_ptr<AnnouncementChannel> channel) : channel_(std::move(channel)) {}
    int fd() const override { return channel_->fd(); }
    std::vector<hid::HotplugEvent> read_events() override { return channel_->take(); }

private:
    std::shared_ptr<AnnouncementChannel> channel_;
};

}  // namespace

AnnouncementChannel::AnnouncementChannel(Private) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

AnnouncementChannel::~AnnouncementChannel() { close(fd_); }

std::shared_ptr<AnnouncementChannel> AnnouncementChannel::create() {
    return std::make_shared<AnnouncementChannel>(Private{});
}

void AnnouncementChannel::announce(hid::HotplugEvent event) {
    if (event.received == std::chrono::steady_clock::time_point{}) event.received = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(event));
    ++announced_;
    const std::uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
}

std::vector<hid::HotplugEvent> AnnouncementChannel::take() {
    std::lock_guard lock(mutex_);
    std::uint64_t count = 0;
    (void)!read(fd_, &count, sizeof count);  // EAGAIN when nothing was queued
    return std::exchange(queued_, {});
}

std::size_t AnnouncementChannel::announced_count() const {
    std::lock_guard lock(mutex_);
    return announced_;
}

std::unique_ptr<hid::HotplugSource> AnnouncementChannel::source() {
    return std::make_unique<ChannelSource>(shared_from_this());
}

}  // namespace orvik::sim
