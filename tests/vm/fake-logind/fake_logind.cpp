// orvik-fake-logind true|false...: takes logind's name on the system bus (DBUS_SYSTEM_BUS_ADDRESS)
// and emits PrepareForSleep with each value in turn, as logind does around a suspend.

#include <cstdio>
#include <cstring>
#include <string_view>

#include <systemd/sd-bus.h>

int main(int argc, char** argv) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
    for (int i = 1; r >= 0 && i < argc; ++i)
        r = sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                               "b", static_cast<int>(std::string_view(argv[i]) == "true"));
    if (r >= 0) r = sd_bus_flush(bus);
    sd_bus_flush_close_unref(bus);
    if (r < 0) std::fprintf(stderr, "orvik-fake-logind: %s\n", std::strerror(-r));
    return r < 0 ? 1 : 0;
}
