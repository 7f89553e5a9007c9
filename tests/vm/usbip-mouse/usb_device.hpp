#pragma once
// The USB side of a virtual Norvel mouse: its descriptors and its answers to the transfers that
// the host's USB stack submits, with the feature reports of the control interface going to the
// mouse's feature endpoint (and so to the independent device model).
//
// Interfaces (any subset, numbered as given):
//   0        the control interface: a vendor-defined 90-byte feature report without report id
//   1        a boot mouse
//   2 and up a boot keyboard
// Every interface has one interrupt IN endpoint (0x81 + its position); nothing is ever sent on
// them, so their transfers stay pending until the host cancels them.
//
// No I/O here: the front end feeds parsed USB/IP submits in and writes the results back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "feature_endpoint.hpp"
#include "usbip.hpp"

namespace orvik::vmtest {

inline constexpr std::int32_t USB_STATUS_OK = 0;
inline constexpr std::int32_t USB_STATUS_STALL = -32;     // -EPIPE
inline constexpr std::int32_t USB_STATUS_UNLINKED = -104;  // -ECONNRESET

enum class InterfaceRole : std::uint8_t { Control, BootMouse, Keyboard };

InterfaceRole role_of(int interface_number);

// What a submit is, as far as the front end's unplug triggers care.
enum class TransferKind : std::uint8_t {
    FeatureSet,  // SET_REPORT of the 90-byte feature report on the control interface
    FeatureGet,  // GET_REPORT of that report
    Other,
};

struct SubmitResult {
    bool pending = false;  // an interrupt IN transfer: no answer until it is unlinked
    std::int32_t status = USB_STATUS_OK;
    std::int32_t actual_length = 0;
    std::vector<std::uint8_t> data{};  // IN data (actual_length bytes)
};

class UsbMouseDevice {
public:
    // `endpoint` must outlive the device; `interfaces` are the interface numbers, in order.
    UsbMouseDevice(FeatureEndpoint& endpoint, std::vector<int> interfaces);

    std::vector<std::uint8_t> device_descriptor() const;
    std::vector<std::uint8_t> configuration_descriptor() const;
    static std::span<const std::uint8_t> report_descriptor(InterfaceRole role);

    TransferKind classify(const UsbipHeader& submit) const;
    // One CMD_SUBMIT with its OUT data (empty for IN transfers).
    SubmitResult submit(const UsbipHeader& submit, std::span<const std::uint8_t> out_data);

    bool configured() const { return configured_; }
    // Requests this device did not expect (answered with a stall), oldest first.
    const std::vector<std::string>& usb_notes() const { return notes_; }

private:
    SubmitResult control(const SetupPacket& setup, std::span<const std::uint8_t> out_data);
    std::optional<std::size_t> position_of(int interface_number) const;
    SubmitResult in_data(const SetupPacket& setup, std::span<const std::uint8_t> data) const;
    SubmitResult stall(const SetupPacket& setup, const std::string& why);

    FeatureEndpoint& endpoint_;
    std::vector<int> interfaces_;
    bool configured_ = false;
    std::vector<std::string> notes_;
};

}  // namespace orvik::vmtest
