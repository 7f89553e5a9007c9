/*
 * Builds DeviceError values and turns them into text for the user. Each factory sets the kind and
 * only the fields that kind's message reads, and message switches on the kind to format them.
 * classify_backend_failure sorts raw backend text into permission-denied or disconnected errors by
 * case-insensitive substring tests, and otherwise keeps the text as a Backend error.
 */
#include "orvik/hid/error.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace orvik::hid {

// The failure is taken by value so its text can be moved into the error.
DeviceError DeviceError::backend(BackendFailure failure) {
    DeviceError e(ErrorKind::Backend);
    e.backend_text_ = std::move(failure.text);
    return e;
}

// Shared by the two id-carrying kinds; message prints both ids as four hex digits.
DeviceError DeviceError::with_ids(ErrorKind kind, std::uint16_t vendor_id, std::uint16_t product_id) {
    DeviceError e(kind);
    e.vendor_id_ = vendor_id;
    e.product_id_ = product_id;
    return e;
}

DeviceError DeviceError::device_not_found(std::uint16_t vendor_id, std::uint16_t product_id) {
    return with_ids(ErrorKind::DeviceNotFound, vendor_id, product_id);
}

DeviceError DeviceError::unsupported_device(std::uint16_t vendor_id, std::uint16_t product_id) {
    return with_ids(ErrorKind::UnsupportedDevice, vendor_id, product_id);
}

// Both counts appear in the ShortRead message only.
DeviceError DeviceError::short_read(std::size_t got, std::size_t expected) {
    DeviceError e(ErrorKind::ShortRead);
    e.got_ = got;
    e.expected_ = expected;
    return e;
}

// The status byte is printed as two hex digits, e.g. 7 as "0x07".
DeviceError DeviceError::unknown_status(std::uint8_t status) {
    DeviceError e(ErrorKind::UnknownStatus);
    e.status_ = status;
    return e;
}

// The text appears after "invalid argument: " in the message.
DeviceError DeviceError::invalid_argument(std::string_view text) {
    DeviceError e(ErrorKind::InvalidArgument);
    e.invalid_text_ = text;
    return e;
}

// Each case reads only its own kind's fields; e.g. device_not_found(0x0abc, 0x12) yields "no
// Norvel device with VID:PID 0abc:0012 found on this system".
std::string DeviceError::message() const {
    switch (kind_) {
    case ErrorKind::Backend:
        return fmt::format("HID I/O error: {}", backend_text_);
    case ErrorKind::PermissionDenied:
        return "permission denied opening Norvel HID device. Run `orvik udev install` to grant the "
               "local user access on Linux, or run with sudo";
    case ErrorKind::Disconnected:
        return "Norvel device disconnected";
    case ErrorKind::DeviceNotFound:
        return fmt::format("no Norvel device with VID:PID {:04x}:{:04x} found on this system", vendor_id_,
                           product_id_);
    case ErrorKind::UnsupportedDevice:
        return fmt::format("device {:04x}:{:04x} is not yet supported by orvik-hid", vendor_id_, product_id_);
    case ErrorKind::ShortRead:
        return fmt::format("short HID read: got {} bytes, expected {}", got_, expected_);
    case ErrorKind::ResponseMismatch:
        return "response did not match request (class/cmd/seq mismatch)";
    case ErrorKind::CommandFailed:
        return "device reported the command failed";
    case ErrorKind::CommandTimedOut:
        return "device timed out responding to command";
    case ErrorKind::CommandNotSupported:
        return "device reports the command is not supported";
    case ErrorKind::UnknownStatus:
        return fmt::format("device returned unknown status byte 0x{:02x}", status_);
    case ErrorKind::InvalidArgument:
        return fmt::format("invalid argument: {}", invalid_text_);
    }
    // Reached when kind_ matches none of the cases above.
    return "unknown error";
}

namespace {

// Returns true at the first needle found; an empty list of needles gives false.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles) {
        if (haystack.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

DeviceError classify_backend_failure(BackendFailure failure) {
    // Only ASCII letters are folded; every other byte stays as it is.
    std::string lower = failure.text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Permission is tested before disconnection, so a text such as "Permission denied: device
    // disconnected" becomes PermissionDenied.
    if (contains_any(lower, {"permission", "eacces", "access is denied"})) return DeviceError::permission_denied();
    if (contains_any(lower, {"no such device", "disconnect", "not connected", "enoent"}))
        return DeviceError::disconnected();
    // The Backend error keeps the original text, not the lowered copy.
    return DeviceError::backend(std::move(failure));
}

}  // namespace orvik::hid
