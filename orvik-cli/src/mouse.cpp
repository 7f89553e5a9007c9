#include "mouse.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "json.hpp"

namespace orvik::cli {

namespace {

constexpr std::string_view UNAVAILABLE = "(unavailable)";

const hid::LedZone* first_zone(const hid::DeviceModel& model) {
    if (!model.lighting || model.lighting->zones.empty()) return nullptr;
    return &model.lighting->zones.front();
}

std::string vid_pid_of(const hid::DeviceModel& model) {
    return hid::to_string(hid::VidPid{model.vendor_id, model.product_id});
}

std::string stage_text(const hid::DpiStage& s) {
    return s.x == s.y ? fmt::format("{}", s.x) : fmt::format("{}:{}", s.x, s.y);
}

std::string stages_with_active(const std::vector<hid::DpiStage>& stages, unsigned active) {
    if (stages.empty()) return fmt::format("none (active: {})", active);
    return fmt::format("{} (active: {})", format_stages(stages), active);
}

// The rows of `orvik info`, label and value.
using Rows = std::vector<std::pair<std::string_view, std::string>>;

template <class T, class F>
std::string shown(const hid::Result<T>& result, F&& format) {
    return result ? format(*result) : std::string(UNAVAILABLE);
}

std::string aligned(const Rows& rows) {
    std::size_t width = 0;
    for (const auto& [label, value] : rows) width = std::max(width, label.size());
    std::string out;
    for (const auto& [label, value] : rows) out += fmt::format("{:<{}}  {}\n", label, width, value);
    return out;
}

std::string effects_text(std::span<const hid::EffectCode> effects) {
    bool all_seven = effects.size() == 7;
    for (std::size_t i = 0; all_seven && i < effects.size(); ++i) all_seven = effects[i] == i;
    if (all_seven) return "0-6";
    std::string out;
    for (hid::EffectCode code : effects) {
        if (!out.empty()) out += ',';
        out += fmt::format("{}", code);
    }
    return out;
}

}  // namespace

hid::Result<hid::Device> open_mouse(hid::HidContext& context, std::optional<hid::VidPid> requested) {
    if (!requested) return hid::find_supported_device(context, context.devices());
    return hid::open_requested_device(context, context.devices(), *requested);
}

MouseInfo read_info(const hid::Device& device) { return hid::read_device_state(device); }

std::string format_stages(const std::vector<hid::DpiStage>& stages) {
    std::string out;
    for (const hid::DpiStage& s : stages) {
        if (!out.empty()) out += ", ";
        out += stage_text(s);
    }
    return out;
}

std::string format_info_text(const MouseInfo& info) {
    const hid::DeviceModel& model = *info.model;
    Rows rows;
    rows.emplace_back("Model", std::string(model.name));
    rows.emplace_back("VID:PID", vid_pid_of(model));
    rows.emplace_back("Serial", shown(info.serial, [](const std::string& s) { return s; }));
    rows.emplace_back("Firmware", shown(info.firmware, [](const hid::FirmwareVersion& f) {
                          return fmt::format("v{}.{}", f.major, f.minor);
                      }));
    if (info.dpi)
        rows.emplace_back("DPI", shown(*info.dpi, [](const hid::Resolution& r) {
                              return r.x == r.y ? fmt::format("{}", r.x) : fmt::format("{} x {}", r.x, r.y);
                          }));
    if (info.polling_rate)
        rows.emplace_back("Polling rate", shown(*info.polling_rate, [](const std::optional<std::uint16_t>& hz) {
                              return hz ? fmt::format("{} Hz", *hz) : std::string("(unknown rate code)");
                          }));
    if (info.brightness)
        rows.emplace_back("Brightness", shown(*info.brightness, [&](std::uint8_t b) {
                              return fmt::format("{} ({})", b, first_zone(model)->name);
                          }));
    if (info.dpi_stages)
        rows.emplace_back("DPI stages", shown(*info.dpi_stages, [](const hid::DpiStages& s) {
                              return stages_with_active(s.stages, s.active_stage);
                          }));
    if (info.battery) {
        rows.emplace_back("Battery", shown(*info.battery, [](const hid::BatteryStatus& b) {
                              return fmt::format("{} %, {}", b.level, b.charging ? "charging" : "not charging");
                          }));
        rows.emplace_back("Low battery", shown(*info.battery, [](const hid::BatteryStatus& b) {
                              return fmt::format("warning at {} %", b.low_threshold);
                          }));
    }
    if (info.idle_seconds)
        rows.emplace_back("Idle time", shown(*info.idle_seconds, [](std::uint16_t s) { return fmt::format("{} s", s); }));
    return aligned(rows);
}

std::string format_info_json(const MouseInfo& info) {
    const hid::DeviceModel& model = *info.model;
    JsonWriter j;
    j.begin_object();
    j.key("model").value(model.name);
    j.key("vid_pid").value(vid_pid_of(model));
    j.key("serial");
    if (info.serial) j.value(*info.serial); else j.null();
    j.key("firmware");
    if (info.firmware) j.value(fmt::format("v{}.{}", info.firmware->major, info.firmware->minor)); else j.null();
    if (info.dpi) {
        j.key("dpi");
        if (*info.dpi) {
            j.begin_object();
            j.key("x").value((*info.dpi)->x);
            j.key("y").value((*info.dpi)->y);
            j.end_object();
        } else {
            j.null();
        }
    }
    if (info.polling_rate) {
        j.key("polling_rate");
        if (*info.polling_rate && **info.polling_rate) j.value(***info.polling_rate); else j.null();
    }
    if (info.brightness) {
        j.key("brightness");
        if (*info.brightness) j.value(**info.brightness); else j.null();
        j.key("brightness_zone").value(first_zone(model)->name);
    }
    if (info.dpi_stages) {
        j.key("dpi_stages");
        if (*info.dpi_stages) {
            const hid::DpiStages& s = **info.dpi_stages;
            j.begin_object();
            j.key("active").value(s.active_stage);
            j.key("stages");
            j.begin_array();
            for (const hid::DpiStage& stage : s.stages) {
                j.begin_object();
                j.key("x").value(stage.x);
                j.key("y").value(stage.y);
                j.end_object();
            }
            j.end_array();
            j.end_object();
        } else {
            j.null();
        }
    }
    if (info.battery) {
        j.key("battery");
        if (*info.battery) {
            const hid::BatteryStatus& b = **info.battery;
            j.begin_object();
            j.key("level").value(b.level);
            j.key("charging").value(b.charging);
            j.key("low_threshold").value(b.low_threshold);
            j.end_object();
        } else {
            j.null();
        }
    }
    if (info.idle_seconds) {
        j.key("idle_seconds");
        if (*info.idle_seconds) j.value(**info.idle_seconds); else j.null();
    }
    j.end_object();
    return j.finish();
}

std::vector<PresentMouse> list_present_mice(hid::HidContext& context) {
    std::vector<PresentMouse> found;
    for (const hid::DeviceModel& model : hid::device_catalog()) {
        for (const hid::HidDeviceInfo& node : context.devices()) {
            if (node.vendor_id != model.vendor_id || node.product_id != model.product_id) continue;
            if (model.interface_number >= 0 && node.interface_number != model.interface_number) continue;
            PresentMouse mouse{&model, node, std::nullopt};
            // Opened only to learn whether access works; closed again at once.
            auto opened = context.open_path(node.path);
            if (!opened) mouse.open_error = hid::classify_backend_failure(std::move(opened.error()));
            found.push_back(std::move(mouse));
        }
    }
    return found;
}

std::string format_present_text(const std::vector<PresentMouse>& mice) {
    std::size_t name_width = 0;
    std::size_t path_width = 0;
    for (const PresentMouse& m : mice) {
        name_width = std::max(name_width, m.model->name.size());
        path_width = std::max(path_width, m.node.path.size());
    }
    std::string out;
    for (const PresentMouse& m : mice) {
        std::string status = m.open_error ? fmt::format("cannot open: {}", m.open_error->message()) : "ok";
        out += fmt::format("{:<{}}  {}  interface {}  {:<{}}  {}\n", m.model->name, name_width, vid_pid_of(*m.model),
                           m.node.interface_number, m.node.path, path_width, status);
    }
    return out;
}

std::string format_present_json(const std::vector<PresentMouse>& mice) {
    JsonWriter j;
    j.begin_array();
    for (const PresentMouse& m : mice) {
        j.begin_object();
        j.key("model").value(m.model->name);
        j.key("vid_pid").value(vid_pid_of(*m.model));
        j.key("interface").value(m.node.interface_number);
        j.key("path").value(m.node.path);
        j.key("accessible").value(!m.open_error.has_value());
        j.key("error");
        if (m.open_error) j.value(m.open_error->message()); else j.null();
        j.end_object();
    }
    j.end_array();
    return j.finish();
}

std::string capability_summary(const hid::DeviceModel& model) {
    std::vector<std::string> parts;
    if (model.dpi) {
        parts.push_back(fmt::format("dpi\u2264{}", model.dpi->max_dpi));
        if (model.dpi->max_stages != 0) parts.push_back(fmt::format("stages={}", model.dpi->max_stages));
    }
    if (model.polling) parts.emplace_back("polling");
    if (model.idle) parts.emplace_back("idle");
    if (model.lighting) {
        std::string zones;
        for (const hid::LedZone& z : model.lighting->zones) {
            if (!zones.empty()) zones += ',';
            zones += z.name;
        }
        parts.push_back("lighting=" + zones);
        parts.push_back("effects=" + effects_text(model.lighting->effects));
    }
    if (model.battery_txn_id) parts.emplace_back("battery");
    if (parts.empty()) return "-";
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::string format_models_text() {
    std::size_t name_width = 0;
    for (const hid::DeviceModel& m : hid::device_catalog()) name_width = std::max(name_width, m.name.size());
    std::string out;
    for (const hid::DeviceModel& m : hid::device_catalog())
        out += fmt::format("{}  {:<{}}  {}\n", vid_pid_of(m), m.name, name_width, capability_summary(m));
    return out;
}

std::string format_models_json() {
    JsonWriter j;
    j.begin_array();
    for (const hid::DeviceModel& m : hid::device_catalog()) {
        j.begin_object();
        j.key("vid_pid").value(vid_pid_of(m));
        j.key("vendor_id").value(m.vendor_id);
        j.key("product_id").value(m.product_id);
        j.key("name").value(m.name);
        j.key("interface").value(m.interface_number);
        j.key("dpi");
        if (m.dpi) {
            j.begin_object();
            j.key("min").value(m.dpi->min_dpi);
            j.key("max").value(m.dpi->max_dpi);
            j.key("max_stages").value(m.dpi->max_stages);
            j.end_object();
        } else {
            j.null();
        }
        j.key("polling_rates");
        if (m.polling) {
            j.begin_array();
            for (std::uint16_t hz : m.polling->rates) j.value(hz);
            j.end_array();
        } else {
            j.null();
        }
        j.key("idle");
        if (m.idle) {
            j.begin_object();
            j.key("min_seconds").value(m.idle->min_seconds);
            j.key("max_seconds").value(m.idle->max_seconds);
            j.end_object();
        } else {
            j.null();
        }
        j.key("lighting");
        if (m.lighting) {
            j.begin_object();
            j.key("zones");
            j.begin_array();
            for (const hid::LedZone& z : m.lighting->zones) j.value(z.name);
            j.end_array();
            j.key("effects");
            j.begin_array();
            for (hid::EffectCode code : m.lighting->effects) j.value(code);
            j.end_array();
            j.end_object();
        } else {
            j.null();
        }
        j.key("battery").value(m.battery_txn_id.has_value());
        j.end_object();
    }
    j.end_array();
    return j.finish();
}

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
    const hid::LedZone no_zone{};
    const hid::LedZone& target = zone ? *zone : no_zone;

    struct Apply {
        const hid::Device& device;
        const hid::LedZone& zone;
        hid::Result<void> operator()(const SetDpi& r) const { return hid::set_dpi(device, r.dpi, r.dpi); }
        hid::Result<void> operator()(const SetStages& r) const {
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
    return std::visit(Apply{device, target}, request);
}

std::string describe_setting(const hid::DeviceModel& model, const SetRequest& request) {
    const hid::LedZone* zone = first_zone(model);
    const std::string_view zone_name = zone ? zone->name : std::string_view("lighting");
    struct Describe {
        std::string_view zone;
        std::string operator()(const SetDpi& r) const { return fmt::format("DPI set to {}", r.dpi); }
        std::string operator()(const SetStages& r) const {
            return fmt::format("DPI stages set to {}", stages_with_active(r.stages, r.active));
        }
        std::string operator()(const SetPolling& r) const { return fmt::format("polling rate set to {} Hz", r.hz); }
        std::string operator()(const SetBrightness& r) const {
            return fmt::format("brightness of {} set to {}", zone, r.brightness);
        }
        std::string operator()(const SetEffect& r) const {
            return fmt::format("effect of {} set to {}", zone, hid::effect_label(hid::effect_code(r.effect)));
        }
        std::string operator()(const SetIdle& r) const { return fmt::format("idle time set to {} s", r.seconds); }
        std::string operator()(const SetThreshold& r) const {
            return fmt::format("low-battery threshold set to {} %", r.percent);
        }
    };
    return std::visit(Describe{zone_name}, request);
}

}  // namespace orvik::cli
