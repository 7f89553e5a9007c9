#pragma once
// The window's content scale: fonts rasterised at the scaled size and the style's sizes scaled,
// always from the unscaled style, so that any sequence of scales ends exactly where it started.

#include <imgui.h>

namespace orvik::gui {

// The scale the window is drawn at for a monitor's content scale (GLFW's x and y factors).
float clamp_content_scale(float scale_x, float scale_y);

class ContentScale {
public:
    // Takes the current context's style as the unscaled base; fonts must be installed at `scale`
    // already, and the style is scaled to it.
    explicit ContentScale(float scale);

    float scale() const { return scale_; }

    // Rebuilds the font atlas at the new size and rescales the style from the base. Between
    // frames only. False when the scale is unchanged (nothing done); after true the renderer's
    // font texture must be uploaded again.
    bool apply(float scale);

private:
    ImGuiStyle base_;
    float scale_;
};

}  // namespace orvik::gui
