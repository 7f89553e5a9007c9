// `orvik info`: the state of one mouse.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "format.hpp"
#include "json_output.hpp"
#include "mouse.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

// A one-zone model's output stays as it always was; several zones are listed.
bool has_several_zones(const hid::DeviceModel& model) { return model.lighting && model.lighting->zones.size() > 1; }

// Called only behind has_several_zones, which ensures `model.lighting` is set before it is
// dereferenced here.
std::vector<std::string_view> zone_names(const hid::DeviceModel& model) {
    std::vector<std::string_view> names;
    for (const hid::LedZone& z : model.lighting->zones) names.push_back(z.name);
    return names;
}

// Aligned "Label   value" lines; a failed query reads "(unavailable)".
std::string info_text(const MouseInfo& info) {
    const hid::DeviceModel& model = *info.model;
    Rows rows;
    rows.emplace_back("Model", std::string(model.name));
    rows.emplace_back("VID:PID", vid_pid_of(model));
    // Serial and firmware rows are always present; the optional rows below are left out when
    // MouseInfo holds no query for the capability, while a failed query still gets its row.
    rows.emplace_back("Serial", shown(info.serial, [](const std::string& s) { return printable(s); }));
    rows.emplace_back("Firmware", shown(info.firmware, [](const hid::FirmwareVersion& f) {
                          return fmt::format("v{}.{}", f.major, f.minor);
                      }));
    if (info.dpi)
        rows.emplace_back("DPI", shown(*info.dpi, [](const hid::Resolution& r) {
                              // A resolution of 800 by 800 prints "800"; 800 by 1600 prints "800 x
                              // 1600".
                              return r.x == r.y ? fmt::format("{}", r.x) : fmt::format("{} x {}", r.x, r.y);
                          }));
    if (info.polling_rate)
        rows.emplace_back("Polling rate", shown(*info.polling_rate, [](const std::optional<std::uint16_t>& hz) {
                              // The query can succeed yet hold an empty rate, a code with no known
                              // frequency, which is shown apart from a failed query.
                              return hz ? fmt::format("{} Hz", *hz) : std::string("(unknown rate code)");
                          }));
    if (info.brightness)
        rows.emplace_back("Brightness", shown(*info.brightness, [&](std::uint8_t b) {
                              // Brightness is read for the first lighting zone, whose name follows
                              // the value, as "255 (zone name)".
                              return fmt::format("{} ({})", b, first_zone(model)->name);
                          }));
    if (has_several_zones(model)) rows.emplace_back("Zones", fmt::format("{}", fmt::join(zone_names(model), ", ")));
    if (info.dpi_stages)
        rows.emplace_back("DPI stages", shown(*info.dpi_stages, [](const hid::DpiStages& s) {
                              return stages_with_active(s.stages, s.active_stage);
                          }));
    if (info.battery) {
        // One battery query feeds two rows, so a failed read shows both as unavailable.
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

// One JSON object; a failed query is null, a capability the model lacks has no member.
std::string info_json(const MouseInfo& info) {
    const hid::DeviceModel& model = *info.model;
    // A query's value, or null when it failed.
    auto or_null = [](const auto& result, auto&& value) { return result ? value(*result) : Json(nullptr); };
    // Shared by the DPI member and every DPI stage, so both have the same {"x","y"} shape.
    auto xy = [](const auto& r) { return Json{{"x", r.x}, {"y", r.y}}; };

    Json j = {{"model", json_text(model.name)}, {"vid_pid", vid_pid_of(model)}};
    j["serial"] = or_null(info.serial, [](const std::string& s) { return json_text(s); });
    j["firmware"] = or_null(info.firmware, [](const hid::FirmwareVersion& f) {
        return Json(fmt::format("v{}.{}", f.major, f.minor));
    });
    if (info.dpi) j["dpi"] = or_null(*info.dpi, xy);
    if (info.polling_rate)
        j["polling_rate"] = or_null(*info.polling_rate, [](const std::optional<std::uint16_t>& hz) {
            // Unlike the text output, a failed query and an unknown rate code both become null
            // here.
            return hz ? Json(*hz) : Json(nullptr);
        });
    if (info.brightness) {
        j["brightness"] = or_null(*info.brightness, [](std::uint8_t b) { return Json(b); });
        // The zone name is written even when the brightness read failed and "brightness" is null.
        j["brightness_zone"] = json_text(first_zone(model)->name);
    }
    if (has_several_zones(model)) {
        Json zones = Json::array();
        for (std::string_view name : zone_names(model)) zones.push_back(json_text(name));
        j["zones"] = std::move(zones);
    }
    if (info.dpi_stages)
        j["dpi_stages"] = or_null(*info.dpi_stages, [&](const hid::DpiStages& s) {
            Json stages = Json::array();
            for (const hid::DpiStage& stage : s.stages) stages.push_back(xy(stage));
            // "active" is the stage index as reported, next to the stages in the order the mouse
            // gave them.
            return Json{{"active", s.active_stage}, {"stages", std::move(stages)}};
        });
    if (info.battery)
        j["battery"] = or_null(*info.battery, [](const hid::BatteryStatus& b) {
            return Json{{"level", b.level}, {"charging", b.charging}, {"low_threshold", b.low_threshold}};
        });
    if (info.idle_seconds) j["idle_seconds"] = or_null(*info.idle_seconds, [](std::uint16_t s) { return Json(s); });
    return json_document(j);
}

class InfoCommand : public Command {
public:
    DeviceOption device_option;
    bool json = false;

    void check(const GlobalOptions& globals) override { device_ = requested_device(device_option, globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        // device_ was set by check(), which runs before run(), from -d or the global device
        // option.
        auto opened = session.open_device(device_);
        if (!opened) return EXIT_DEVICE_OR_SYSTEM;
        const hid::Device* device = &opened->device;
        MouseInfo mouse = read_info(*device);
        // The output is written before the disconnection check, so the values read before a mouse
        // went away are still printed before the failure exit.
        session.out() << (json ? info_json(mouse) : info_text(mouse));
        // A query that failed otherwise is shown as unavailable; a mouse that went away is a failure.
        if (auto gone = disconnection(mouse)) return session.device_failure(*gone);
        return EXIT_OK;
    }

private:
    std::optional<hid::VidPid> device_;
};

}  // namespace

void add_info_command(Parser& parser) {
    auto command = std::make_shared<InfoCommand>();
    CLI::App* app = parser.add(parser.app(), "info", "Read the state of a mouse", command);
    add_device_option(*app, command->device_option);
    app->add_flag("--json", command->json, "Print JSON");
}

}  // namespace orvik::cli
