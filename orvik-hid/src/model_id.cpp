/*
 * Labels an id pair with its catalog model name when known, otherwise the bare id text.
 */
#include "orvik/hid/model_id.hpp"

#include <fmt/format.h>

namespace orvik::hid {

std::string model_label(VidPid id) {
    if (const DeviceModel* model = find_model(id.vendor_id, id.product_id))
        return fmt::format("{} ({})", model->name, to_string(id));
    return to_string(id);
}

}  // namespace orvik::hid
