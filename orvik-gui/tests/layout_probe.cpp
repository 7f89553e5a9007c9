// Prints where the window's widgets are, from a headless frame laid out exactly like the real
// window (same fonts, 720×520), so that scripts can click them in the real window with xdotool.
//
//   orvik-gui-layout [--simulate VID:PID[,VID:PID...]] [--scale FACTOR] [--click TEXT]...
//
// Several models give one virtual mouse each (the window then draws its device selector); a
// scale lays the window out as at that content scale (fonts, style and size scaled).
//
// After the clicks (each one also replayed in the probe), prints one line per drawn widget:
//   kind <TAB> min_x <TAB> min_y <TAB> max_x <TAB> max_y <TAB> text

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ranges>
#include <string_view>
#include <exception>
#include <string>
#include <vector>

#include "content_scale.hpp"
#include "harness.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/sim/simulated_bus.hpp"

int main(int argc, char** argv) {
    using namespace orvik::gui;
    std::vector<orvik::hid::VidPid> models{{0x1532, 0x0088}};
    float scale = 1.0f;
    std::vector<std::string> clicks;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0 && i + 1 < argc) {
            models.clear();
            for (const auto part : std::views::split(std::string_view(argv[++i]), ',')) {
                auto parsed = orvik::hid::parse_vid_pid(std::string_view(part.begin(), part.end()));
                if (!parsed) {
                    std::fprintf(stderr, "invalid --simulate: %s\n", parsed.error().message().c_str());
                    return 2;
                }
                models.push_back(*parsed);
            }
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = std::strtof(argv[++i], nullptr);
            if (!(scale >= 1.0f && scale <= 4.0f)) {
                std::fprintf(stderr, "invalid --scale: from 1 to 4\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--click") == 0 && i + 1 < argc) {
            clicks.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--simulate VID:PID[,VID:PID...]] [--scale FACTOR] [--click TEXT]...\n",
                         argv[0]);
            return 2;
        }
    }

    // The mice of a fresh demo, as the window of --simulate starts them.
    auto bus = orvik::sim::make_demo_bus(models);
    if (!bus) {
        std::fprintf(stderr, "not a catalogued model\n");
        return 2;
    }
    try {
        testkit::GuiHarness gui(720 * scale, 520 * scale);
        // As the window of --simulate draws it: with the header's "Simulated" mark.
        gui.start(AppConfig{.requested = {}, .hid_context_factory = testkit::sim_factory(bus), .clock = {}, .simulated = true});
        ContentScale content_scale(1.0f);
        content_scale.apply(scale);
        gui.frames(2);
        for (const auto& text : clicks) {
            gui.click(text);
            gui.move_mouse_away();
        }
        for (const auto& item : gui.frames(2).items) {
            std::printf("%s\t%.0f\t%.0f\t%.0f\t%.0f\t%s\n", std::string(ui::kind_name(item.kind)).c_str(),
                        item.rect.min_x, item.rect.min_y, item.rect.max_x, item.rect.max_y, item.text.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
