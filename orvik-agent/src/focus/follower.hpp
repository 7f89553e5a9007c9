#pragma once
// The agent follows the application in front: a profile linked to the focused window's application
// goes onto every present mouse of its model, and the remembered settings come back when the focus
// leaves it (only on models that were switched away from them). Runs inside the agent's loop: the
// focus source's descriptor wakes it, and a one-shot timer sends the switch once the focus settles.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "focus/focus_source.hpp"
#include "focus/session_display.hpp"
#include "focus/switcher.hpp"

namespace orvik::agent::focus {

// Every profile that names applications, for every model.
using LinkSource = std::function<std::vector<AppLink>()>;
// A profile sent to one mouse.
struct ProfileSent {
    enum class Result {
        Sent,     // every setting
        Refused,  // nothing: the profile is gone or cannot be used
        Failed,   // a setting failed; the ones before it were sent
    };
    Result result = Result::Refused;
    std::string text;  // Sent: what was sent ("DPI set to 1600, …"); otherwise why not
};
using ProfileSender = std::function<ProfileSent(const hid::Device& device, const std::string& profile)>;

// While no display is reachable (none yet, or the X server went away), the follower tries to open
// one again this often: a wake-up every few seconds only while there is nothing to follow.
inline constexpr std::chrono::milliseconds DISPLAY_RETRY_INTERVAL = std::chrono::seconds(5);

// While Alt or Super is held a run of focus changes has not ended (Alt+Tab on a window manager that
// moves the focus as it cycles): a due switch waits for the key's release, looked for this often,
// for at most this long.
inline constexpr std::chrono::milliseconds SWITCHING_KEY_POLL = std::chrono::milliseconds(20);
inline constexpr std::chrono::milliseconds SWITCHING_KEY_LIMIT = std::chrono::seconds(2);
// How many of the applications last in front `orvik agent status` lists.
inline constexpr std::size_t RECENT_APPS = 5;

struct FollowerSetup {
    std::expected<std::unique_ptr<FocusSource>, std::string> source;  // the error: why there is none
    // Where a display is looked for again when there was none or it went away; null: the first
    // one is the only one.
    std::shared_ptr<SessionDisplay> display{};
    std::chrono::milliseconds display_retry_interval = DISPLAY_RETRY_INTERVAL;
    LinkSource links;
    ProfileSender send_profile;
    Restorer restore;  // the remembered settings
    std::ostream* log = nullptr;
    // A Wayland session: a focus on no X11 window means a Wayland-native window has it, which the
    // agent cannot see (on plain X11 it is the desktop or nothing, and needs no word).
    bool wayland_session = false;
    std::chrono::milliseconds debounce = FOCUS_DEBOUNCE;
    // While another program holds a mouse of a model to switch, the switch is tried again this
    // often, for at most this long, as the restore does.
    std::chrono::milliseconds lock_retry_interval = LOCK_RETRY_INTERVAL;
    std::chrono::milliseconds lock_wait_limit = LOCK_WAIT_LIMIT;
};

// Costs, for measurements.
struct FocusFigures {
    std::size_t focus_wakes = 0;  // wakes of the focus source
    std::size_t timer_wakes = 0;  // switches sent by the timer
    std::chrono::microseconds last_switch{};  // the last focus change to the last request of its switch
};

class FocusFollower {
public:
    static std::expected<std::unique_ptr<FocusFollower>, std::string> start(Agent& agent, FollowerSetup setup);
    ~FocusFollower();
    FocusFollower(const FocusFollower&) = delete;
    FocusFollower& operator=(const FocusFollower&) = delete;

    // A mouse just got its remembered settings back (it appeared, the machine resumed): it gets the
    // profile that the application in front wants of its model, if any.
    void mouse_restored(const hid::Device& device, std::ostream& log);

    // The session may have a display now (its service manager was given one): tried at once.
    void display_may_be_back();

    // The model's mice now hold `profile` (none: their remembered settings) because someone else
    // put it there (a choice by hand, a restore): the next focus change starts from that.
    void mouse_holds(hid::VidPid model, std::optional<std::string> profile) { switcher_.holds(model, std::move(profile)); }

    // ---- For `orvik agent status` ----------------------------------------------------------
    // Why the application in front is not known; none while it is.
    const std::optional<std::string>& unknown() const { return unknown_; }
    const Front& front() const { return front_; }
    // The application in front as status shows it: describe(front()), or that a Wayland-native
    // window has the focus.
    std::string front_text() const;
    // The names to link of the applications last in front, the latest first, each once.
    const std::vector<std::string>& recent() const { return recent_; }
    // The profile a model's mice hold for the application in front; none: their remembered settings.
    std::optional<std::string> profile_of(hid::VidPid model) const { return switcher_.held(model); }
    const ProfileByModel& profiles() const { return switcher_.held(); }

    const FocusFigures& figures() const { return figures_; }
    // Keeps what serves this follower's state (a bus object) as long as the follower lives.
    void keep(SlotPtr served) { served_ = std::move(served); }

private:
    FocusFollower(Agent& agent, FollowerSetup setup);
    static int on_readable(sd_event_source*, int fd, std::uint32_t revents, void* self);
    static int on_timer(sd_event_source*, std::uint64_t usec, void* self);
    static int on_display_timer(sd_event_source*, std::uint64_t usec, void* self);

    // Follows `source` from now on; false (with `unknown_` saying why) when the loop refuses it.
    bool attach(std::unique_ptr<FocusSource> source);
    // No display to follow: the remembered settings come back, and a display is looked for again.
    void wait_for_display(const std::string& why);

    void take(const FocusUpdate& update);
    // A mouse of the model was changed by someone else: what it holds is read from the note.
    void changed_elsewhere(hid::VidPid model);
    // Tells the agent's listeners (the tray) of the follower's own switch.
    void tell_others(hid::VidPid model);
    void focus_moved(std::chrono::steady_clock::time_point now);
    // True when a due switch waits because a window-cycling key is held (the timer looks again).
    bool keys_hold_the_switch(std::chrono::steady_clock::time_point now);
    void note_recent(const Front& front);
    // Takes the changes that came in with the answer to another question to the display (the
    // descriptor does not wake for them); false when there were none.
    bool take_queued();
    void send_due(std::chrono::steady_clock::time_point now);
    // Sends one model's switch to all of its present mice, or to none of them: false when another
    // program holds one of them (`busy` names its node), so that the switch is tried again whole.
    bool switch_model(const Switcher::Switch& change, std::string& busy);
    // Sends and logs; false when the mouse was not changed.
    bool send_profile(const hid::Device& device, const std::string& profile, std::ostream& log);
    // Logs a line about the focus once per run, and only for a user who linked an application.
    void say_once(const std::string& line, const std::vector<AppLink>& links);

    Agent& agent_;
    FollowerSetup setup_;
    std::ostream& log_;
    std::unique_ptr<FocusSource> source_;
    EventSourcePtr io_;
    EventSourcePtr timer_;
    EventSourcePtr display_timer_;  // on only while no display is reachable
    Switcher switcher_;
    Front front_;
    std::optional<std::string> unknown_;
    bool hidden_in_front_ = false;  // a window the X server does not show has the focus
    std::vector<std::string> recent_;
    std::optional<std::chrono::steady_clock::time_point> keys_held_since_;
    std::set<std::string> said_;
    std::chrono::steady_clock::time_point changed_at_{};
    // Since when a switch waits for another program's hold of a mouse; none while nothing waits.
    std::optional<std::chrono::steady_clock::time_point> lock_wait_since_;
    FocusFigures figures_;
    SlotPtr served_;
    bool telling_ = false;
};

}  // namespace orvik::agent::focus
