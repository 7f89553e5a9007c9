// Prints the window program that an agent at the given path would start, and on a second line
// "installed" or "built" (whether the session bus may start it instead), for the installation's
// layout test (packaging/tests/check_install_layout.sh).

#include <cstdio>

#include "window_opener.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/orvik-agent\n", argv[0]);
        return 2;
    }
    const orvik::tray::WindowProgram window = orvik::tray::find_window_program(argv[1]);
    std::printf("%s\n%s\n", window.path.c_str(), window.installed ? "installed" : "built");
    return 0;
}
