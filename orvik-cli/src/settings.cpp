/*
 * Three visitors over SetRequest: one names the action, one sends it to the mouse and one
 * describes the result. Each has one call operator per kind of request, and std::visit picks the
 * operator by the type the request holds. Lighting requests use the model's first LED zone.
 * apply_setting and describe_setting each have their own fallback for a model without lighting.
 */
#include "settings.hpp"

#include <fmt/format.h>

#include "format.hpp"

namespace orvik::cli {

// A short name of the action, such as "set polling rate", with no values in it.
std::string_view action_label(const SetRequest& request) {
    struct Label {
        std::string_view operator()(const SetDpi&) const { return "set DPI"; }
        std::string_view operator()(const SetStages&) const { return "set DPI stages"; }
        std::string_view operator()(const SetPolling&) const { return "set polling rate"; }
        std::string_view operator()(const SetBrightness&) const { return "set brightness"; }
        std::string_view operator()(const SetEffect&) const { return "set effect"; }
        std::string_view operator()(const SetIdle&) const { return "set idle"; }
        std::string_view operator()(const SetThreshold&) const { return "set threshold"; }
    };
    return std::visit(Label{}, request);
}

hid::Result<void> apply_setting(const hid::Device& device, const SetRequest& request) {
    // Without lighting the library refuses before looking at the zone.
    const hid::LedZone* zone = first_zone(device.model());
    // A default-constructed zone gives Apply a reference to hold when first_zone finds none.
    const hid::LedZone no_zone{};
    const hid::LedZone& target = zone ? *zone : no_zone;

    struct Apply {
        const hid::Device& device;
        const hid::LedZone& zone;
        // The one DPI value goes to both arguments, e.g. 1600 is sent as 1600 and 1600.
        hid::Result<void> operator()(const SetDpi& r) const { return hid::set_dpi(device, r.dpi, r.dpi); }
        hid::Result<void> operator()(const SetStages& r) const {
            // The active stage and the stage list go out together in one call.
            return hid::set_dpi_stages(device, r.active, r.stages);
        }
        hid::Result<void> operator()(const SetPolling& r) const { return hid::set_polling_rate(device, r.hz); }
        hid::Result<void> operator()(const SetBrightness& r) const {
            return hid::set_brightness(device, zone, r.brightness);
        }
        hid::Result<void> operator()(const SetEffect& r) const { return hid::set_effect(device, zone, r.effect); }
        hid::Result<void> operator()(const SetIdle& r) const { return hid::set_idle_time(device, r.seconds); }
        hid::Result<void> operator()(const SetThreshold& r) const {
            return hid::set_low_battery_threshold(device, r.percent);
        }
    };
    // Apply borrows the device and the zone, which both outlive this call.
    return std::visit(Apply{device, target}, request);
}

std::string describe_setting(const hid::DeviceModel& model, const SetRequest& request) {
    const hid::LedZone* zone = first_zone(model);
    // Without a zone the text reads, e.g., "brightness of lighting set to 50".
    const std::string_view zone_name = zone ? zone->name : std::string_view("lighting");
    struct Describe {
        std::string_view zone;
        std::string operator()(const SetDpi& r) const { return fmt::format("DPI set to {}", r.dpi); }
        std::string operator()(const SetStages& r) const {
            // The stage list is shown with its active stage marked by stages_with_active.
            return fmt::format("DPI stages set to {}", stages_with_active(r.stages, r.active));
        }
        std::string operator()(const SetPolling& r) const { return fmt::format("polling rate set to {} Hz", r.hz); }
        std::string operator()(const SetBrightness& r) const {
            return fmt::format("brightness of {} set to {}", zone, r.brightness);
        }
        std::string operator()(const SetEffect& r) const {
            // The effect is shown by the label found through its code, not as the request holds
            // it.
            return fmt::format("effect of {} set to {}", zone, hid::effect_label(hid::effect_code(r.effect)));
        }
        std::string operator()(const SetIdle& r) const { return fmt::format("idle time set to {} s", r.seconds); }
        std::string operator()(const SetThreshold& r) const {
            return fmt::format("low-battery threshold set to {} %", r.percent);
        }
    };
    // Describe keeps only the zone name, so nothing of the model is needed after this point.
    return std::visit(Describe{zone_name}, request);
}

}  // namespace orvik::cli
