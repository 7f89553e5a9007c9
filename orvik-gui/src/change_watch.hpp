#pragma once
// Other programs' changes to a mouse, for the window. A small thread sleeps on the change
// listener's descriptor, folds what arrives into the inbox and wakes the window; the frame drains
// the inbox and reads the mouse again itself, so everything that touches the mouse stays on the
// frame thread.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "orvik/hid/changes.hpp"

namespace orvik::gui {

// Announcements waiting for the next frame, folded: each model once.
class ChangeInbox {
public:
    // Gives true when the inbox was empty, that is when the window still has to be woken.
    bool push(const orvik::hid::ChangeBatch& batch);
    orvik::hid::ChangeBatch drain();

private:
    std::mutex mutex_;
    orvik::hid::ChangeBatch waiting_;
};

class ChangeWatch {
public:
    // `wake` runs on the watch's thread.
    ChangeWatch(std::unique_ptr<orvik::hid::ChangeListener> listener, ChangeInbox& inbox, std::function<void()> wake);
    // Stops the thread through its stop descriptor and joins it.
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

private:
    void run();

    std::unique_ptr<orvik::hid::ChangeListener> listener_;
    ChangeInbox& inbox_;
    std::function<void()> wake_;
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace orvik::gui
