#pragma once
// What the `orvik` subcommands read from the mice: the state of one, and the present ones.

#include <optional>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/queries.hpp"

namespace orvik::cli {

// The mouse's state: absent fields were not asked, failed ones hold the query's error.
using MouseInfo = hid::DeviceReadings;

// The queries in the configurator's order: serial, firmware, DPI, polling rate, brightness of the
// first zone, DPI stages, battery, idle time; each only when the model has the capability.
MouseInfo read_info(const hid::Device& device);

// The first query that found the mouse gone, if any.
std::optional<hid::DeviceError> disconnection(const MouseInfo& info);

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

}  // namespace orvik::cli
