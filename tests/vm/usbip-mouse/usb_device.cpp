/*
 * Emulates the USB side of a virtual mouse for USB/IP. Descriptors are built from the model and
 * the chosen interface numbers, and control transfers on endpoint 0 are answered. submit routes
 * endpoint-0 transfers to control, which switches on bmRequestType and then bRequest. control
 * returns descriptors or fixed status bytes through in_data, cut to wLength, and passes feature
 * report 0 on interface 0 to the FeatureEndpoint's set and get. Anything unmatched stalls and
 * leaves a note. role_of maps interface 0 to the control interface, 1 to the boot mouse and any
 * other number to a keyboard. classify tells a caller whether a submit is a feature set or get
 * without running it.
 */
#include "usb_device.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace orvik::vmtest {
namespace {

// Standard requests.
constexpr std::uint8_t GET_STATUS = 0x00;
constexpr std::uint8_t CLEAR_FEATURE = 0x01;
constexpr std::uint8_t SET_FEATURE = 0x03;
constexpr std::uint8_t SET_ADDRESS = 0x05;
constexpr std::uint8_t GET_DESCRIPTOR = 0x06;
constexpr std::uint8_t GET_CONFIGURATION = 0x08;
constexpr std::uint8_t SET_CONFIGURATION = 0x09;
constexpr std::uint8_t GET_INTERFACE = 0x0a;
constexpr std::uint8_t SET_INTERFACE = 0x0b;
// HID class requests.
constexpr std::uint8_t HID_GET_REPORT = 0x01;
constexpr std::uint8_t HID_GET_IDLE = 0x02;
constexpr std::uint8_t HID_GET_PROTOCOL = 0x03;
constexpr std::uint8_t HID_SET_REPORT = 0x09;
constexpr std::uint8_t HID_SET_IDLE = 0x0a;
constexpr std::uint8_t HID_SET_PROTOCOL = 0x0b;

// Descriptor types, carried in wValue's high byte by GET_DESCRIPTOR.
constexpr std::uint8_t DESC_DEVICE = 0x01;
constexpr std::uint8_t DESC_CONFIGURATION = 0x02;
constexpr std::uint8_t DESC_STRING = 0x03;
constexpr std::uint8_t DESC_DEVICE_QUALIFIER = 0x06;
constexpr std::uint8_t DESC_HID = 0x21;
constexpr std::uint8_t DESC_REPORT = 0x22;

// HID report types, carried in wValue's high byte by GET_REPORT and SET_REPORT; the low byte is
// the report id.
constexpr std::uint8_t REPORT_TYPE_INPUT = 0x01;
constexpr std::uint8_t REPORT_TYPE_OUTPUT = 0x02;
constexpr std::uint8_t REPORT_TYPE_FEATURE = 0x03;

// String indexes that device_descriptor names as iManufacturer and iProduct; index 0 is the
// language list.
constexpr std::uint8_t STRING_MANUFACTURER = 1;
constexpr std::uint8_t STRING_PRODUCT = 2;

// Vendor page 0xff00, one application collection, one 90-byte feature report, no report id.
constexpr std::array<std::uint8_t, 21> CONTROL_REPORT_DESCRIPTOR{
    0x06, 0x00, 0xff,  // Usage Page (vendor 0xff00)
    0x09, 0x01,        // Usage (1)
    0xa1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xff, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x5a,        //   Report Count (90)
    0x09, 0x02,        //   Usage (2)
    0xb1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xc0,              // End Collection
};

// Three button bits plus five padding bits make byte 0, then X, Y and wheel follow, four bytes in
// all, which is BOOT_MOUSE_INPUT_LEN.
constexpr std::array<std::uint8_t, 52> BOOT_MOUSE_REPORT_DESCRIPTOR{
    0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,              // Generic Desktop, Mouse, Collection (Application)
    0x09, 0x01, 0xa1, 0x00,                          //   Pointer, Collection (Physical)
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03,              //     Buttons 1..3
    0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01,  //     3 x 1 bit
    0x81, 0x02,                                      //     Input (Data, Variable, Absolute)
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,              //     5 bits padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38,  //     X, Y, Wheel
    0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x03,  //     3 x 8 bits, -127..127
    0x81, 0x06,                                      //     Input (Data, Variable, Relative)
    0xc0, 0xc0,                                      //   End Collection, End Collection
};
constexpr std::size_t BOOT_MOUSE_INPUT_LEN = 4;

// Modifier byte, reserved byte and six key codes make the 8-byte KEYBOARD_INPUT_LEN input; five
// LED bits plus three padding bits form the output report.
constexpr std::array<std::uint8_t, 63> KEYBOARD_REPORT_DESCRIPTOR{
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01,              // Generic Desktop, Keyboard, Collection (Application)
    0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7,              //   modifier keys
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,  //   8 x 1 bit
    0x81, 0x02,                                      //   Input (Data, Variable, Absolute)
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              //   reserved byte
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05,  // 5 LEDs
    0x91, 0x02,                                                  // Output (Data, Variable, Absolute)
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                          // LED padding
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,              // 6 key codes
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,              // Input (Data, Array)
    0xc0,                                                        // End Collection
};
constexpr std::size_t KEYBOARD_INPUT_LEN = 8;

// Little-endian, USB's byte order: 0x0200 is written as 00 02.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Each character becomes a 16-bit unit with a zero high byte, and the length byte is patched last,
// e.g. "Norvel" gives 2 + 12 = 14.
std::vector<std::uint8_t> string_descriptor(std::string_view text) {
    std::vector<std::uint8_t> out{0, DESC_STRING};
    for (char c : text) put16(out, static_cast<std::uint8_t>(c));  // the names are ASCII
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}

// Nine bytes: bcdHID 1.11, country 0, one class descriptor of type report, then that report
// descriptor's length, e.g. 21 for control, written as 15 00.
std::vector<std::uint8_t> hid_descriptor(InterfaceRole role) {
    std::vector<std::uint8_t> out{9, DESC_HID, 0x11, 0x01, 0x00, 0x01, DESC_REPORT};
    put16(out, static_cast<std::uint16_t>(UsbMouseDevice::report_descriptor(role).size()));
    return out;
}

std::string describe(const SetupPacket& s) {
    return fmt::format("bmRequestType 0x{:02x} bRequest 0x{:02x} wValue 0x{:04x} wIndex 0x{:04x} wLength {}",
                       s.request_type, s.request, s.value, s.index, s.length);
}

}  // namespace

// Any number other than 0 and 1 is a keyboard, e.g. 2 or 5.
InterfaceRole role_of(int interface_number) {
    if (interface_number == 0) return InterfaceRole::Control;
    if (interface_number == 1) return InterfaceRole::BootMouse;
    return InterfaceRole::Keyboard;
}

UsbMouseDevice::UsbMouseDevice(FeatureEndpoint& endpoint, std::vector<int> interfaces)
    : endpoint_(endpoint), interfaces_(std::move(interfaces)) {}

std::span<const std::uint8_t> UsbMouseDevice::report_descriptor(InterfaceRole role) {
    switch (role) {
        case InterfaceRole::Control: return CONTROL_REPORT_DESCRIPTOR;
        case InterfaceRole::BootMouse: return BOOT_MOUSE_REPORT_DESCRIPTOR;
        case InterfaceRole::Keyboard: return KEYBOARD_REPORT_DESCRIPTOR;
    }
    return {};
}

// Eighteen bytes. Device class, subclass and protocol are 0, so each interface declares its own.
// Manufacturer and product use strings 1 and 2, there is no serial string, and there is one
// configuration.
std::vector<std::uint8_t> UsbMouseDevice::device_descriptor() const {
    const auto& model = endpoint_.mouse().model();
    std::vector<std::uint8_t> d{18, DESC_DEVICE};
    put16(d, 0x0200);  // bcdUSB
    d.insert(d.end(), {0x00, 0x00, 0x00, 64});  // class per interface, EP0 max packet 64
    put16(d, model.vendor_id);
    put16(d, model.product_id);
    put16(d, 0x0200);  // bcdDevice
    d.insert(d.end(), {STRING_MANUFACTURER, STRING_PRODUCT, 0x00, 0x01});
    return d;
}

// wTotalLength in bytes 2-3 starts at 0 and is patched after the loop. bMaxPower 50 is in 2 mA
// units.
std::vector<std::uint8_t> UsbMouseDevice::configuration_descriptor() const {
    std::vector<std::uint8_t> d{9, DESC_CONFIGURATION, 0, 0, static_cast<std::uint8_t>(interfaces_.size()),
                                0x01, 0x00, 0x80, 50};  // config 1, bus powered, 100 mA
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        const InterfaceRole role = role_of(interfaces_[i]);
        const std::uint8_t subclass = role == InterfaceRole::Control ? 0 : 1;  // boot interface
        const std::uint8_t protocol = role == InterfaceRole::BootMouse ? 2 : role == InterfaceRole::Keyboard ? 1 : 0;
        // Interface descriptor: number from the list, alternate setting 0, one endpoint, class 3
        // (HID).
        d.insert(d.end(), {9, 0x04, static_cast<std::uint8_t>(interfaces_[i]), 0, 1, 0x03, subclass, protocol, 0});
        const auto hid = hid_descriptor(role);
        d.insert(d.end(), hid.begin(), hid.end());
        // The endpoint address comes from the position in the list, not the interface number:
        // interfaces 0+2 get 0x81 and 0x82.
        d.insert(d.end(), {7, 0x05, static_cast<std::uint8_t>(0x81 + i), 0x03});  // interrupt IN
        put16(d, role == InterfaceRole::Keyboard ? 8 : 16);
        d.push_back(1);  // every frame
    }
    // Each interface adds 9 + 9 + 7 = 25 bytes, so three interfaces give 9 + 75 = 84.
    d[2] = static_cast<std::uint8_t>(d.size() & 0xff);
    d[3] = static_cast<std::uint8_t>(d.size() >> 8);
    return d;
}

// Gives the interface's position in interfaces_, or nullopt when the device does not declare it;
// callers also use this as an existence check.
std::optional<std::size_t> UsbMouseDevice::position_of(int interface_number) const {
    const auto it = std::ranges::find(interfaces_, interface_number);
    if (it == interfaces_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - interfaces_.begin());
}

// Only endpoint-0 requests to interface 0, when declared, with wValue high byte 3 and report id 0
// qualify, e.g. wValue 0x0300 and wIndex 0. These are the same checks control applies before
// calling the endpoint.
TransferKind UsbMouseDevice::classify(const UsbipHeader& submit) const {
    if (submit.ep != 0) return TransferKind::Other;
    const SetupPacket s = SetupPacket::parse(submit.setup);
    const bool control_interface = s.index == 0 && position_of(0).has_value();
    const bool feature_zero = (s.value >> 8) == REPORT_TYPE_FEATURE && (s.value & 0xff) == 0;
    if (!control_interface || !feature_zero) return TransferKind::Other;
    if (s.request_type == 0x21 && s.request == HID_SET_REPORT) return TransferKind::FeatureSet;
    if (s.request_type == 0xa1 && s.request == HID_GET_REPORT) return TransferKind::FeatureGet;
    return TransferKind::Other;
}

SubmitResult UsbMouseDevice::submit(const UsbipHeader& submit, std::span<const std::uint8_t> out_data) {
    if (submit.ep == 0) return control(SetupPacket::parse(submit.setup), out_data);
    // IN transfers on interrupt endpoints get no data here and are marked pending.
    if (submit.direction == USBIP_DIR_IN) return SubmitResult{.pending = true};
    // No OUT endpoints are declared; take whatever comes.
    return SubmitResult{.actual_length = static_cast<std::int32_t>(out_data.size())};
}

// Data is cut to wLength, e.g. a device descriptor asked with wLength 8 returns its first 8 of 18
// bytes. Shorter data is returned as it is.
SubmitResult UsbMouseDevice::in_data(const SetupPacket& setup, std::span<const std::uint8_t> data) const {
    const std::size_t n = std::min<std::size_t>(setup.length, data.size());
    return SubmitResult{.actual_length = static_cast<std::int32_t>(n), .data = {data.begin(), data.begin() + n}};
}

// The note records the setup fields and reason; the host only sees the STALL status.
SubmitResult UsbMouseDevice::stall(const SetupPacket& setup, const std::string& why) {
    notes_.push_back(fmt::format("stalled {}: {}", describe(setup), why));
    return SubmitResult{.status = USB_STATUS_STALL};
}

SubmitResult UsbMouseDevice::control(const SetupPacket& s, std::span<const std::uint8_t> out_data) {
    // Acknowledges an OUT stage by reporting all of out_data as transferred; requests with no data
    // stage report 0.
    const SubmitResult done{.actual_length = static_cast<std::int32_t>(out_data.size())};
    // For GET_DESCRIPTOR these are the descriptor type and index; for HID report requests, the
    // report type and report id.
    const std::uint8_t type = static_cast<std::uint8_t>(s.value >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(s.value & 0xff);

    switch (s.request_type) {
        case 0x80:  // standard, device, IN
            if (s.request == GET_DESCRIPTOR) {
                if (type == DESC_DEVICE) return in_data(s, device_descriptor());
                if (type == DESC_CONFIGURATION && index == 0) return in_data(s, configuration_descriptor());
                if (type == DESC_STRING) {
                    // String 0 lists a single language id, 0x0409.
                    if (index == 0) return in_data(s, std::vector<std::uint8_t>{4, DESC_STRING, 0x09, 0x04});
                    if (index == STRING_MANUFACTURER) return in_data(s, string_descriptor("Norvel"));
                    if (index == STRING_PRODUCT) return in_data(s, string_descriptor(endpoint_.mouse().model().name));
                }
                // Answered with a stall but no note, since a device that is only full speed
                // answers this request that way.
                if (type == DESC_DEVICE_QUALIFIER) return SubmitResult{.status = USB_STATUS_STALL};  // full speed only
                return stall(s, "no such descriptor");
            }
            if (s.request == GET_CONFIGURATION)
                return in_data(s, std::vector<std::uint8_t>{static_cast<std::uint8_t>(configured_ ? 1 : 0)});
            if (s.request == GET_STATUS) return in_data(s, std::vector<std::uint8_t>{0, 0});
            break;
        case 0x81:  // standard, interface, IN
            // wIndex holds the interface number; descriptors are served only for declared
            // interfaces, otherwise the request falls through to the checks below.
            if (s.request == GET_DESCRIPTOR && position_of(s.index)) {
                const InterfaceRole role = role_of(s.index);
                if (type == DESC_REPORT) return in_data(s, report_descriptor(role));
                if (type == DESC_HID) return in_data(s, hid_descriptor(role));
            }
            if (s.request == GET_INTERFACE) return in_data(s, std::vector<std::uint8_t>{0});
            if (s.request == GET_STATUS) return in_data(s, std::vector<std::uint8_t>{0, 0});
            break;
        case 0x82:  // standard, endpoint, IN
            if (s.request == GET_STATUS) return in_data(s, std::vector<std::uint8_t>{0, 0});
            break;
        // Standard device OUT requests are acknowledged; the address and feature settings are not
        // kept.
        case 0x00:
            if (s.request == SET_CONFIGURATION) {
                configured_ = s.value != 0;
                return done;
            }
            if (s.request == SET_ADDRESS || s.request == CLEAR_FEATURE || s.request == SET_FEATURE) return done;
            break;
        case 0x01:
        case 0x02:
            if (s.request == SET_INTERFACE || s.request == CLEAR_FEATURE || s.request == SET_FEATURE) return done;
            break;
        case 0x21:  // class, interface, OUT
            if (s.request == HID_SET_IDLE || s.request == HID_SET_PROTOCOL) return done;
            if (s.request == HID_SET_REPORT) {
                if (!position_of(s.index)) return stall(s, "no such interface");
                if (role_of(s.index) == InterfaceRole::Control && type == REPORT_TYPE_FEATURE && index == 0) {
                    // Exactly REPORT_LEN bytes are required; any other length stalls with the
                    // length in the note.
                    if (out_data.size() != sim::REPORT_LEN)
                        return stall(s, fmt::format("feature report of {} bytes, expected 90", out_data.size()));
                    endpoint_.set(out_data.first<sim::REPORT_LEN>());
                    return done;
                }
                // Keyboard LED output reports are accepted and dropped.
                if (role_of(s.index) == InterfaceRole::Keyboard && type == REPORT_TYPE_OUTPUT) return done;  // LEDs
                return stall(s, "no such report");
            }
            break;
        case 0xa1:  // class, interface, IN
            // GET_IDLE and GET_PROTOCOL answer 0 and 1 for any interface, declared or not.
            if (s.request == HID_GET_IDLE) return in_data(s, std::vector<std::uint8_t>{0});
            if (s.request == HID_GET_PROTOCOL) return in_data(s, std::vector<std::uint8_t>{1});
            if (s.request == HID_GET_REPORT) {
                if (!position_of(s.index)) return stall(s, "no such interface");
                const InterfaceRole role = role_of(s.index);
                if (role == InterfaceRole::Control && type == REPORT_TYPE_FEATURE && index == 0) {
                    return in_data(s, endpoint_.get());
                }
                // Input reports read through control transfers are all zeros, meaning no buttons,
                // movement or keys.
                if (role == InterfaceRole::BootMouse && type == REPORT_TYPE_INPUT)
                    return in_data(s, std::vector<std::uint8_t>(BOOT_MOUSE_INPUT_LEN, 0));
                if (role == InterfaceRole::Keyboard && type == REPORT_TYPE_INPUT)
                    return in_data(s, std::vector<std::uint8_t>(KEYBOARD_INPUT_LEN, 0));
                return stall(s, "no such report");
            }
            break;
        default: break;
    }
    // Every request not returned above ends here, including known request types whose bRequest did
    // not match.
    return stall(s, "unknown request");
}

}  // namespace orvik::vmtest
