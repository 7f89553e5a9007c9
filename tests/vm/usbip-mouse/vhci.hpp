#pragma once
// The kernel's USB/IP virtual host controller (vhci-hcd), driven through sysfs: find a free
// port, attach a connected socket to it, detach it, and find the hidraw nodes that the HID stack
// made for the device on a port.

#include <expected>
#include <map>
#include <optional>
#include <string>

namespace orvik::vmtest {

inline constexpr int VHCI_SPEED_FULL = 2;

class Vhci {
public:
    // `controller_dir` is the platform device, e.g. /sys/devices/platform/vhci_hcd.0.
    explicit Vhci(std::string controller_dir = "/sys/devices/platform/vhci_hcd.0",
                  std::string hidraw_class_dir = "/sys/class/hidraw");

    // The first free USB 2 port, or why there is none.
    std::expected<int, std::string> free_port() const;
    bool port_free(int port) const;

    // Hands `sockfd` (an open stream socket of the calling process) to the kernel as the
    // connection of a device plugged into `port`.
    std::expected<void, std::string> attach(int port, int sockfd, unsigned devid, int speed) const;
    std::expected<void, std::string> detach(int port) const;
    // The USB core's name of the device on `port` ("<bus>-<root port>"), if there is one.
    std::optional<std::string> usb_device_name(int port) const;
    // Disables the root hub port that `port` is: the USB core marks the device gone at once
    // (new transfers fail with ENODEV), then unbinds its drivers; the call returns when that is
    // done, which may need the device's answers to requests in flight. The vhci connection
    // stays up until detach().
    std::expected<void, std::string> disable_hub_port(int port) const;

    // Interface number -> /dev/hidrawN for the device on `port`.
    std::map<int, std::string> hidraw_nodes(int port) const;

private:
    std::string controller_dir_;
    std::string hidraw_class_dir_;
};

}  // namespace orvik::vmtest
