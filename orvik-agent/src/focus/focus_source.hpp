#pragma once
// Where the agent learns which window has the keyboard focus: a descriptor for its event loop and
// the reading that follows a wake.

#include <expected>
#include <memory>
#include <string>

#include "focus/front_app.hpp"

namespace orvik::agent::focus {

struct FocusUpdate {
    enum class Kind {
        Unchanged,  // the wake was about something else
        Moved,      // `front` has the focus now
        Unknown,    // the session does not say which window has the focus (`why`)
        Lost,       // the display went away (`why`); nothing follows
    };
    Kind kind = Kind::Unchanged;
    Front front;
    std::string why;
    // Moved to no X11 window while the window before it is still shown: a window the X server does
    // not show took the focus (a Wayland-native one), rather than an empty desktop.
    bool hidden_window = false;
};

class FocusSource {
public:
    virtual ~FocusSource() = default;
    // Readable when something may have changed.
    virtual int fd() const = 0;
    // What has the focus now (at start).
    virtual FocusUpdate current() = 0;
    // Takes everything that arrived; when the focus moved several times, only where it ended.
    virtual FocusUpdate read() = 0;
    // What is followed, for the log ("the X display :0").
    virtual std::string name() const { return "the display"; }
    // Whether a key that window managers cycle windows with (Alt, Super) is held down now: while it
    // is, a run of focus changes (Alt+Tab past several windows) has not ended. Events that come in
    // with the answer are kept for the next read(), which the caller makes at once.
    virtual bool switching_keys_held() { return false; }
};

}  // namespace orvik::agent::focus
