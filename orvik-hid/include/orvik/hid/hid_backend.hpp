#pragma once
// The seam between the protocol library and the HID layer. The real side is hidapi's hidraw
// backend; the simulated bus (orvik/sim) implements the same two interfaces.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvik/hid/error.hpp"

namespace orvik::hid {

// The bus a HID device hangs on, with hidapi's numbering.
enum class HidBus : std::uint8_t { Unknown = 0, Usb = 1, Bluetooth = 2, I2c = 3, Spi = 4 };

// One record of the enumeration.
struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::int32_t interface_number = -1;  // -1 where the bus has no interfaces (Bluetooth)
    HidBus bus = HidBus::Unknown;
};

using Enumeration = std::vector<HidDeviceInfo>;

// An open HID device. Closed when destroyed.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Sends a feature report (first byte is the report id); gives the number of bytes written.
    virtual std::expected<std::size_t, BackendFailure> send_feature_report(std::span<const std::uint8_t> data) = 0;
    // Reads a feature report into `buffer` (first byte holds the report id on entry); gives the
    // number of bytes read.
    virtual std::expected<std::size_t, BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) = 0;
};

// The HID library context with its list of enumerated devices.
class HidContext {
public:
    virtual ~HidContext() = default;
    // Discards the device list and enumerates all HID devices anew. On failure the list is empty.
    virtual std::expected<void, BackendFailure> refresh() = 0;
    virtual const Enumeration& devices() const = 0;
    virtual std::expected<std::unique_ptr<HidDevice>, BackendFailure> open_path(const std::string& path) = 0;
};

// hid_init plus a first enumeration of every HID device; fails when either does.
std::expected<std::unique_ptr<HidContext>, BackendFailure> open_hidapi_context();

}  // namespace orvik::hid
