// `orvik demo reset`: every simulated mouse back to its model's defaults and plugged in, and what
// the demo stored forgotten, as a fresh demo starts. A running window or agent sees each one
// unplugged and plugged in again.

#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "demo.hpp"
#include "command_line.hpp"
#include "orvik/hid/changes.hpp"

namespace orvik::cli {

namespace {

class DemoResetCommand : public Command {
public:
    int run(Session& session) override {
        auto folder = open_demo_folder(session);
        if (!folder) return EXIT_DEVICE_OR_SYSTEM;
        std::size_t reset = 0;
        for (const std::string& key : folder->keys()) {
            const hid::VidPid id = *sim::key_model(key);
            const hid::DeviceModel* model = hid::find_model(id.vendor_id, id.product_id);
            if (model == nullptr) continue;
            const sim::StateFolder::Lock held = folder->lock(key);
            sim::StoredMouse fresh{.state = sim::demo_state(*model), .generation = 1};
            // Its serial and plug-in count go on: handles open on the old plug-in die.
            if (auto stored = folder->read(key, *model); stored && *stored) {
                fresh.state.serial = (*stored)->state.serial;
                fresh.generation = (*stored)->generation + 1;
            }
            if (auto out = folder->set_plugged(key, false); !out) return session.failure(out.error());
            if (auto written = folder->write(key, *model, fresh); !written) return session.failure(written.error());
            if (auto in = folder->set_plugged(key, true); !in) return session.failure(in.error());
            (void)hid::announce_change(id);
            std::error_code ignored;
            std::filesystem::remove(folder->state_path(key).string() + ".broken", ignored);
            const std::string name = key == sim::mouse_key(id) ? demo_name(*model)
                                                                : fmt::format("{} (simulated, {})", model->name, demo_mouse_id(key));
            session.out() << fmt::format("{}: back to the model's defaults, plugged in\n", name);
            ++reset;
        }
        if (reset == 0) session.out() << "no simulated mice to reset\n";
        // What the demo's programs stored goes too: a fresh demo remembers nothing.
        auto forgotten = folder->forget_home();
        if (!forgotten) return session.failure(forgotten.error());
        if (*forgotten) session.out() << "the demo's remembered settings, profiles and effect note: forgotten\n";
        return EXIT_OK;
    }
};

}  // namespace

void add_demo_reset_command(Parser& parser, CLI::App& demo) {
    parser.add(demo, "reset", "Put every simulated mouse back to its model's defaults, plugged in",
               std::make_shared<DemoResetCommand>());
}

}  // namespace orvik::cli
