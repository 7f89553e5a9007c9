#pragma once
// What the `orvik` subcommands do with the mice: open one, read its state, list the present ones,
// describe the catalog, and send one setting. Output is built as text; nothing here prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::cli {

// Opens the mouse as the configurator window does: a requested pair must be in the catalog
// (UnsupportedDevice otherwise) and is opened on the model's interface; without one, the first
// supported mouse in catalog order.
hid::Result<hid::Device> open_mouse(hid::HidContext& context, std::optional<hid::VidPid> requested);

// The mouse's state: absent fields were not asked, failed ones hold the query's error.
using MouseInfo = hid::DeviceReadings;

// The queries in the configurator's order: serial, firmware, DPI, polling rate, brightness of the
// first zone, DPI stages, battery, idle time; each only when the model has the capability.
MouseInfo read_info(const hid::Device& device);

// Aligned "Label   value" lines; a failed query reads "(unavailable)".
std::string format_info_text(const MouseInfo& info);
// One JSON object; a failed query is null, a capability the model lacks has no member.
std::string format_info_json(const MouseInfo& info);

// The control node of a catalog model found in the enumeration, and whether it opens.
struct PresentMouse {
    const hid::DeviceModel* model = nullptr;
    hid::HidDeviceInfo node;
    std::optional<hid::DeviceError> open_error;  // absent: it opened
};

// Every enumerated control node (the model's interface) of a catalog model, in catalog order and
// within one model in enumeration order: the order in which `orvik info` tries them. Each node is
// opened once and closed again to see whether access works.
std::vector<PresentMouse> list_present_mice(hid::HidContext& context);
std::string format_present_text(const std::vector<PresentMouse>& mice);
std::string format_present_json(const std::vector<PresentMouse>& mice);

// "dpi≤26000 stages=1 polling idle lighting=Logo,Scroll,Left,Right effects=0-6 battery", or "-".
std::string capability_summary(const hid::DeviceModel& model);
// One line per model in catalog order: VID:PID, name, capabilities.
std::string format_models_text();
std::string format_models_json();

// One settings command of `orvik set`.
struct SetDpi { std::uint16_t dpi = 0; };
struct SetStages { std::uint8_t active = 0; std::vector<hid::DpiStage> stages; };
struct SetPolling { std::uint16_t hz = 0; };
struct SetBrightness { std::uint8_t brightness = 0; };
struct SetEffect { hid::Effect effect; };
struct SetIdle { std::uint16_t seconds = 0; };
struct SetThreshold { std::uint8_t percent = 0; };
using SetRequest = std::variant<SetDpi, SetStages, SetPolling, SetBrightness, SetEffect, SetIdle, SetThreshold>;

// The configurator's action label: "set DPI", "set DPI stages", "set polling rate",
// "set brightness", "set effect", "set idle", "set threshold".
std::string_view action_label(const SetRequest& request);

// Sends the command; brightness and effect go to the model's first lighting zone.
hid::Result<void> apply_setting(const hid::Device& device, const SetRequest& request);

// What was set, for the confirmation line, e.g. "DPI set to 1600".
std::string describe_setting(const hid::DeviceModel& model, const SetRequest& request);

// "400, 800:1600, 3200"
std::string format_stages(const std::vector<hid::DpiStage>& stages);

}  // namespace orvik::cli
