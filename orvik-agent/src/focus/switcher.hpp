#pragma once
// When to switch the mice between profiles and their remembered settings as the focus moves, kept
// free of the display, the clock and the mice so that it can be driven by hand.
//
// A focus change that needs a switch sets a short deadline; a further change before it replaces
// what is wanted and moves the deadline, so a quick run of changes (Alt+Tab past several windows)
// ends in one switch to what the last window wants: never a queue of stale switches. A change that
// needs no switch (between windows without a profile) cancels any pending one and sends nothing.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "focus/front_app.hpp"

namespace orvik::agent::focus {

using namespace std::chrono_literals;

// Well below what a person notices, long enough to fold the changes a window manager makes in a row.
inline constexpr std::chrono::milliseconds FOCUS_DEBOUNCE = 30ms;
// However long a run of changes lasts, a switch is at most this late after the run's first change.
inline constexpr std::chrono::milliseconds FOCUS_LONGEST_WAIT = 90ms;

class Switcher {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // One model to switch: to a profile, or (none) back to its remembered settings.
    struct Switch {
        hid::VidPid model{};
        std::optional<std::string> profile;
        friend bool operator==(const Switch&, const Switch&) = default;
    };

    explicit Switcher(std::chrono::milliseconds debounce = FOCUS_DEBOUNCE,
                      std::chrono::milliseconds longest_wait = FOCUS_LONGEST_WAIT)
        : debounce_(debounce), longest_wait_(longest_wait) {}

    // The focus moved at `now` and the present models want `wanted`. Gives the deadline of the switch
    // that is now pending, or none when the mice already hold what is wanted.
    std::optional<TimePoint> focus_changed(ProfileByModel wanted, TimePoint now);

    // The switches due at `now`: none before the deadline. The caller sends them and says what each
    // model holds afterwards with holds().
    std::vector<Switch> take_due(TimePoint now);

    // What a model's mice hold now: a profile, or none for their remembered settings.
    void holds(hid::VidPid model, std::optional<std::string> profile);
    std::optional<std::string> held(hid::VidPid model) const;
    const ProfileByModel& held() const { return held_; }
    // What the latest focus change wants of a model (the focus may still be settling).
    std::optional<std::string> wanted(hid::VidPid model) const;

    // A switch taken at take_due() that could not be sent (another program held a mouse): what the
    // latest focus change wants is due again at `at`; a newer change sets its own deadline.
    void retry_at(TimePoint at);

    std::optional<TimePoint> deadline() const { return deadline_; }

private:
    std::vector<Switch> differences() const;

    std::chrono::milliseconds debounce_;
    std::chrono::milliseconds longest_wait_;
    ProfileByModel held_;    // models switched away from their remembered settings
    ProfileByModel wanted_;  // what the latest focus change wants
    std::optional<TimePoint> deadline_;
    std::optional<TimePoint> run_start_;
};

}  // namespace orvik::agent::focus
