// What the window paints: text on whole pixels at every content scale, and no panel filling the
// area that the window's clear colour has already painted.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "content_scale.hpp"
#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

// Fonts are rasterised without oversampling, so a glyph drawn between two pixels would be blurred.
TEST(Drawing, GlyphsLandOnWholePixelsAtEveryScale) {
    auto bus = sim::SimulatedBus::create();
    testkit::GuiHarness gui;
    gui.start(bus);
    ContentScale scale(1.0f);
    for (float factor : {1.0f, 1.5f, 2.0f, 1.0f}) {
        SCOPED_TRACE(factor);
        scale.apply(factor);
        const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ASSERT_GE(atlas.Fonts.Size, 2) << "body and heading";
        for (const ImFont* font : atlas.Fonts) {
            std::vector<unsigned> between_pixels;
            for (const ImFontGlyph& glyph : font->Glyphs) {
                if (glyph.AdvanceX != std::round(glyph.AdvanceX) || glyph.X0 != std::round(glyph.X0) ||
                    glyph.Y0 != std::round(glyph.Y0))
                    between_pixels.push_back(glyph.Codepoint);
            }
            EXPECT_EQ(between_pixels, std::vector<unsigned>{}) << "code points of the " << font->FontSize << " px font";
        }
        gui.frame();
    }
}

TEST(Drawing, PanelsLeaveTheBackgroundToTheWindowsClearColour) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(0x0088);
    testkit::GuiHarness gui;
    gui.start(bus);
    ASSERT_TRUE(gui.frame().has("Overview"));
    const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg);
    const ImDrawData* drawn = ImGui::GetDrawData();
    ASSERT_TRUE(drawn && drawn->CmdListsCount > 0);
    for (int i = 0; i < drawn->CmdListsCount; ++i) {
        for (const ImDrawVert& vertex : drawn->CmdLists[i]->VtxBuffer)
            ASSERT_NE(vertex.col, background) << "a panel background in " << drawn->CmdLists[i]->_OwnerName;
    }
}

}  // namespace
}  // namespace orvik::gui
