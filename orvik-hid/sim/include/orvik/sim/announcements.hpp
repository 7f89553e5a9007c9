#pragma once
// A stand-in for the system's hotplug announcements: a test (or a simulated bus it is attached
// to) announces, and the source it hands to the code under test delivers through a pollable
// descriptor, as the udev monitor does.
//
//   auto channel = orvik::sim::AnnouncementChannel::create();
//   bus->announce_to(channel);                  // plug/unplug/replug now announce their nodes
//   auto source = channel->source();            // give this to the code under test
//   channel->announce({.action = HotplugAction::Remove, .path = "/dev/hidraw-sim/0"});
//   channel->overflow();                        // lost: the descriptor shows an error flag

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "orvik/hid/hotplug.hpp"

namespace orvik::sim {

class AnnouncementChannel : public std::enable_shared_from_this<AnnouncementChannel> {
public:
    static std::shared_ptr<AnnouncementChannel> create();
    ~AnnouncementChannel();
    AnnouncementChannel(const AnnouncementChannel&) = delete;
    AnnouncementChannel& operator=(const AnnouncementChannel&) = delete;

    // Queues the event (stamped now when it has no time) and makes the descriptor readable.
    // Safe from any thread.
    void announce(hid::HotplugEvent event);
    // Drops what is queued and raises the descriptor's error flag (POLLERR), as a system queue that
    // overflowed does; the next take() clears the flag and ends with an Overflow announcement.
    void overflow();
    // A source reading this channel; it keeps the channel alive.
    std::unique_ptr<hid::HotplugSource> source();

    int fd() const { return fd_; }
    std::vector<hid::HotplugEvent> take();  // every queued event; the descriptor turns quiet
    std::size_t announced_count() const;

private:
    struct Private {};

public:
    explicit AnnouncementChannel(Private);

private:
    // A loopback datagram socket: a datagram to itself makes it readable while events are queued,
    // and one to a closed port brings back an error (port unreachable), which raises the flag
    // until a read takes it, as the system's netlink socket does after an overflow.
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::vector<hid::HotplugEvent> queued_;
    std::size_t announced_ = 0;
};

}  // namespace orvik::sim
