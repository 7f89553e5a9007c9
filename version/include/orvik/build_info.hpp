#pragma once
// Build information shared by orvik-gui and orvik, generated when they are built.

#include <string_view>

namespace orvik {

// "{rev7} ({rev12}, built {time})", e.g. "1a2b3c4 (1a2b3c4d5e6f, built 2026-06-07T03:24:18+00:00)";
// "unknown (not a git checkout, built {time})" when built outside a git checkout.
std::string_view version_text();

}  // namespace orvik
