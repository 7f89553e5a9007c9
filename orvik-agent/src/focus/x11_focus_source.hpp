#pragma once
// The focused window on an X11 display (and of X11 clients under XWayland): the window manager's
// _NET_ACTIVE_WINDOW on the root window, followed through PropertyNotify, and that window's WM_CLASS.

#include "focus/focus_source.hpp"

namespace orvik::agent::focus {

// Connects to `display` (null: $DISPLAY). An error says why there is no display to follow.
std::expected<std::unique_ptr<FocusSource>, std::string> open_x11_focus_source(const char* display = nullptr);

}  // namespace orvik::agent::focus
