// orvik-tray-demo: the icon and its menu with two example mice on the session bus, for
// tools/tray_screenshot.sh. A stage or profile chosen from the menu becomes the one in use; runs
// until killed.

#include <cstdio>

#include "tray.hpp"

using namespace orvik::tray;

int main() {
    sd_bus* bus = nullptr;
    if (int r = sd_bus_open_user(&bus); r < 0) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    // The first example mouse has a battery, three stages with index 1 active, and three profiles
    // with "work" in use. The second has no battery and two stages.
    std::vector<MouseView> mice = {
        {"1532:005a", "Norvel Slate (Wireless)", BatteryView{true, {false, 62, 15}},
         StagesView{{{800, 800}, {1600, 1600}, {3200, 3200}}, 1}, true, {"drawing", "game", "work"}, "work"},
        {"1532:0085", "Norvel Garnet V2", std::nullopt, StagesView{{{400, 400}, {1800, 1800}}, 0}, false},
    };
    Tray* tray = nullptr;
    auto started = Tray::start(bus, Callbacks{
        .activate = [] { std::puts("activate"); },
        .choose_stage = [&](const std::string& id, std::size_t stage) {
            // The stage index arrives counted from zero and is printed counted from one.
            std::printf("stage %s %zu\n", id.c_str(), stage + 1);
            for (MouseView& mouse : mice)
                if (mouse.id == id) mouse.stages->active = stage;
            tray->update(mice);
        },
        .restore = [](const std::string& id) { std::printf("restore %s\n", id.c_str()); },
        .quit = [] { std::puts("quit"); },
        .log = {},
        .use_profile = [&](const std::string& id, const std::string& profile) {
            std::printf("profile %s %s\n", id.c_str(), profile.c_str());
            for (MouseView& mouse : mice)
                if (mouse.id == id) mouse.profile_in_use = profile;
            tray->update(mice);
        },
    });
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    tray = started->get();
    tray->update(mice);
    for (;;) {
        int r = 0;
        // Handles every queued message until sd_bus_process returns 0. A negative return ends the
        // program with status 1.
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        // Flushes stdout so that each printed choice reaches a pipe before the program blocks in
        // sd_bus_wait with no timeout.
        std::fflush(stdout);
        if (r < 0 || sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
