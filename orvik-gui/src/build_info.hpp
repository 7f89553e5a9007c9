#pragma once
// Build information, generated when the program is built; orvik prints the same text.

#include "orvik/build_info.hpp"

namespace orvik::gui {

using orvik::version_text;

}  // namespace orvik::gui
