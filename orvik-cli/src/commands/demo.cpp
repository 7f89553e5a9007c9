// `orvik demo`: the simulated mice of --simulate, changed from outside as a user changes a real
// one: battery, plug and unplug, and a fresh start.

#include "demo.hpp"

#include <charconv>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "command_line.hpp"
#include "orvik/hid/changes.hpp"
#include "orvik/sim/process_context.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/settings/values.hpp"

namespace orvik::cli {

void DemoMouseOption::add_to(CLI::App& app) { add_device_option(app, device); }

// The subcommand's own -d wins over the global -d. Example: `-d 1532:0088-2` sets occurrence to 2
// and trims the text to "1532:0088". Without any -d, the default simulated model is used.
void DemoMouseOption::check(const GlobalOptions& globals) {
    // "VID:PID-N": the Nth mouse of the model; the rest is a -d as every command takes it.
    DeviceOption model_only = device.option != nullptr && device.option->count() > 0 ? device : globals.device;
    if (const auto dash = model_only.text.find('-'); model_only.option != nullptr && model_only.option->count() > 0 &&
                                                     dash != std::string::npos) {
        const std::string index = model_only.text.substr(dash + 1);
        std::size_t n = 0;
        // The whole suffix must be a number from 1 to 99: "2x", "0" and "100" are all rejected.
        const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
        if (ec != std::errc{} || end != index.data() + index.size() || n < 1 || n > 99)
            usage_error(fmt::format("invalid --device: {} is not a mouse number (VID:PID-2 is a model's second mouse)",
                                    settings::quote_arg(index)));
        occurrence = n;
        model_only.text.resize(dash);
    }
    // The empty GlobalOptions makes requested_device read only the trimmed copy, not the global -d
    // whose text may still carry "-N".
    const GlobalOptions none{};
    const hid::VidPid id = requested_device(model_only, none).value_or(sim::DEFAULT_SIMULATED_MODEL);
    model = hid::find_model(id.vendor_id, id.product_id);
}

// The key combines the model's id and occurrence, so the Nth mouse of each model has its own
// state.
std::string DemoMouseOption::key() const { return sim::mouse_key(hid::id_of(*model), occurrence); }

std::string DemoMouseOption::name() const {
    // The first mouse keeps the plain "(simulated)" name; later ones add their id.
    if (occurrence == 1) return demo_name(*model);
    return fmt::format("{} (simulated, {})", model->name, demo_mouse_id(key()));
}

std::string demo_mouse_id(const std::string& key) {
    std::string id = key;
    // A key such as "1532-0088-2" becomes "1532:0088-2": only a '-' at index 4 is changed.
    if (id.size() > 4 && id[4] == '-') id[4] = ':';
    return id;
}

std::optional<sim::StateFolder> open_demo_folder(Session& session) {
    // An explicit demo_folder in the environment wins over the default state folder.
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

std::optional<DemoChange> change_demo_mouse(Session& session, const sim::StateFolder& folder,
                                            const DemoMouseOption& mouse,
                                            const std::function<void(sim::StoredMouse& stored, bool& plugged)>& change) {
    const hid::DeviceModel& model = *mouse.model;
    const std::string key = mouse.key();
    // The per-mouse lock is held until return, covering the load, the write and the plug change.
    const sim::StateFolder::Lock held = folder.lock(key);
    // Tested before load_or_create, which may create the state file.
    const bool added = !std::filesystem::exists(folder.state_path(key));
    auto loaded = folder.load_or_create(key, model, sim::demo_state(model));
    if (loaded.warning) session.err() << "warning: " << *loaded.warning << "\n";
    const bool was_plugged = folder.plugged(key);
    bool plugged = was_plugged;
    change(loaded.stored, plugged);
    // generation rises only on a change from unplugged to plugged.
    if (plugged && !was_plugged) ++loaded.stored.generation;
    // The state file is written before the plug node moves, giving the order the comment below
    // depends on.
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
    return DemoChange{.added = added};
}

std::string demo_name(const hid::DeviceModel& model) { return fmt::format("{} (simulated)", model.name); }

void add_demo_command(Parser& parser) {
    // The group is added to the root directly, not through Parser::add, so no Command is paired
    // with it. Each of its subcommands is registered by its own add_demo_* call.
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
