#pragma once
// A focus source for the follower's tests: the test queues the updates.

#include <deque>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "focus/focus_source.hpp"

namespace orvik::agent::test {

using focus::FocusUpdate;
using focus::FrontApp;

// A focus source whose updates the test queues; the descriptor is readable while any are queued
// and a read gives the latest, as the display's does.
class FakeFocusSource final : public focus::FocusSource {
public:
    FakeFocusSource() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    ~FakeFocusSource() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const override { return fds_[0]; }
    FocusUpdate current() override { return initial; }
    // Unchanged when nothing was queued since the last read.
    FocusUpdate read() override {
        char buffer[64];
        FocusUpdate last;
        while (!queued_.empty()) {
            (void)::read(fds_[0], buffer, 1);
            last = queued_.front();
            queued_.pop_front();
        }
        return last;
    }
    void push(FocusUpdate update) {
        queued_.push_back(std::move(update));
        (void)::write(fds_[1], "x", 1);
    }
    void focus(const std::string& app) { push({FocusUpdate::Kind::Moved, FrontApp{app, app}, {}}); }

    FocusUpdate initial{FocusUpdate::Kind::Moved, std::nullopt, {}};

private:
    int fds_[2]{};
    std::deque<FocusUpdate> queued_;
};

}  // namespace orvik::agent::test
