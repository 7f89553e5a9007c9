// `orvik demo battery LEVEL [--charging]`: a simulated mouse's battery, as its programs then read it.

#include <cstdint>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "demo.hpp"
#include "orvik/hid/queries.hpp"
#include "command_line.hpp"

namespace orvik::cli {

namespace {

// The raw 0..255 reading that the library shows as `percent`.
std::uint8_t raw_for_percent(unsigned percent) {
    // Returns the first raw value from 0 upward whose percentage reaches `percent`, so reading the
    // stored value back shows no less than the level that was asked for.
    for (unsigned raw = 0; raw <= 255; ++raw)
        if (hid::raw_to_percent(static_cast<std::uint8_t>(raw)) >= percent) return static_cast<std::uint8_t>(raw);
    // Reached only when no raw value maps to `percent` or more; the fullest reading is then used.
    return 255;
}

class DemoBatteryCommand : public Command {
public:
    DemoMouseOption mouse;
    unsigned level = 0;
    bool charging = false;

    void check(const GlobalOptions& globals) override {
        mouse.check(globals);
        // mouse.check must run first: it resolves `mouse.model`, which this line dereferences, and
        // the battery-less model is refused before any state file is touched.
        if (!mouse.model->battery_txn_id) usage_error(fmt::format("{} has no battery", mouse.model->name));
    }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto folder = open_demo_folder(session);
        if (!folder) return EXIT_DEVICE_OR_SYSTEM;
        // Only the battery fields change and the plugged flag is left as it is; a mouse with no
        // stored state yet is created by change_demo_mouse, plugged in.
        auto changed = change_demo_mouse(session, *folder, mouse, [&](sim::StoredMouse& stored, bool&) {
            stored.state.battery_raw = raw_for_percent(level);
            stored.state.charging = charging;
        });
        if (!changed) return EXIT_DEVICE_OR_SYSTEM;
        session.out() << fmt::format("{}: battery {} %, {}\n", mouse.name(), level,
                                     charging ? "charging" : "not charging");
        return EXIT_OK;
    }
};

}  // namespace

void add_demo_battery_command(Parser& parser, CLI::App& demo) {
    auto command = std::make_shared<DemoBatteryCommand>();
    CLI::App* app = parser.add(demo, "battery", "Set a simulated mouse's battery level and charging state", command);
    // The range keeps LEVEL within 0..100, so raw_for_percent is only asked for a percentage on
    // the library's scale.
    app->add_option("LEVEL", command->level, "Battery level in percent")->required()->check(CLI::Range(0u, 100u));
    app->add_flag("--charging", command->charging, "The mouse is charging (else it runs on its battery)");
    command->mouse.add_to(*app);
}

}  // namespace orvik::cli
