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
};

}  // namespace orvik::agent::focus
