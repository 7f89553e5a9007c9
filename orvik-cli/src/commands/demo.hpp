#pragma once
// What the `orvik demo` subcommands share: the folder where the simulated mice keep their state,
// the mouse a subcommand works on, and one locked change of that mouse.

#include <functional>
#include <optional>
#include <string>

#include "command.hpp"
#include "session.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/sim/state_folder.hpp"

namespace orvik::cli {

class Parser;

// `-d VID:PID` of a demo subcommand: a catalog model, else the default demo mouse.
struct DemoMouseOption {
    DeviceOption device;
    const hid::DeviceModel* model = nullptr;

    void add_to(CLI::App& app);
    // Resolves the model after parsing; a usage error for a model the catalog lacks.
    void check(const GlobalOptions& globals);
};

// The user's folder of simulated mice (or the environment's); a failure has been reported when empty.
std::optional<sim::StateFolder> open_demo_folder(Session& session);

// Under the mouse's lock: its state (a fresh demo mouse's when it has none yet), changed by `change`,
// written back; `plugged` in and out says whether the mouse is plugged in. A plug-in counts one more.
// Gives the state written; a failure has been reported when it is empty.
std::optional<sim::StoredMouse> change_demo_mouse(
    Session& session, const sim::StateFolder& folder, const hid::DeviceModel& model,
    const std::function<void(sim::StoredMouse& stored, bool& plugged)>& change);

// "Norvel Garnet Ultimate (Receiver) (simulated)", how every demo line names its mouse.
std::string demo_name(const hid::DeviceModel& model);

void add_demo_status_command(Parser& parser, CLI::App& demo);
void add_demo_battery_command(Parser& parser, CLI::App& demo);
void add_demo_plug_command(Parser& parser, CLI::App& demo);
void add_demo_unplug_command(Parser& parser, CLI::App& demo);
void add_demo_reset_command(Parser& parser, CLI::App& demo);

}  // namespace orvik::cli
