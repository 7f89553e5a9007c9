#pragma once
// The icon in the panel, fed by the agent: a view of the present mice whenever the agent sees a
// change (a mouse comes or goes, a battery reading), and the menu's requests carried out on the
// mice. It adds no wake-up of its own: it runs inside the agent's handling of those events and of
// the session bus.

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "agent/agent.hpp"
#include "tray.hpp"
#include "window_opener.hpp"

namespace orvik::agent {

class TrayLink {
public:
    // Serves the icon on the agent's session bus; null (with a log line) without one.
    static std::unique_ptr<TrayLink> start(Agent& agent, std::ostream& log);

    // Builds the view anew and hands it to the icon. `reread_stages`: read the stage tables of the
    // present mice again rather than keep what the last reading found.
    void refresh(bool reread_stages);

private:
    TrayLink(Agent& agent, std::ostream& log);

    std::vector<tray::MouseView> views();
    void choose_stage(const std::string& path, std::size_t stage);
    void restore(const std::string& path);
    const PresentMouse* present(const std::string& path) const;

    Agent& agent_;
    std::ostream& log_;
    std::unique_ptr<tray::WindowOpener> opener_;
    std::unique_ptr<tray::Tray> tray_;
    std::vector<PresentMouse> mice_;
    // Stage tables by node path, read when the mouse appears, at each battery reading and after a
    // choice from the menu.
    std::map<std::string, std::optional<tray::StagesView>> stages_;
};

}  // namespace orvik::agent
