/*
 * Session's methods wrap the Environment's openers and print each failure as "error: ..." with
 * exit status 1. open_device chains open_context and open_mouse. A caller therefore gets both the
 * HID layer and the mouse, or nothing with the failure already printed. device_failure turns a
 * library error into printable text.
 */
#include "session.hpp"

#include <ostream>

#include <fmt/format.h>

#include "format.hpp"
#include "orvik/hid/catalog.hpp"

namespace orvik::cli {

int Session::failure(std::string_view message) {
    env_.err << fmt::format("error: {}\n", message);
    return EXIT_DEVICE_OR_SYSTEM;
}

int Session::hand_over() {
    // Without a hand-over function the command cannot run here, and that is reported like any
    // other failure.
    if (!env_.hand_over) return failure("this command needs the orvik-agent program");
    return env_.hand_over();
}

int Session::device_failure(const hid::DeviceError& error) {
    // The search for any supported mouse reports 1532:0000, an id nobody asked for.
    if (error.kind() == hid::ErrorKind::DeviceNotFound && error.vendor_id() == hid::NORVEL_VENDOR_ID &&
        error.product_id() == 0)
        return failure("no supported Norvel mouse found");
    // The reason may quote the system's text and the node's path: shown like every device text.
    return failure(printable(error.message()));
}

std::expected<std::unique_ptr<hid::HotplugSource>, std::string> Session::open_hotplug() {
    // Nothing is printed here: the caller gets a text to warn with and goes on without
    // announcements.
    if (!env_.open_hotplug) return std::unexpected(std::string("no device announcements here"));
    auto source = env_.open_hotplug(simulate_);
    if (!source) return std::unexpected(std::move(source.error().text));
    return std::move(*source);
}

std::unique_ptr<hid::HidContext> Session::open_context() {
    auto context = env_.open_hid(simulate_);
    if (!context) {
        // The status is dropped; the empty pointer alone tells the caller that the error has been
        // printed.
        device_failure(hid::DeviceError::backend(std::move(context.error())));
        return nullptr;
    }
    return std::move(*context);
}

hid::Result<hid::Device> Session::open_mouse(hid::HidContext& context, std::optional<hid::VidPid> requested) {
    if (!requested) return hid::find_supported_device(context, context.devices());
    return hid::open_requested_device(context, context.devices(), *requested);
}

std::optional<OpenedMouse> Session::open_device(std::optional<hid::VidPid> requested) {
    auto context = open_context();
    if (!context) return std::nullopt;
    auto device = open_mouse(*context, requested);
    if (!device) {
        device_failure(device.error());
        return std::nullopt;
    }
    // OpenedMouse declares device after context, so on destruction the device goes first, before
    // the context it was found on.
    return OpenedMouse{std::move(context), std::move(*device)};
}

std::optional<settings::RememberedStore> Session::remembered_store() {
    // A configured folder is used as given and cannot fail; only the lookup of the user's own
    // folder can fail.
    if (env_.config_home) return settings::RememberedStore(*env_.config_home);
    auto store = settings::RememberedStore::for_user();
    if (!store) {
        failure(store.error());
        return std::nullopt;
    }
    return std::move(*store);
}

}  // namespace orvik::cli
