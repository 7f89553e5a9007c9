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

// Key codes of the shortcuts, as the window shell reports them (GLFW gives digits and letters
// their ASCII codes).
inline constexpr int KEY_1 = '1';
inline constexpr int KEY_Q = 'Q';
inline constexpr int KEY_R = 'R';

// Ctrl+1…4 select the shown pages, Ctrl+R is Reconnect, Ctrl+Q closes the window.
void handle_shortcuts(ConfiguratorApp& app);

void draw_header(ConfiguratorApp& app);
void draw_status_line(ConfiguratorApp& app);
void draw_empty_state(ConfiguratorApp& app);

}  // namespace orvik::gui
