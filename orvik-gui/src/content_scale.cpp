/*
 * Scales ImGui's fonts and style to a content scale. The style is always rescaled from the copy
 * taken at construction, and apply() rebuilds the font atlas only when the scale changes.
 */
#include "content_scale.hpp"

#include <algorithm>

#include "ui.hpp"

namespace orvik::gui {

namespace {
constexpr float MIN_SCALE = 1.0f;
constexpr float MAX_SCALE = 4.0f;

void scale_style(const ImGuiStyle& base, float scale) {
    ImGuiStyle& style = ImGui::GetStyle();
    // Restoring the base first keeps scales from compounding: 2 then 1.5 ends at 1.5, not 3.
    style = base;
    if (scale != 1.0f) style.ScaleAllSizes(scale);
}
}  // namespace

float clamp_content_scale(float scale_x, float scale_y) {
    // The larger factor wins, clamped: (1.25, 1.5) gives 1.5, 0.8 gives 1, 6 gives 4.
    return std::clamp(std::max(scale_x, scale_y), MIN_SCALE, MAX_SCALE);
}

ContentScale::ContentScale(float scale) : base_(ImGui::GetStyle()), scale_(scale) { scale_style(base_, scale_); }

bool ContentScale::apply(float scale) {
    if (scale == scale_) return false;
    scale_ = scale;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    ui::install_fonts(scale_);
    atlas->Build();
    scale_style(base_, scale_);
    return true;
}

}  // namespace orvik::gui
