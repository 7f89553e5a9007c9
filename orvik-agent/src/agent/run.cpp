#include "agent/run.hpp"

#include "agent/agent.hpp"
#include "agent/restore.hpp"
#include "agent_state.hpp"
#include "orvik/hid/hotplug.hpp"

namespace orvik::agent {

int run_agent(cli::Session& session) {
    auto context = session.open_context();
    if (!context) return cli::EXIT_DEVICE_OR_SYSTEM;
    AgentSetup setup;
    setup.context = std::move(context);
    // The remembered settings folder is looked up once; a user without one restores nothing and
    // still gets battery warnings.
    auto store = session.remembered_store();
    if (!store) return cli::EXIT_DEVICE_OR_SYSTEM;
    auto state = cli::agent_state::state_folder();
    if (!state) session.err() << "warning: " << state.error() << ": the last restore is not noted for orvik agent status\n";
    setup.restore = remembered_settings_restorer(std::move(*store), state ? std::optional(*state) : std::nullopt);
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
    return (*agent)->run();
}

}  // namespace orvik::agent
