#pragma once
// The icon in the panel, fed by the agent: a view of the present mice whenever the agent sees a
// change (a mouse comes or goes, a battery reading, a submenu about to open), and the menu's
// requests carried out on the mice. It adds no wake-up of its own: it runs inside the agent's handling of those events and of
// the session bus.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <set>
#include <vector>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/profiles.hpp"
#include "tray.hpp"
#include "window_opener.hpp"

namespace orvik::agent {

// Panels ask before every opening of a submenu; one read a second per mouse is plenty.
inline constexpr std::chrono::milliseconds STAGE_REREAD_GAP{1000};

class TrayLink {
public:
    // Serves the icon on the agent's session bus; null (with a log line) without one.
    // `simulated_models`: the agent runs on the simulated bus with these, and so does a window that
    // "Open Orvik" starts.
    static std::unique_ptr<TrayLink> start(Agent& agent, std::ostream& log,
                                           const std::vector<hid::VidPid>& simulated_models = {});
    ~TrayLink();

    // What "Open Orvik" starts when no window runs: the window program, on the same simulated
    // models as the agent.
    static std::vector<std::string> window_command(const std::string& program,
                                                   const std::vector<hid::VidPid>& simulated_models);

    // Where the icon learns which application was in front last (offered to be linked to a
    // profile); unset: none is offered.
    void follow_front(std::function<std::optional<std::string>()> last_in_front) { last_in_front_ = std::move(last_in_front); }

    // Builds the view anew and hands it to the icon. `reread_stages`: read the stage tables of the
    // present mice again rather than keep what the last reading found.
    void refresh(bool reread_stages);

private:
    TrayLink(Agent& agent, std::ostream& log);

    std::vector<tray::MouseView> views();
    void choose_stage(const std::string& path, std::size_t stage);
    void restore(const std::string& path);
    void use_profile(const std::string& path, const std::string& profile);
    void link_application(const std::string& path, const std::string& profile, const std::string& application);
    const PresentMouse* present(const std::string& path) const;
    // Reads the stage tables of these mice again, soon: after the panel has its answer; the view is
    // built again then, with the profiles as they are now.
    void reread_stages_soon(const std::vector<std::string>& paths);
    static int on_reread(sd_event_source*, void* self);
    void read_stages_of(const PresentMouse& mouse);

    Agent& agent_;
    std::ostream& log_;
    std::unique_ptr<tray::WindowOpener> opener_;
    std::unique_ptr<tray::Tray> tray_;
    std::vector<PresentMouse> mice_;
    // Stage tables by node path, read when the mouse appears, at each battery reading and after a
    // choice from the menu.
    std::map<std::string, std::optional<tray::StagesView>> stages_;
    // When each table was last read; a menu opened again within STAGE_REREAD_GAP reads nothing.
    std::map<std::string, std::chrono::steady_clock::time_point> stages_read_at_;
    std::set<std::string> reread_pending_;
    EventSourcePtr reread_source_;
    // The user's named profiles; absent without a configuration folder.
    std::optional<settings::ProfileStore> profiles_;
    std::function<std::optional<std::string>()> last_in_front_;
};

}  // namespace orvik::agent
