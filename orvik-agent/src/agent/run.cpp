#include "agent/run.hpp"

#include "agent/agent.hpp"
#include "agent/restore.hpp"
#include "orvik/hid/hotplug.hpp"

namespace orvik::agent {

int run_agent(cli::Session& session) {
    auto context = session.open_context();
    if (!context) return cli::EXIT_DEVICE_OR_SYSTEM;
    AgentSetup setup;
    setup.context = std::move(context);
    setup.restore = remembered_settings_restorer();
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
