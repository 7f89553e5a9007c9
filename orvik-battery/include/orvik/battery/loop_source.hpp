#pragma once
// A descriptor that a poll loop serves besides its own: a D-Bus connection waiting for answers, for
// example. The loop sleeps on it and lets it work after every wake, so that a slow peer never holds
// the loop up.

namespace orvik::battery {

class LoopSource {
public:
    virtual ~LoopSource() = default;
    // The descriptor to sleep on; -1 while there is none.
    virtual int fd() const = 0;
    // The poll(2) events it waits for now.
    virtual short events() const = 0;
    // Milliseconds the loop may sleep at most before dispatch() is due anyway; -1 for no limit.
    virtual int timeout_ms() const = 0;
    // Does whatever work is ready; never blocks.
    virtual void dispatch() = 0;
};

}  // namespace orvik::battery
