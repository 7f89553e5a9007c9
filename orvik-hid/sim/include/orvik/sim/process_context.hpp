#pragma once
// The HID layer a program runs on: the real devices, or the demo bus of `--simulate`. Every
// program that takes `--simulate` reads the option and opens its layer here, so that they agree:
// their simulated mice are the user's, kept in one folder (see state_folder.hpp), so that a
// setting made by one program is what the next one reads.

#include <expected>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "orvik/sim/state_folder.hpp"

namespace orvik::sim {

// The model of the virtual mouse that `--simulate` plugs in when no VID:PID is given.
inline constexpr hid::VidPid DEFAULT_SIMULATED_MODEL{0x1532, 0x0088};

// The models of `--simulate[=VID:PID,…]` (`text` is the value; empty or "true" for the bare flag):
// one virtual mouse each, in this order. The error says what is wrong, without the option's name.
std::expected<std::vector<hid::VidPid>, std::string> parse_simulated_models(std::string_view text);

// The user's folder of simulated mice, opened once per process. Null when it cannot be used, having
// said why on `warnings` the first time: the mice then live only as long as the process.
std::shared_ptr<const StateFolder> process_state_folder(std::ostream& warnings);

// Makes this process's stores the demo's: remembered settings, profiles and the effect note go to
// the demo's home beside the simulated mice (StateFolder::home), never to the user's own folders.
// The functions below that open the demo call it; a program that reads its stores before it opens
// the demo calls it first.
void use_demo_home();

// A demo bus with one mouse of each model whose mice keep their state in the user's folder (when
// it can be used). Null when the catalog lacks one of the models.
std::shared_ptr<SimulatedBus> make_process_demo_bus(std::span<const hid::VidPid> models, std::ostream& warnings);

// hidapi when `simulate` is empty, else a demo bus of the user's simulated mice.
std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure> open_process_context(
    const std::vector<hid::VidPid>& simulate, std::ostream& warnings);

// Announcements of mice coming and going: the system's, or (`simulate` not empty) the plugs and
// unplugs of the user's simulated mice.
std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure> open_process_hotplug(
    const std::vector<hid::VidPid>& simulate, std::ostream& warnings);

}  // namespace orvik::sim
