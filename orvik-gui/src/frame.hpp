#pragma once
// The drawing steps of a frame (ConfiguratorApp::update runs them inside their panels).

#include "ui.hpp"

namespace orvik::gui {

struct ConfiguratorApp;

// Colour of the error text in the status line.
inline constexpr ui::Colour ERROR_TEXT_COLOUR{255, 128, 128, 255};

void draw_header(ConfiguratorApp& app);
void draw_status_line(ConfiguratorApp& app);
void draw_empty_state(ConfiguratorApp& app);

}  // namespace orvik::gui
