#pragma once
// Build information, generated when the program is built.

#include <string_view>

namespace orvik::gui {

// "{rev7} ({rev12}, built {time})", e.g. "1a2b3c4 (1a2b3c4d5e6f, built 2026-06-07T03:24:18+00:00)";
// "unknown (not a git checkout, built {time})" when built outside a git checkout.
std::string_view version_text();

}  // namespace orvik::gui
