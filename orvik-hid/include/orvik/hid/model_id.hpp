#pragma once
// A catalog model's USB ids as one value, for stores and messages keyed by model.

#include <string>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::hid {

inline VidPid id_of(const DeviceModel& model) { return VidPid{model.vendor_id, model.product_id}; }

// The model as messages name it: "Norvel Garnet Ultimate (Receiver) (1532:0088)", or the pair
// alone for one the catalog lacks.
std::string model_label(VidPid id);
inline std::string model_label(const DeviceModel& model) { return model_label(id_of(model)); }

}  // namespace orvik::hid
