#pragma once
// Raising the running window from outside, for the tray's "Open Orvik": the window owns
// org.orvik.configurator on the session bus and answers org.freedesktop.Application.Activate at
// /org/orvik/configurator. A small thread connects, serves the bus and wakes the window; the frame
// thread does the raising. The shell starts it after the first frame, so start-up pays nothing.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace orvik::gui {

inline constexpr const char* WINDOW_BUS_NAME = "org.orvik.configurator";
inline constexpr const char* WINDOW_OBJECT_PATH = "/org/orvik/configurator";

class ActivationService {
public:
    // `wake` runs on the service's thread after an Activate. `bus_address` empty: the user's
    // session bus. Without a bus, or with the name taken by another window, the thread ends quietly.
    explicit ActivationService(std::function<void()> wake, std::optional<std::string> bus_address = std::nullopt);
    // Stops the thread through its stop descriptor and joins it; the name goes with the connection.
    ~ActivationService();
    ActivationService(const ActivationService&) = delete;
    ActivationService& operator=(const ActivationService&) = delete;

    // True once for the Activate calls since the last call.
    bool take_request() { return requested_.exchange(false); }

private:
    void run();

    std::function<void()> wake_;
    std::optional<std::string> bus_address_;
    std::atomic<bool> requested_{false};
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace orvik::gui
