#pragma once
// The mouse side of the menu's stage items: the DPI stage table as the menu shows it, and the
// choice of an active stage sent back with the stage command.

#include <cstddef>
#include <optional>

#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "tray.hpp"

namespace orvik::tray {

// The stage table and its active stage; nothing for a model without stages or a mouse that did
// not answer.
std::optional<StagesView> read_stages(const hid::Device& device);

// Makes stage `index` (from 0) the active one: the table is read and sent back unchanged with the
// new active stage, both under one hold of the node lock so that no other program's write to the
// table falls between them.
hid::Result<void> choose_stage(const hid::Device& device, std::size_t index);

}  // namespace orvik::tray
