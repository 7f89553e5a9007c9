#pragma once
// A catalog model's USB ids as one value, for stores and messages keyed by model.

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::hid {

inline VidPid id_of(const DeviceModel& model) { return VidPid{model.vendor_id, model.product_id}; }

}  // namespace orvik::hid
