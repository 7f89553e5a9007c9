#include "focus/profile_switch.hpp"

#include <ostream>

#include <fmt/format.h>

#include "focus/x11_focus_source.hpp"

namespace orvik::agent::focus {

std::unique_ptr<FocusFollower> follow_focus(Agent& agent, Restorer remembered, std::ostream& log) {
    FollowerSetup setup{
        .source = open_x11_focus_source(),
        .links = [] { return std::vector<AppLink>{}; },
        .send_profile = [](const hid::Device&, const std::string&, std::ostream&) { return false; },
        .restore = std::move(remembered),
        .log = &log,
    };
    auto started = FocusFollower::start(agent, std::move(setup));
    if (!started) {
        log << fmt::format("warning: the application in front is not followed: {}\n", started.error()) << std::flush;
        return nullptr;
    }
    return std::move(*started);
}

}  // namespace orvik::agent::focus
