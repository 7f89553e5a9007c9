// Prints where the window's widgets are, from a headless frame laid out exactly like the real
// window (same fonts, 720×520), so that scripts can click them in the real window with xdotool.
//
//   orvik-gui-layout [--simulate VID:PID] [--click TEXT]...
//
// After the clicks (each one also replayed in the probe), prints one line per drawn widget:
//   kind <TAB> min_x <TAB> min_y <TAB> max_x <TAB> max_y <TAB> text

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "harness.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/sim/simulated_bus.hpp"

int main(int argc, char** argv) {
    using namespace orvik::gui;
    orvik::hid::VidPid model{0x1532, 0x0088};
    std::vector<std::string> clicks;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0 && i + 1 < argc) {
            auto parsed = orvik::hid::parse_vid_pid(argv[++i]);
            if (!parsed) {
                std::fprintf(stderr, "invalid --simulate: %s\n", parsed.error().message().c_str());
                return 2;
            }
            model = *parsed;
        } else if (std::strcmp(argv[i], "--click") == 0 && i + 1 < argc) {
            clicks.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--simulate VID:PID] [--click TEXT]...\n", argv[0]);
            return 2;
        }
    }

    auto bus = orvik::sim::make_demo_bus(model);
    if (!bus) {
        std::fprintf(stderr, "not a catalogued model\n");
        return 2;
    }
    try {
        testkit::GuiHarness gui;
        gui.start(bus);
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
