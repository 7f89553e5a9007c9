#pragma once
// "Open Orvik": raises the running window, or starts one. The window owns org.orvik.configurator
// on the session bus and answers org.freedesktop.Application.Activate; when nobody owns the name
// (and the bus cannot start it), the program is started, in a session of its own, without a shell.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "tray_impl.hpp"

namespace orvik::tray {

inline constexpr const char* WINDOW_BUS_NAME = "org.orvik.configurator";
inline constexpr const char* WINDOW_OBJECT_PATH = "/org/orvik/configurator";

// The window program for an agent at `agent_program`: orvik-gui beside it, in ../orvik-gui/ beside
// it (the build tree), or where the installation puts it relative to the agent (bin/orvik-gui from
// libexec/orvik); else the bare name, for a search of PATH.
struct WindowProgram {
    std::string path;
    // Installed (the installation's place, or whatever PATH finds), so that the session bus may
    // start it by its service file; a window built beside the agent is started as it is.
    bool installed = false;
};
WindowProgram find_window_program(const std::filesystem::path& agent_program);
// The same for the running program.
WindowProgram find_window_program();

class WindowOpener {
public:
    // `command` is the program and its arguments; `log` takes one line per failure. With
    // `bus_activation`, the bus may start the window itself, by the session service file that an
    // installation ships, before the program is started by hand. A window started by hand is
    // collected when it ends, through the event loop the bus is attached to.
    WindowOpener(sd_bus* bus, std::vector<std::string> command, std::function<void(std::string_view)> log,
                 bool bus_activation = false);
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

    static int on_window_end(sd_event_source* source, const siginfo_t* info, void* userdata);
    // Watches a started window so that its end is collected at once; false where it cannot.
    bool watch(pid_t pid);

    struct Started {
        pid_t pid = 0;
        sd_event_source* watch = nullptr;  // its child source in the loop; null: collected on the next open
        bool ended = false;                // the loop has collected it
    };

    sd_bus* bus_;
    std::vector<std::string> command_;
    std::function<void(std::string_view)> log_;
    bool bus_activation_ = false;
    SlotPtr pending_;
    std::vector<Started> started_;
    std::chrono::steady_clock::time_point last_start_{};
};

}  // namespace orvik::tray
