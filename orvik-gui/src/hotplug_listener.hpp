#pragma once
// Hotplug announcements for the window. A small thread sleeps on the source's descriptor, moves
// what arrives into the inbox and wakes the window; the frame drains the inbox, so everything
// that touches the mouse stays on the frame thread.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvik/hid/hotplug.hpp"

namespace orvik::gui {

// Announcements waiting for the next frame. Filled from any thread, drained by the frame.
class HotplugInbox {
public:
    // Gives true when the inbox was empty, that is when the window still has to be woken.
    bool push(std::vector<orvik::hid::HotplugEvent> events);
    std::vector<orvik::hid::HotplugEvent> drain();

private:
    std::mutex mutex_;
    std::vector<orvik::hid::HotplugEvent> events_;
};

class HotplugListener {
public:
    // `wake` runs on the listener's thread (GLFW's empty event is safe from there).
    HotplugListener(std::unique_ptr<orvik::hid::HotplugSource> source, HotplugInbox& inbox,
                    std::function<void()> wake);
    // Stops the thread through its stop descriptor and joins it.
    ~HotplugListener();
    HotplugListener(const HotplugListener&) = delete;
    HotplugListener& operator=(const HotplugListener&) = delete;

private:
    void run();

    std::unique_ptr<orvik::hid::HotplugSource> source_;
    HotplugInbox& inbox_;
    std::function<void()> wake_;
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace orvik::gui
