/*
 * Matches enumerated HID records against the device catalog and opens the control node of a
 * supported mouse. A record counts as a control node when its vendor and product ids equal a
 * model's and either its interface equals the model's, the wanted interface is negative, or the
 * record is on Bluetooth. control_nodes and present_models only inspect a list. open_device takes
 * the first matching record, opens its path through the context and sorts failures with
 * classify_backend_failure. find_supported_device tries catalog models in order, and
 * open_requested_device first requires the requested ids to be in the catalog.
 */
#include "orvik/hid/device.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "orvik/hid/log.hpp"
#include "orvik/hid/printable.hpp"

namespace orvik::hid {
namespace {

// The rule of is_control_record for ids and an interface rather than a catalog model.
bool is_control(const HidDeviceInfo& record, std::uint16_t vendor_id, std::uint16_t product_id,
                std::int32_t interface_number) {
    // The ids must match before the interface or bus is looked at.
    if (record.vendor_id != vendor_id || record.product_id != product_id) return false;
    // A Bluetooth node has no interfaces (hidapi reports -1); its one node is the mouse's.
    if (interface_number < 0 || record.bus == HidBus::Bluetooth) return true;
    return record.interface_number == interface_number;
}

// The first record with the ids and the interface (any when negative, or on Bluetooth).
const HidDeviceInfo* find_record(const Enumeration& devices, std::uint16_t vendor_id, std::uint16_t product_id,
                                 std::int32_t interface_number) {
    // The pointer points into `devices`, so it is usable only while that enumeration lives
    // unchanged.
    for (const HidDeviceInfo& info : devices)
        if (is_control(info, vendor_id, product_id, interface_number)) return &info;
    return nullptr;
}

}  // namespace

bool is_control_record(const DeviceModel& model, const HidDeviceInfo& record) {
    return is_control(record, model.vendor_id, model.product_id, model.interface_number);
}

// Catalog order is the outer loop, so results are grouped by model; `only` is compared by address,
// so it must point at the catalog entry itself, and a pointer to a copy matches nothing.
std::vector<ControlNode> control_nodes(const Enumeration& devices, const DeviceModel* only) {
    std::vector<ControlNode> found;
    for (const DeviceModel& model : device_catalog()) {
        if (only != nullptr && only != &model) continue;
        for (const HidDeviceInfo& node : devices)
            if (is_control_record(model, node)) found.push_back({&model, node});
    }
    return found;
}

Result<Device> open_control_node(HidContext& context, const ControlNode& node) {
    const DeviceModel& model = *node.model;
    // The one-record enumeration makes open_device open exactly this node rather than the first
    // matching record of the full list.
    auto opened = open_device(context, Enumeration{node.node}, model.vendor_id, model.product_id, model.interface_number);
    if (!opened) return std::unexpected(opened.error());
    return Device(model, std::move(*opened));
}

// Each model is listed at most once, in catalog order, however many of its nodes are present.
std::vector<const DeviceModel*> present_models(const Enumeration& devices) {
    std::vector<const DeviceModel*> found;
    for (const DeviceModel& model : device_catalog())
        if (std::ranges::any_of(devices, [&](const HidDeviceInfo& record) { return is_control_record(model, record); }))
            found.push_back(&model);
    return found;
}

Result<OpenedHid> open_device(HidContext& context, const Enumeration& devices, std::uint16_t vendor_id,
                              std::uint16_t product_id, std::int32_t interface_number) {
    const HidDeviceInfo* record = find_record(devices, vendor_id, product_id, interface_number);
    // The not-found error carries the requested ids but not the interface.
    if (!record) return std::unexpected(DeviceError::device_not_found(vendor_id, product_id));

    constexpr auto target = log::HID_TRANSPORT_TARGET;
    // Checked first so that the message is only formatted when it will be written; quoted escapes
    // control bytes in the path.
    if (log::enabled(target, log::Level::Debug)) {
        log::write(target, log::Level::Debug,
                   fmt::format("opening Norvel device {:04x}:{:04x} interface {} path {}", vendor_id, product_id,
                               record->interface_number, quoted(record->path)));
    }

    auto opened = context.open_path(record->path);
    // Permission and disconnection texts become their own error kinds; any other text stays a
    // Backend error.
    if (!opened) return std::unexpected(classify_backend_failure(std::move(opened.error())));
    return OpenedHid{std::move(*opened), RESPONSE_DELAY, record->path};
}

Result<Device> find_supported_device(HidContext& context, const Enumeration& devices) {
    std::optional<DeviceError> remembered;
    for (const DeviceModel& model : device_catalog()) {
        bool present = false;
        for (const HidDeviceInfo& info : devices) {
            // Presence here tests ids only, unlike is_control, so a model whose ids appear only on
            // other USB interfaces still reaches open_device, and the device_not_found it returns
            // becomes the remembered error.
            if (info.vendor_id == model.vendor_id && info.product_id == model.product_id) {
                present = true;
                break;
            }
        }
        if (!present) continue;
        auto opened = open_device(context, devices, model.vendor_id, model.product_id, model.interface_number);
        if (opened) return Device(model, std::move(*opened));
        // Only the latest failure is kept; a later model's error replaces an earlier one.
        remembered = std::move(opened.error());
    }
    if (remembered) return std::unexpected(std::move(*remembered));
    // Reached when no catalog model's ids are present at all; the error shows the vendor id with
    // product 0000.
    return std::unexpected(DeviceError::device_not_found(NORVEL_VENDOR_ID, 0x0000));
}

Result<Device> open_requested_device(HidContext& context, const Enumeration& devices, VidPid requested) {
    // Ids outside the catalog give unsupported_device even when such a device is attached; known
    // ids are opened on the catalog's interface.
    const DeviceModel* model = find_model(requested.vendor_id, requested.product_id);
    if (!model) return std::unexpected(DeviceError::unsupported_device(requested.vendor_id, requested.product_id));
    auto opened = open_device(context, devices, requested.vendor_id, requested.product_id, model->interface_number);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Device(*model, std::move(*opened));
}

}  // namespace orvik::hid
