// Moving the window between monitors of different scales: fonts and style follow, from the base.

#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "content_scale.hpp"
#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

// Every size the style scales, flattened.
std::vector<float> style_sizes(const ImGuiStyle& s) {
    // Vectors contribute x then y in the listed order, followed by the scalars, so two styles with
    // equal sizes give equal vectors element by element.
    std::vector<float> out;
    for (ImVec2 v : {s.WindowPadding, s.WindowMinSize, s.FramePadding, s.ItemSpacing, s.ItemInnerSpacing,
                     s.CellPadding, s.TouchExtraPadding, s.DisplayWindowPadding, s.DisplaySafeAreaPadding}) {
        out.push_back(v.x);
        out.push_back(v.y);
    }
    for (float f : {s.WindowRounding, s.ChildRounding, s.PopupRounding, s.FrameRounding, s.IndentSpacing,
                    s.ColumnsMinSpacing, s.ScrollbarSize, s.ScrollbarRounding, s.GrabMinSize, s.GrabRounding,
                    s.LogSliderDeadzone, s.TabRounding, s.TabMinWidthForCloseButton, s.MouseCursorScale})
        out.push_back(f);
    return out;
}

// Reads the size of ImGui's default font, which the tests treat as the body text size.
float body_font_size() { return ImGui::GetIO().FontDefault->FontSize; }

TEST(ContentScale, RescalesFromTheBaseSoThatAnyPathReturnsExactlyToTheStart) {
    auto bus = sim::SimulatedBus::create();
    testkit::GuiHarness gui;
    gui.start(bus);
    const std::vector<float> start = style_sizes(ImGui::GetStyle());
    const float start_font = body_font_size();
    const ImVec4 start_text = ImGui::GetStyle().Colors[ImGuiCol_Text];

    // Starting at 1.0, applying the same factor again must report that nothing changed.
    ContentScale scale(1.0f);
    EXPECT_FALSE(scale.apply(1.0f)) << "unchanged: nothing rebuilt";

    ASSERT_TRUE(scale.apply(2.0f));
    EXPECT_EQ(body_font_size(), 2 * start_font);
    // start[4] is FramePadding.x, because WindowPadding and WindowMinSize fill indices 0 to 3 of
    // style_sizes.
    EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 2 * start[4]);
    gui.frame();  // the rebuilt atlas draws

    // Going from 2.0 to 1.5 shows that each factor multiplies the base sizes and not the current
    // ones: 1.5 applied to a 2x style would give 3x.
    ASSERT_TRUE(scale.apply(1.5f));
    EXPECT_EQ(body_font_size(), 1.5f * start_font);
    ASSERT_TRUE(scale.apply(1.0f));
    // The test demands exact float equality after the path 1 to 2 to 1.5 to 1, so any drift left
    // by the rescaling would fail here.
    EXPECT_EQ(style_sizes(ImGui::GetStyle()), start);
    EXPECT_EQ(body_font_size(), start_font);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, start_text.x) << "the theme stays";
    gui.frame();
}

// Each factor gets a fresh bus and harness, so no scale carries over into the next run.
TEST(ContentScale, HeaderFitsTheScaledMinimumWidth) {
    for (float factor : {1.5f, 2.0f}) {
        SCOPED_TRACE(factor);
        auto bus = sim::SimulatedBus::create();
        bus->plug(0x0088);  // four tabs
        bus->plug(0x0084);  // and the device selector
        testkit::GuiHarness gui;
        gui.start(bus);
        ContentScale scale(1.0f);
        // The Overview tab's height at scale 1 is taken before the scale changes and serves as the
        // reference for the scaled height.
        const float unscaled = gui.frame().find("Overview")->rect.height();
        scale.apply(factor);
        // The window becomes the 520 by 380 minimum times the factor, e.g. 780 by 570 at 1.5, and
        // the scaled header must fit inside it.
        gui.resize(520 * factor, 380 * factor);
        const auto& frame = gui.frame();
        const auto* combo = testkit::combo_showing(frame, "Norvel Garnet Ultimate (Receiver)");
        ASSERT_TRUE(combo);
        EXPECT_LT(frame.find("Power")->rect.max_x, combo->rect.min_x);
        EXPECT_LT(combo->rect.max_x, frame.find("Reconnect")->rect.min_x);
        EXPECT_LE(frame.find("Reconnect")->rect.max_x, 520 * factor);
        // A tolerance of one point per unit of factor allows for rounding of the scaled font
        // height.
        EXPECT_NEAR(frame.find("Overview")->rect.height(), factor * unscaled, factor) << "drawn scaled";
    }
}

}  // namespace
}  // namespace orvik::gui
