#include "agent/run.hpp"

#include "agent/agent.hpp"
#include "agent/restore.hpp"
#include "orvik/settings/state.hpp"
#include "agent/tray_link.hpp"
#include "focus/profile_switch.hpp"

#include <filesystem>
#include "orvik/hid/hotplug.hpp"

namespace orvik::agent {

int run_agent(cli::Session& session, bool tray) {
    auto context = session.open_context();
    if (!context) return cli::EXIT_DEVICE_OR_SYSTEM;
    AgentSetup setup;
    setup.context = std::move(context);
    // The remembered settings folder is looked up once; a user without one restores nothing and
    // still gets battery warnings.
    auto store = session.remembered_store();
    if (!store) return cli::EXIT_DEVICE_OR_SYSTEM;
    auto state = settings::state_folder();
    if (!state) session.err() << "warning: " << state.error() << ": the last restore is not noted for orvik agent status\n";
    setup.has_remembered = [file_of = [store = *store](const hid::DeviceModel& model) {
        return store.file_of(hid::VidPid{model.vendor_id, model.product_id});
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
    setup.log = &session.err();
    // The simulated bus announces nothing; without a udev daemon mice are restored at start and
    // after a resume only.
    if (!session.simulated()) {
        if (auto monitor = hid::open_hotplug_monitor())
            setup.hotplug = std::move(*monitor);
        else
            session.err() << "warning: no device announcements (" << monitor.error().text
                          << "): mice that appear later are not restored\n";
    }
    auto agent = Agent::create(std::move(setup));
    if (!agent) return session.failure(agent.error());
    // The icon lives inside the agent's loop; it reads and sends only when the agent or the menu asks.
    std::unique_ptr<TrayLink> icon;
    if (tray) icon = TrayLink::start(**agent, session.err());
    const std::unique_ptr<focus::FocusFollower> follower = focus::follow_focus(**agent, remembered, session.err());
    *follower_slot = follower.get();
    return (*agent)->run();
}

}  // namespace orvik::agent
