// hidraw announcements from libudev's monitor.
#include "orvik/hid/hotplug.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <libudev.h>
#include <poll.h>

#include "orvik/hid/log.hpp"

namespace orvik::hid {
namespace {

// A target of its own; since it starts with "orvik_hid::", a plain "orvik_hid" directive covers it
// in Filter::level_for unless a longer directive names it.
constexpr std::string_view HOTPLUG_TARGET = "orvik_hid::hotplug";

// Receive failures in a row after which a read gives up until the descriptor is readable again.
constexpr int MAX_RECEIVE_FAILURES = 64;

// Deleters so that each libudev object is released through its own unref call.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
};
struct MonitorUnref {
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
struct DeviceUnref {
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct QueueUnref {
    void operator()(udev_queue* q) const { udev_queue_unref(q); }
};

// Reads the whole text as base 16: "00000088" gives 0x88, while "", "12g" or a value beyond 32
// bits give nullopt, and a "0x" prefix is not accepted.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// HID_ID of the parent HID device is "bus:vendor:product" in hexadecimal, e.g.
// "0003:00001532:00000088".
void read_ids(udev_device& node, HotplugEvent& event) {
    // The parent belongs to the node in libudev and is not unreferenced here.
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(&node, "hid", nullptr);
    if (parent == nullptr) return;
    const char* id = udev_device_get_property_value(parent, "HID_ID");
    if (id == nullptr) return;
    const std::string_view text(id);
    const auto first = text.find(':');
    // When there is no first colon the second search starts at npos and also fails, so the check
    // below returns.
    const auto second = text.find(':', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return;
    // The bus field is skipped; for "0003:00001234:00000088" first is 4 and second 13, so the
    // vendor text is the 8 characters from offset 5, "00001234".
    const auto vendor = parse_hex(text.substr(first + 1, second - first - 1));
    const auto product = parse_hex(text.substr(second + 1));
    // An id wider than 16 bits leaves both of the event's ids untouched.
    if (!vendor || !product || *vendor > 0xffff || *product > 0xffff) return;
    event.vendor_id = static_cast<std::uint16_t>(*vendor);
    event.product_id = static_cast<std::uint16_t>(*product);
}

// Only add and remove become events, and only when both the action and the device node are known;
// ids are read for additions alone.
std::optional<HotplugEvent> to_event(udev_device& node) {
    const char* action = udev_device_get_action(&node);
    const char* devnode = udev_device_get_devnode(&node);
    if (action == nullptr || devnode == nullptr) return std::nullopt;
    HotplugEvent event;
    event.path = devnode;
    // The time is taken when the message is converted, on the steady clock.
    event.received = std::chrono::steady_clock::now();
    if (std::string_view(action) == "add") {
        event.action = HotplugAction::Add;
        read_ids(node, event);
    } else if (std::string_view(action) == "remove") {
        event.action = HotplugAction::Remove;
    } else {
        return std::nullopt;  // change, bind, ...: the node stays what it was
    }
    return event;
}

// Remove and overflow events carry no ids from read_ids, and their ids are printed as they are.
void log_event(const HotplugEvent& e) {
    if (!log::enabled(HOTPLUG_TARGET, log::Level::Debug)) return;
    log::write(HOTPLUG_TARGET, log::Level::Debug,
               fmt::format("hidraw {} {} {:04x}:{:04x} at {}", action_word(e.action), e.path, e.vendor_id,
                           e.product_id, monotonic_stamp(e.received)));
}

// udev_ is declared before monitor_, so the monitor is released before the context it came from.
class UdevMonitor final : public HotplugSource {
public:
    UdevMonitor(std::unique_ptr<udev, UdevUnref> context, std::unique_ptr<udev_monitor, MonitorUnref> monitor)
        : udev_(std::move(context)), monitor_(std::move(monitor)) {}

    // The caller polls this descriptor and reads the result with hotplug_readiness.
    int fd() const override { return udev_monitor_get_fd(monitor_.get()); }

    // Drains every waiting message; a success resets the failure count, so only 64 failures in a
    // row end the loop early.
    std::vector<HotplugEvent> read_events() override {
        std::vector<HotplugEvent> out;
        int failures = 0;
        while (failures < MAX_RECEIVE_FAILURES) {
            // Zeroed so that a null result that sets no errno reads as drained.
            errno = 0;
            std::unique_ptr<udev_device, DeviceUnref> node(udev_monitor_receive_device(monitor_.get()));
            if (!node) {
                // The socket does not block: EAGAIN means drained. ENOBUFS: the kernel dropped
                // messages for a full queue, which reading has now cleared. Anything else (a
                // garbled message) was consumed; look again.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == 0) break;
                // Each overflow produces a separate Overflow event so the caller learns that add
                // or remove events were lost.
                if (errno == ENOBUFS) {
                    HotplugEvent lost;
                    lost.action = HotplugAction::Overflow;
                    lost.received = std::chrono::steady_clock::now();
                    log_event(lost);
                    out.push_back(std::move(lost));
                }
                // Overflows and unreadable messages both count toward the cap, so a descriptor
                // that keeps failing cannot hold the loop forever.
                ++failures;
                continue;
            }
            failures = 0;
            // Actions filtered out by to_event are dropped, but the failure count was still reset.
            if (auto event = to_event(*node)) {
                log_event(*event);
                out.push_back(std::move(*event));
            }
        }
        return out;
    }

private:
    std::unique_ptr<udev, UdevUnref> udev_;
    std::unique_ptr<udev_monitor, MonitorUnref> monitor_;
};

// `error` is a positive errno value; callers negate the negative codes that libudev returns.
BackendFailure failure(std::string_view what, int error) {
    return BackendFailure{fmt::format("udev monitor: {}: {}", what, std::strerror(error))};
}

}  // namespace

// "?" is returned for a value outside the three listed actions.
const char* action_word(HotplugAction action) {
    switch (action) {
    case HotplugAction::Add: return "add";
    case HotplugAction::Remove: return "remove";
    case HotplugAction::Overflow: return "overflow";
    }
    return "?";
}

// POLLERR sets both readable and lost, so an overflow both prompts a read and marks events as
// lost; POLLHUP and POLLNVAL both count as hung up.
HotplugReadiness hotplug_readiness(short revents) {
    return HotplugReadiness{
        .readable = (revents & (POLLIN | POLLERR)) != 0,
        .lost = (revents & POLLERR) != 0,
        .hung_up = (revents & (POLLHUP | POLLNVAL)) != 0,
    };
}

// Microseconds split into seconds and a six-digit fraction, e.g. 3250000 gives "3.250000"; the
// steady clock's epoch is arbitrary, so stamps only compare with each other.
std::string monotonic_stamp(std::chrono::steady_clock::time_point at) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    return fmt::format("{}.{:06}", us / 1'000'000, us % 1'000'000);
}

std::expected<std::unique_ptr<HotplugSource>, BackendFailure> open_hotplug_monitor() {
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) return std::unexpected(failure("cannot create the library context", errno));

    // Without the daemon nothing is announced on the "udev" source; say so rather than wait.
    std::unique_ptr<udev_queue, QueueUnref> queue(udev_queue_new(context.get()));
    // A queue that cannot be created is reported the same way as an inactive daemon.
    if (!queue || udev_queue_get_udev_is_active(queue.get()) == 0) {
        return std::unexpected(BackendFailure{"udev monitor: no udev daemon is running"});
    }

    std::unique_ptr<udev_monitor, MonitorUnref> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) return std::unexpected(failure("cannot open the netlink socket", errno));
    // The hidraw filter is installed before receiving is enabled.
    if (int r = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr); r < 0) {
        return std::unexpected(failure("cannot filter on hidraw", -r));
    }
    if (int r = udev_monitor_enable_receiving(monitor.get()); r < 0) {
        return std::unexpected(failure("cannot receive", -r));
    }
    return std::make_unique<UdevMonitor>(std::move(context), std::move(monitor));
}

}  // namespace orvik::hid
