/*
 * Works on a SetRequest, a variant that holds one kind of mouse setting, through three visitors.
 * action_label names the kind, apply_setting sends it to a device through the matching hid call,
 * and describe_setting turns it into the sentence shown after it was set. Lighting requests
 * without a zone go to the model's first zone both when sending and when describing, so the text
 * matches what was sent.
 */
#include "orvik/settings/request.hpp"

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "orvik/settings/limits.hpp"

namespace orvik::settings {

std::string_view action_label(const SetRequest& request) {
    // std::visit needs an overload for each alternative of SetRequest, so all three visitors must
    // grow together when a new kind of request is added.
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

namespace {

// The zone a lighting setting goes to. Without lighting the library refuses before looking at it.
hid::LedZone target_zone(const hid::DeviceModel& model, const std::optional<hid::LedZone>& zone) {
    if (zone) return *zone;
    const hid::LedZone* first = first_zone(model);
    // With no zone given and no zones in the model, a value-initialised LedZone is passed on.
    return first ? *first : hid::LedZone{};
}

}  // namespace

hid::Result<void> apply_setting(const hid::Device& device, const SetRequest& request) {
    struct Apply {
        const hid::Device& device;
        hid::Result<void> operator()(const SetDpi& r) const {
            // A request without a separate vertical value sends the same DPI on both axes, for
            // example 800 as 800 by 800.
            return hid::set_dpi(device, r.dpi, r.dpi_y.value_or(r.dpi));
        }
        hid::Result<void> operator()(const SetStages& r) const {
            return hid::set_dpi_stages(device, r.active, r.stages);
        }
        hid::Result<void> operator()(const SetPolling& r) const { return hid::set_polling_rate(device, r.hz); }
        hid::Result<void> operator()(const SetBrightness& r) const {
            return hid::set_brightness(device, target_zone(device.model(), r.zone), r.brightness);
        }
        hid::Result<void> operator()(const SetEffect& r) const {
            return hid::set_effect(device, target_zone(device.model(), r.zone), r.effect);
        }
        hid::Result<void> operator()(const SetIdle& r) const { return hid::set_idle_time(device, r.seconds); }
        hid::Result<void> operator()(const SetThreshold& r) const {
            return hid::set_low_battery_threshold(device, r.percent);
        }
    };
    // The visitor holds only a reference to the device, and any hid error comes back as the Result
    // that call returned.
    return std::visit(Apply{device}, request);
}

std::string describe_setting(const hid::DeviceModel& model, const SetRequest& request) {
    struct Describe {
        const hid::DeviceModel& model;
        std::string_view zone_name(const std::optional<hid::LedZone>& zone) const {
            if (zone) return zone->name;
            const hid::LedZone* first = first_zone(model);
            // Picks the zone the same way target_zone does, and uses "lighting" when the model has
            // no zone to name.
            return first ? first->name : std::string_view("lighting");
        }
        std::string operator()(const SetDpi& r) const {
            // Equal axes read as one number: 800 and 800 give "DPI set to 800", while 800 and 1600
            // give "DPI set to 800 x 1600".
            if (!r.dpi_y || *r.dpi_y == r.dpi) return fmt::format("DPI set to {}", r.dpi);
            return fmt::format("DPI set to {} x {}", r.dpi, *r.dpi_y);
        }
        std::string operator()(const SetStages& r) const {
            return fmt::format("DPI stages set to {}", stages_with_active(r.stages, r.active));
        }
        std::string operator()(const SetPolling& r) const { return fmt::format("polling rate set to {} Hz", r.hz); }
        std::string operator()(const SetBrightness& r) const {
            return fmt::format("brightness of {} set to {}", zone_name(r.zone), r.brightness);
        }
        std::string operator()(const SetEffect& r) const {
            return fmt::format("effect of {} set to {}", zone_name(r.zone),
                               hid::effect_label(hid::effect_code(r.effect)));
        }
        std::string operator()(const SetIdle& r) const { return fmt::format("idle time set to {} s", r.seconds); }
        std::string operator()(const SetThreshold& r) const {
            // The mouse keeps 5 to 25 %: say what it holds, and that the request was limited.
            const std::uint8_t held = effective_threshold(r.percent);
            if (held == r.percent) return fmt::format("low-battery threshold set to {} %", held);
            return fmt::format("low-battery threshold set to {} % (limited from {} %: the mouse keeps {} to {} %)",
                               held, r.percent, MIN_HELD_THRESHOLD, MAX_HELD_THRESHOLD);
        }
    };
    return std::visit(Describe{model}, request);
}

}  // namespace orvik::settings
