// `orvik demo`: the simulated mice of --simulate, changed from outside as a user changes a real
// one: battery, plug and unplug, and a fresh start.

#include "demo.hpp"

#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "command_line.hpp"
#include "orvik/hid/changes.hpp"
#include "orvik/sim/process_context.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::cli {

void DemoMouseOption::add_to(CLI::App& app) { add_device_option(app, device); }

void DemoMouseOption::check(const GlobalOptions& globals) {
    const hid::VidPid id = requested_device(device, globals).value_or(sim::DEFAULT_SIMULATED_MODEL);
    model = hid::find_model(id.vendor_id, id.product_id);
    if (model == nullptr) usage_error(fmt::format("invalid --device: {} is not a supported model", hid::to_string(id)));
}

std::optional<sim::StateFolder> open_demo_folder(Session& session) {
    auto path = session.env().demo_folder ? std::expected<std::filesystem::path, std::string>(*session.env().demo_folder)
                                          : sim::default_state_folder();
    if (!path) {
        session.failure(path.error());
        return std::nullopt;
    }
    auto folder = sim::StateFolder::open(*path);
    if (!folder) {
        session.failure(folder.error());
        return std::nullopt;
    }
    return std::move(*folder);
}

std::optional<sim::StoredMouse> change_demo_mouse(
    Session& session, const sim::StateFolder& folder, const hid::DeviceModel& model,
    const std::function<void(sim::StoredMouse& stored, bool& plugged)>& change) {
    const std::string key = sim::mouse_key(hid::id_of(model));
    const sim::StateFolder::Lock held = folder.lock(key);
    auto loaded = folder.load_or_create(key, model, sim::demo_state(model));
    if (loaded.warning) session.err() << "warning: " << *loaded.warning << "\n";
    const bool was_plugged = folder.plugged(key);
    bool plugged = was_plugged;
    change(loaded.stored, plugged);
    if (plugged && !was_plugged) ++loaded.stored.generation;
    if (auto written = folder.write(key, model, loaded.stored); !written) {
        session.failure(written.error());
        return std::nullopt;
    }
    // The node goes last on an unplug and comes last on a plug-in: whoever sees it sees the file.
    if (plugged != was_plugged) {
        if (auto moved = folder.set_plugged(key, plugged); !moved) {
            session.failure(moved.error());
            return std::nullopt;
        }
    }
    // The window and the agent read the mouse again (its battery, its settings after a plug-in).
    (void)hid::announce_change(hid::id_of(model));
    return loaded.stored;
}

std::string demo_name(const hid::DeviceModel& model) { return fmt::format("{} (simulated)", model.name); }

void add_demo_command(Parser& parser) {
    CLI::App* demo = parser.app().add_subcommand(
        "demo", "Change the simulated mice of --simulate from outside: battery, plug and unplug, reset");
    demo->require_subcommand(1);
    add_demo_status_command(parser, *demo);
    add_demo_battery_command(parser, *demo);
    add_demo_unplug_command(parser, *demo);
    add_demo_plug_command(parser, *demo);
    add_demo_reset_command(parser, *demo);
}

}  // namespace orvik::cli
