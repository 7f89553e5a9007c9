#include "focus/profile_switch.hpp"

#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

#include "focus/focus_state.hpp"
#include "focus/x11_focus_source.hpp"

namespace orvik::agent::focus {

std::unique_ptr<FocusFollower> follow_focus(Agent& agent, Restorer remembered, std::ostream& log) {
    FollowerSetup setup{
        .source = open_x11_focus_source(),
        .links = [] { return std::vector<AppLink>{}; },
        .send_profile = [](const hid::Device&, const std::string&) { return ProfileSent{}; },
        .restore = std::move(remembered),
        .log = &log,
        .wayland_session = std::getenv("WAYLAND_DISPLAY") != nullptr,
    };
    auto started = FocusFollower::start(agent, std::move(setup));
    if (!started) {
        log << fmt::format("warning: the application in front is not followed: {}\n", started.error()) << std::flush;
        return nullptr;
    }
    std::unique_ptr<FocusFollower> follower = std::move(*started);
    // Without a session bus the agent has said so already; status then cannot ask.
    if (agent.session_bus() != nullptr) {
        if (auto served = serve_focus_state(agent.session_bus(), *follower))
            follower->keep(std::move(*served));
        else
            log << "warning: " << served.error() << ": orvik agent status cannot show the application in front\n"
                << std::flush;
    }
    return follower;
}

}  // namespace orvik::agent::focus
