#pragma once
// The Overview's "Restore remembered settings": the model's remembered settings sent to the open
// mouse now, through the settings library's restore (the path of `orvik restore`).

#include "orvik/hid/device.hpp"
#include "settings_transfer.hpp"

namespace orvik::gui {

// Checks the whole remembered file against the model first and sends nothing if any part is
// refused; then sends it under one hold of the node. `sent` says whether the mouse changed.
TransferOutcome restore_remembered(const orvik::hid::Device& device);

}  // namespace orvik::gui
