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

// `-d VID:PID` of a demo subcommand: a catalog model, else the default demo mouse. A second mouse
// of a model (`--simulate=1532:0088,1532:0088`) is `-d 1532:0088-2`, as its state file is named.
struct DemoMouseOption {
    DeviceOption device;
    const hid::DeviceModel* model = nullptr;
    std::size_t occurrence = 1;

    void add_to(CLI::App& app);
    // Resolves the model after parsing; a usage error for a model the catalog lacks.
    void check(const GlobalOptions& globals);
    // The mouse's key in the state folder ("1532-0088", "1532-0088-2").
    std::string key() const;
    // "Norvel Garnet Ultimate (Receiver) (simulated)", with "1532:0088-2" for a second mouse.
    std::string name() const;
};

// The user's folder of simulated mice (or the environment's); a failure has been reported when empty.
std::optional<sim::StateFolder> open_demo_folder(Session& session);

// Under the mouse's lock: its state (a fresh demo mouse's when it has none yet), changed by `change`,
// written back; `plugged` in and out says whether the mouse is plugged in (a mouse added now comes
// plugged in). A plug-in counts one more. Gives whether the mouse was added now; a failure has
// been reported when it is empty.
struct DemoChange {
    bool added = false;
};
std::optional<DemoChange> change_demo_mouse(Session& session, const sim::StateFolder& folder,
                                            const DemoMouseOption& mouse,
                                            const std::function<void(sim::StoredMouse& stored, bool& plugged)>& change);

// "1532-0088-2" as "1532:0088-2", the way -d names it; "1532:0088" for a first mouse.
std::string demo_mouse_id(const std::string& key);

// "Norvel Garnet Ultimate (Receiver) (simulated)", how every demo line names its mouse.
std::string demo_name(const hid::DeviceModel& model);

void add_demo_status_command(Parser& parser, CLI::App& demo);
void add_demo_battery_command(Parser& parser, CLI::App& demo);
void add_demo_plug_command(Parser& parser, CLI::App& demo);
void add_demo_unplug_command(Parser& parser, CLI::App& demo);
void add_demo_reset_command(Parser& parser, CLI::App& demo);

}  // namespace orvik::cli
