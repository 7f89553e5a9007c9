/*
 * Chooses for the process between the real hidapi backend and simulated mice. It parses the list
 * of models to simulate and opens the shared state folder once per process. Before building a
 * simulated context or hotplug source, it points the settings home at a demo home inside that
 * folder. With an empty list, both open functions go to the real backend. Otherwise the context
 * comes from a demo bus, and hotplug watches the state folder for node files.
 */
#include "orvik/sim/process_context.hpp"

#include <ostream>
#include <ranges>

#include <fmt/format.h>

#include "orvik/hid/catalog.hpp"
#include "orvik/settings/user_folders.hpp"

namespace orvik::sim {

std::expected<std::vector<hid::VidPid>, std::string> parse_simulated_models(std::string_view text) {
    // An empty text or "true" selects the default model. Otherwise the text is a comma-separated
    // list, and the first part that fails to parse or names no catalog model fails the whole list.
    if (text.empty() || text == "true") return std::vector{DEFAULT_SIMULATED_MODEL};
    std::vector<hid::VidPid> models;
    for (const auto part : std::views::split(text, ',')) {
        auto parsed = hid::parse_vid_pid(std::string_view(part.begin(), part.end()));
        if (!parsed) return std::unexpected(parsed.error().message());
        if (hid::find_model(parsed->vendor_id, parsed->product_id) == nullptr)
            return std::unexpected(fmt::format("{} is not a supported model", hid::to_string(*parsed)));
        models.push_back(*parsed);
    }
    return models;
}

std::shared_ptr<const StateFolder> process_state_folder(std::ostream& warnings) {
    // A function-local static, so the folder is opened at most once per process. The warning goes
    // only to the first caller's stream, and later calls get the same pointer, or null.
    static const std::shared_ptr<const StateFolder> folder = [&]() -> std::shared_ptr<const StateFolder> {
        auto path = default_state_folder();
        // An error finding the default folder is carried into the same expected type, so both
        // failures give one warning.
        auto opened = path ? StateFolder::open(*path) : std::expected<StateFolder, std::string>(std::unexpected(path.error()));
        if (!opened) {
            warnings << "warning: " << opened.error() << ": the simulated mice keep no state after this run\n";
            return nullptr;
        }
        return std::make_shared<const StateFolder>(std::move(*opened));
    }();
    return folder;
}

void use_demo_home() {
    // The folder's own checks come when it is opened; a store in a folder that cannot be used
    // fails with its own message rather than falling back on the user's folders.
    if (auto folder = default_state_folder()) settings::use_demo_home(StateFolder::demo_home(*folder));
}

// make_demo_bus may return null; open_process_context checks for that.
std::shared_ptr<SimulatedBus> make_process_demo_bus(std::span<const hid::VidPid> models, std::ostream& warnings) {
    use_demo_home();
    return make_demo_bus(models, process_state_folder(warnings));
}

std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure> open_process_context(
    const std::vector<hid::VidPid>& simulate, std::ostream& warnings) {
    // An empty list leaves the settings home untouched and uses hidapi.
    if (simulate.empty()) return hid::open_hidapi_context();
    use_demo_home();
    auto bus = make_process_demo_bus(simulate, warnings);
    if (!bus) return std::unexpected(hid::BackendFailure{"no simulated bus for these models"});
    return bus->open_context();
}

std::expected<std::unique_ptr<hid::HotplugSource>, hid::BackendFailure> open_process_hotplug(
    const std::vector<hid::VidPid>& simulate, std::ostream& warnings) {
    if (simulate.empty()) return hid::open_hotplug_monitor();
    use_demo_home();
    const auto folder = process_state_folder(warnings);
    // Without a folder there is nothing to watch, so hotplug fails, while a context still opens
    // with mice that keep no state.
    if (!folder) return std::unexpected(hid::BackendFailure{"the simulated mice have no folder"});
    return watch_state_folder(folder->path());
}

}  // namespace orvik::sim
