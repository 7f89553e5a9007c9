// A stand-in for the window that a session bus starts on demand: owns the window's name on the bus
// that started it, answers one Activate, notes it in the file named on its command line, and ends.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <systemd/sd-bus.h>

#include "window_opener.hpp"

namespace {

const char* marker = nullptr;
bool answered = false;

int on_activate(sd_bus_message* m, void*, sd_bus_error*) {
    std::ofstream(marker, std::ios::app) << "activated\n";
    answered = true;
    return sd_bus_reply_method_return(m, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = std::getenv("DBUS_STARTER_ADDRESS");
    if (argc != 2 || address == nullptr) {
        std::fprintf(stderr, "usage: DBUS_STARTER_ADDRESS=… %s MARKER-FILE\n", argv[0]);
        return 2;
    }
    marker = argv[1];
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Activate", "a{sv}", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, orvik::tray::WINDOW_OBJECT_PATH, "org.freedesktop.Application", vtable,
                                 nullptr) < 0 ||
        sd_bus_request_name(bus, orvik::tray::WINDOW_BUS_NAME, 0) < 0)
        return 1;
    // The bus hands over the call that started us once the name is ours; ten seconds at most.
    for (int turns = 0; !answered && turns < 100; ++turns)
        if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 100'000);
    sd_bus_flush_close_unref(bus);
    return answered ? 0 : 1;
}
