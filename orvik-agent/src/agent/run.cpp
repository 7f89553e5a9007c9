#include "agent/run.hpp"

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/agent.hpp"
#include "agent/restore.hpp"
#include "agent/tray_link.hpp"
#include "focus/profile_switch.hpp"
#include "orvik/hid/exit_status.hpp"
#include "orvik/hid/hotplug.hpp"
#include "orvik/hid/changes.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/state.hpp"
#include "orvik/sim/process_context.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::agent {

int run_agent(const std::vector<hid::VidPid>& simulate, bool tray, std::ostream& log) {
    if (!simulate.empty()) {
        std::vector<std::string> models;
        for (const hid::VidPid& id : simulate) models.push_back(hid::to_string(id));
        log << fmt::format("the mice are simulated ({}): no real mouse is touched\n", fmt::join(models, ", "))
            << std::flush;
    }
    auto context = sim::open_process_context(simulate, log);
    if (!context) {
        log << fmt::format("error: {}\n", context.error().text) << std::flush;
        return EXIT_DEVICE_OR_SYSTEM;
    }
    AgentSetup setup;
    setup.context = std::move(*context);
    // The remembered settings folder is looked up once; a user without one restores nothing and
    // still gets battery warnings.
    auto store = settings::RememberedStore::for_user();
    if (!store) {
        log << fmt::format("error: {}\n", store.error()) << std::flush;
        return EXIT_DEVICE_OR_SYSTEM;
    }
    auto state = settings::state_folder();
    if (!state) log << "warning: " << state.error() << ": the last restore is not noted for orvik agent status\n";
    setup.has_remembered = [file_of = [store = *store](const hid::DeviceModel& model) {
        return store.file_of(hid::id_of(model));
    }](const hid::DeviceModel& model) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(file_of(model), ignored);
    };
    Restorer remembered = remembered_settings_restorer(std::move(*store), state ? std::optional(*state) : std::nullopt);
    // A mouse that gets its remembered settings back while a linked application is in front gets
    // that application's profile right after.
    auto follower_slot = std::make_shared<focus::FocusFollower*>(nullptr);
    setup.restore = [remembered, follower_slot](const hid::Device& device, std::ostream& log) {
        remembered(device, log);
        if (*follower_slot != nullptr) (*follower_slot)->mouse_restored(device, log);
    };
    setup.log = &log;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        setup.runtime_dir = runtime;
    else
        log << "warning: XDG_RUNTIME_DIR is not set: only the session bus name keeps a second agent out\n";
    // Without announcements (no udev daemon) mice are restored at start and after a resume only.
    if (auto monitor = sim::open_process_hotplug(simulate, log))
        setup.hotplug = std::move(*monitor);
    else
        log << "warning: no device announcements (" << monitor.error().text
            << "): mice that appear later are not restored\n";
    // Other programs' changes: the tray's check, the follower and the battery follow them at once.
    if (auto changes = hid::ChangeListener::open())
        setup.changes = std::move(*changes);
    else
        log << "warning: " << changes.error() << ": changes made by other programs are seen late\n";
    auto agent = Agent::create(std::move(setup));
    if (!agent) {
        log << fmt::format("error: {}\n", agent.error()) << std::flush;
        return EXIT_DEVICE_OR_SYSTEM;
    }
    // The icon lives inside the agent's loop; it reads and sends only when the agent or the menu asks.
    std::unique_ptr<TrayLink> icon;
    if (tray) icon = TrayLink::start(**agent, log, simulate);
    const std::unique_ptr<focus::FocusFollower> follower = focus::follow_focus(**agent, remembered, log);
    *follower_slot = follower.get();
    if (icon && follower)
        icon->follow_front([f = follower.get()]() -> std::optional<std::string> {
            if (f->recent().empty()) return std::nullopt;
            return f->recent().front();
        });
    return (*agent)->run();
}

}  // namespace orvik::agent
