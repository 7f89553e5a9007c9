#pragma once
// "Open Orvik": raises the running window, or starts one. The window owns org.orvik.configurator
// on the session bus and answers org.freedesktop.Application.Activate; when nobody owns the name,
// the program is started, detached, without a shell.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "tray_impl.hpp"

namespace orvik::tray {

inline constexpr const char* WINDOW_BUS_NAME = "org.orvik.configurator";
inline constexpr const char* WINDOW_OBJECT_PATH = "/org/orvik/configurator";

// orvik-gui beside the running program (installed together), or in ../orvik-gui/ beside it (the
// build tree), else the bare name for a search of PATH.
std::string find_window_program();

class WindowOpener {
public:
    // `command` is the program and its arguments; `log` takes one line per failure.
    WindowOpener(sd_bus* bus, std::vector<std::string> command, std::function<void(std::string_view)> log);
    ~WindowOpener();
    WindowOpener(const WindowOpener&) = delete;
    WindowOpener& operator=(const WindowOpener&) = delete;

    // Asks the running window to come forward; starts the program when none answers. Returns at
    // once: the answer arrives through the processing of the bus.
    void open();

private:
    static int on_answer(sd_bus_message* reply, void* userdata, sd_bus_error*);
    void start_program();
    // Collects the exit of windows started earlier, so that none stays a zombie.
    void reap();

    sd_bus* bus_;
    std::vector<std::string> command_;
    std::function<void(std::string_view)> log_;
    SlotPtr pending_;
    std::vector<pid_t> started_;
    std::chrono::steady_clock::time_point last_start_{};
};

}  // namespace orvik::tray
