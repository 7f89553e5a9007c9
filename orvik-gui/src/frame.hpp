#pragma once
// The drawing steps of a frame (ConfiguratorApp::update runs them inside their panels).

#include <string>

#include "ui.hpp"

namespace orvik::gui {

struct ConfiguratorApp;

// Colour of the error text in the status line.
inline constexpr ui::Colour ERROR_TEXT_COLOUR{255, 128, 128, 255};

// The status line's one text: the error, else "No device connected", else "Connected: {model}".
std::string status_text(const ConfiguratorApp& app);

void draw_header(ConfiguratorApp& app);
void draw_status_line(ConfiguratorApp& app);
void draw_empty_state(ConfiguratorApp& app);

}  // namespace orvik::gui
