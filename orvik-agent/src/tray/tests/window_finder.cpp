// Prints the window program that an agent at the given path would start, for the installation's
// layout test (packaging/tests/check_install_layout.sh).

#include <cstdio>

#include "window_opener.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/orvik-agent\n", argv[0]);
        return 2;
    }
    std::printf("%s\n", orvik::tray::find_window_program(argv[1]).c_str());
    return 0;
}
