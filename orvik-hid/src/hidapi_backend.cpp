// The real HID layer: hidapi's hidraw backend behind the library's seam.
#include <cwchar>
#include <memory>

#include <fmt/format.h>
#include <hidapi.h>

#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/utf8.hpp"

namespace orvik::hid {
namespace {

// hid_error of the device (or of the last open when null), as the library's failure text.
BackendFailure last_failure(hid_device* device) {
    // A null message gives a fixed text; otherwise each wide character is taken as one code point
    // and appended as UTF-8 after the "hidapi error: " prefix.
    const wchar_t* message = hid_error(device);
    if (!message) return BackendFailure{"hidapi error: (could not get error message)"};
    std::string text = "hidapi error: ";
    for (const wchar_t* p = message; *p; ++p) append_utf8(text, static_cast<char32_t>(*p));
    return BackendFailure{std::move(text)};
}

// Bus types other than the four listed become Unknown, which is_control treats like any
// non-Bluetooth bus.
HidBus bus_of(hid_bus_type type) {
    switch (type) {
    case HID_API_BUS_USB: return HidBus::Usb;
    case HID_API_BUS_BLUETOOTH: return HidBus::Bluetooth;
    case HID_API_BUS_I2C: return HidBus::I2c;
    case HID_API_BUS_SPI: return HidBus::Spi;
    default: return HidBus::Unknown;
    }
}

// Deleters so that unique_ptr hands hidapi handles back through hidapi's own release calls.
struct CloseDevice {
    void operator()(hid_device* d) const { hid_close(d); }
};
struct FreeEnumeration {
    void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};

// Owns one opened handle and closes it through CloseDevice when destroyed.
class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}

    std::expected<std::size_t, BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        // A negative count from hidapi is a failure, and its text is read from this same handle.
        int n = hid_send_feature_report(device_.get(), data.data(), data.size());
        if (n < 0) return std::unexpected(last_failure(device_.get()));
        return static_cast<std::size_t>(n);
    }

    std::expected<std::size_t, BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        int n = hid_get_feature_report(device_.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(last_failure(device_.get()));
        return static_cast<std::size_t>(n);
    }

private:
    std::unique_ptr<hid_device, CloseDevice> device_;
};

class HidapiContext final : public HidContext {
public:
    HidapiContext() = default;
    HidapiContext(const HidapiContext&) = delete;
    HidapiContext& operator=(const HidapiContext&) = delete;
    // Balances the hid_init done in open_hidapi_context.
    ~HidapiContext() override { hid_exit(); }

    std::expected<void, BackendFailure> refresh() override {
        // Cleared first so that a refresh replaces the list instead of appending to it.
        devices_.clear();
        // An empty list is a machine without HID devices, not a failure.
        std::unique_ptr<hid_device_info, FreeEnumeration> list(hid_enumerate(0, 0));
        // Zero vendor and product ids ask hidapi for every device; a record without a path is
        // stored with an empty one.
        for (const hid_device_info* info = list.get(); info; info = info->next) {
            devices_.push_back(HidDeviceInfo{info->path ? info->path : "", info->vendor_id, info->product_id,
                                             info->interface_number, bus_of(info->bus_type)});
        }
        return {};
    }

    // The reference stays valid across calls, but its contents change on the next refresh.
    const Enumeration& devices() const override { return devices_; }

    std::expected<std::unique_ptr<HidDevice>, BackendFailure> open_path(const std::string& path) override {
        hid_device* device = hid_open_path(path.c_str());
        // Null asks hidapi for the error of the last failed open.
        if (!device) return std::unexpected(last_failure(nullptr));
        return std::make_unique<HidapiDevice>(device);
    }

private:
    Enumeration devices_;
};

}  // namespace

std::expected<std::unique_ptr<HidContext>, BackendFailure> open_hidapi_context() {
    // A failed hid_init is reported before any context exists; the first refresh fills devices()
    // before the context is returned.
    if (hid_init() != 0) return std::unexpected(last_failure(nullptr));
    auto context = std::make_unique<HidapiContext>();
    if (auto listed = context->refresh(); !listed) return std::unexpected(listed.error());
    return context;
}

}  // namespace orvik::hid
