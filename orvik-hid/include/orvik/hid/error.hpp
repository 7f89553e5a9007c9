#pragma once
// The library's one error value: a kind plus what that kind carries.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvik::hid {

// What the HID layer reported when opening, writing or reading failed.
struct BackendFailure {
    std::string text;
};

enum class ErrorKind : std::uint8_t {
    Backend,
    PermissionDenied,
    Disconnected,
    DeviceNotFound,
    UnsupportedDevice,
    ShortRead,
    ResponseMismatch,
    CommandFailed,
    CommandTimedOut,
    CommandNotSupported,
    UnknownStatus,
    InvalidArgument,
};

class DeviceError {
public:
    static DeviceError backend(BackendFailure failure);
    static DeviceError permission_denied() { return DeviceError(ErrorKind::PermissionDenied); }
    static DeviceError disconnected() { return DeviceError(ErrorKind::Disconnected); }
    static DeviceError device_not_found(std::uint16_t vendor_id, std::uint16_t product_id);
    static DeviceError unsupported_device(std::uint16_t vendor_id, std::uint16_t product_id);
    static DeviceError short_read(std::size_t got, std::size_t expected);
    static DeviceError response_mismatch() { return DeviceError(ErrorKind::ResponseMismatch); }
    static DeviceError command_failed() { return DeviceError(ErrorKind::CommandFailed); }
    static DeviceError command_timed_out() { return DeviceError(ErrorKind::CommandTimedOut); }
    static DeviceError command_not_supported() { return DeviceError(ErrorKind::CommandNotSupported); }
    static DeviceError unknown_status(std::uint8_t status);
    // `text` must live for the whole run (a literal): the error refers to it.
    static DeviceError invalid_argument(std::string_view text);

    ErrorKind kind() const { return kind_; }
    // The display text: no trailing full stop, no line break.
    std::string message() const;

    const std::string& backend_text() const { return backend_text_; }
    std::uint16_t vendor_id() const { return vendor_id_; }
    std::uint16_t product_id() const { return product_id_; }
    std::size_t got() const { return got_; }
    std::size_t expected() const { return expected_; }
    std::uint8_t status() const { return status_; }
    std::string_view invalid_text() const { return invalid_text_; }

    friend bool operator==(const DeviceError&, const DeviceError&) = default;

private:
    explicit DeviceError(ErrorKind kind) : kind_(kind) {}
    static DeviceError with_ids(ErrorKind kind, std::uint16_t vendor_id, std::uint16_t product_id);

    ErrorKind kind_;
    std::string backend_text_;
    std::uint16_t vendor_id_ = 0;
    std::uint16_t product_id_ = 0;
    std::size_t got_ = 0;
    std::size_t expected_ = 0;
    std::uint8_t status_ = 0;
    std::string_view invalid_text_;
};

template <class T>
using Result = std::expected<T, DeviceError>;

// The HID layer's failure text decides: PermissionDenied, Disconnected, or Backend keeping the text.
DeviceError classify_backend_failure(BackendFailure failure);

}  // namespace orvik::hid
