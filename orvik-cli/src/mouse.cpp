/*
 * Reads the state of one mouse and finds which catalog mice are plugged in. read_info passes the
 * reading to the library's device-state query. disconnection then scans that reading for a mouse
 * that went away. list_present_mice pairs each catalog model with its control nodes and tries to
 * open each node.
 */
#include "mouse.hpp"

#include <utility>

namespace orvik::cli {

MouseInfo read_info(const hid::Device& device) { return hid::read_device_state(device); }

std::optional<hid::DeviceError> disconnection(const MouseInfo& info) {
    std::optional<hid::DeviceError> found;
    auto check = [&](const auto& result) {
        // Only the first Disconnected error is kept: once found is set, later fields cannot
        // replace it, and errors of other kinds are passed over.
        if (!found && !result && result.error().kind() == hid::ErrorKind::Disconnected) found = result.error();
    };
    // An absent field was not queried, so it has nothing to report.
    auto check_optional = [&](const auto& field) {
        if (field) check(*field);
    };
    check(info.serial);
    check(info.firmware);
    check_optional(info.dpi);
    check_optional(info.polling_rate);
    check_optional(info.brightness);
    check_optional(info.dpi_stages);
    check_optional(info.battery);
    check_optional(info.idle_seconds);
    return found;
}

std::vector<PresentMouse> list_present_mice(hid::HidContext& context) {
    std::vector<PresentMouse> found;
    // Models form the outer loop, so the list follows catalog order first and enumeration order
    // only within one model.
    for (const hid::DeviceModel& model : hid::device_catalog()) {
        for (const hid::HidDeviceInfo& node : context.devices()) {
            if (!hid::is_control_record(model, node)) continue;
            PresentMouse mouse{&model, node, std::nullopt};
            // Opened only to learn whether access works; closed again at once.
            auto opened = context.open_path(node.path);
            // A node that fails to open stays in the list and carries the classified reason.
            if (!opened) mouse.open_error = hid::classify_backend_failure(std::move(opened.error()));
            found.push_back(std::move(mouse));
        }
    }
    return found;
}

}  // namespace orvik::cli
