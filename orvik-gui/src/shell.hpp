#pragma once
// The native window: GLFW with an OpenGL 3 context, drawn by Dear ImGui.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app.hpp"

namespace orvik::gui {

struct WindowRequest {
    std::string app_name;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// Builds the application state. It runs on a thread of its own while the window is made, so it
// must not touch GLFW windows or ImGui; the first frame waits for it.
using StateFactory = std::function<std::unique_ptr<ConfiguratorApp>()>;

// Asks the running window for a frame soon; safe from any thread while run_native runs.
void wake_window();

// Runs the window until it is closed. The error is the shell's description of what failed.
std::expected<void, std::string> run_native(const WindowRequest& request, const StateFactory& factory);

}  // namespace orvik::gui
