// `orvik demo plug`: a simulated mouse comes back, as when it is plugged in again.

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "demo.hpp"
#include "command_line.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

namespace {

class DemoPlugCommand : public Command {
public:
    DemoMouseOption mouse;

    void check(const GlobalOptions& globals) override { mouse.check(globals); }
    bool takes_device() const override { return true; }

    int run(Session& session) override {
        auto folder = open_demo_folder(session);
        if (!folder) return EXIT_DEVICE_OR_SYSTEM;
        bool was_plugged = false;
        auto changed = change_demo_mouse(session, *folder, mouse, [&](sim::StoredMouse& stored, bool& plugged) {
            was_plugged = std::exchange(plugged, true);
            if (was_plugged) return;
            // Like many mice it comes back with its model's defaults: what the agent is there to put
            // right. Its serial and its battery stay its own.
            sim::MouseState fresh = sim::demo_state(*mouse.model);
            fresh.serial = stored.state.serial;
            fresh.battery_raw = stored.state.battery_raw;
            fresh.charging = stored.state.charging;
            stored.state = std::move(fresh);
        });
        if (!changed) return EXIT_DEVICE_OR_SYSTEM;
        std::string done = "plugged in, with the model's default settings";
        if (changed->added) {
            // Programs see it when they simulate its model (as often as its number says).
            std::vector<std::string> models(mouse.occurrence, hid::to_string(hid::id_of(*mouse.model)));
            done = fmt::format("added, plugged in with the model's default settings (--simulate={} runs on it)",
                               fmt::join(models, ","));
        } else if (was_plugged) {
            done = "was already plugged in";
        }
        session.out() << fmt::format("{}: {}\n", mouse.name(), done);
        return EXIT_OK;
    }
};

}  // namespace

void add_demo_plug_command(Parser& parser, CLI::App& demo) {
    auto command = std::make_shared<DemoPlugCommand>();
    CLI::App* app = parser.add(demo, "plug", "Plug a simulated mouse in again; like many mice it comes back with its model's defaults", command);
    command->mouse.add_to(*app);
}

}  // namespace orvik::cli
