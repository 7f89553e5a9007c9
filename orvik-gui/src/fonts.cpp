// Body and heading fonts: DejaVu Sans when the system has it, else ImGui's built-in font.

#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "ui.hpp"

namespace orvik::gui::ui {

namespace {
constexpr float BODY_SIZE = 14.0f;
constexpr float HEADING_SIZE = 18.0f;
// Latin-1, and the ellipsis that ends a text cut short.
constexpr ImWchar GLYPHS[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};
constexpr const char* FONT_CANDIDATES[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};
}  // namespace

Fonts install_fonts(float scale) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    Fonts fonts;
    for (const char* path : FONT_CANDIDATES) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        // Rasterised at the exact pixel size and drawn at whole pixels: as sharp as ImGui's default
        // three-fold horizontal oversampling for this font, at a third of the rasterising and
        // half the atlas, which at content scale 2 weighs on the first frame.
        ImFontConfig config;
        config.OversampleH = 1;
        config.PixelSnapH = true;
        fonts.body = atlas->AddFontFromFileTTF(path, BODY_SIZE * scale, &config, GLYPHS);
        fonts.heading = atlas->AddFontFromFileTTF(path, HEADING_SIZE * scale, &config, GLYPHS);
        if (fonts.body && fonts.heading) break;
        fonts = Fonts{};
    }
    if (!fonts.body || !fonts.heading) {
        ImFontConfig config;
        config.SizePixels = 13.0f * scale;
        fonts.body = atlas->AddFontDefault(&config);
        config.SizePixels = 20.0f * scale;
        fonts.heading = atlas->AddFontDefault(&config);
    }
    ImGui::GetIO().FontDefault = fonts.body;
    set_fonts(fonts);
    return fonts;
}

}  // namespace orvik::gui::ui
