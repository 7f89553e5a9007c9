#pragma once
// A virtual Norvel mouse on the Bluetooth bus, made with the kernel's uhid: a HID device of bus
// 0x0005 whose report descriptor declares the control interface's 90-byte feature report (no
// report id). The kernel's GET_REPORT and SET_REPORT requests for it reach the mouse's feature
// endpoint; hid-generic binds it and hidraw makes its node, as for a paired mouse.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "feature_endpoint.hpp"
#include "usb_device.hpp"

namespace orvik::vmtest {

inline constexpr std::uint16_t BUS_BLUETOOTH_ID = 0x0005;

class UhidMouse {
public:
    // `endpoint` must outlive the device. `tag` makes its physical path (HID_PHYS) unique.
    UhidMouse(FeatureEndpoint& endpoint, std::string tag);
    ~UhidMouse();
    UhidMouse(const UhidMouse&) = delete;
    UhidMouse& operator=(const UhidMouse&) = delete;

    // Opens /dev/uhid and creates the device (the plug-in).
    std::expected<void, std::string> create();
    int fd() const { return fd_; }
    bool started() const { return started_; }

    // Reads one event from the kernel and answers it. An error text when the device is lost.
    std::expected<TransferKind, std::string> serve();

    // The hidraw node of the device, once the kernel made it.
    std::optional<std::string> hidraw_node() const;
    // Whether any hidraw node of this tag exists (false once a removal is complete).
    static bool node_exists(const std::string& tag);

private:
    bool reply(const void* event, std::size_t size);

    FeatureEndpoint& endpoint_;
    std::string tag_;
    int fd_ = -1;
    bool started_ = false;
};

}  // namespace orvik::vmtest
