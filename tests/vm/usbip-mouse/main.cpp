// orvik-usbip-mouse: virtual Norvel mice on the kernel's USB/IP virtual host controller (or on
// the Bluetooth bus through uhid), for tests of the whole stack (usbhid, hidraw, hidapi, the
// library and the programs) in a VM.
//
//   orvik-usbip-mouse serve --control SOCKET [-v] --mouse SPEC [--mouse SPEC ...]
//   orvik-usbip-mouse ctl SOCKET COMMAND [ARGUMENTS...]
//
// SPEC: id=ID,model=VID:PID[,interfaces=0+1+2][,bus=usb|bluetooth][,plugged=no][,STATE_FIELD=VALUE...]
// `serve` runs until "quit" or SIGTERM; `ctl` sends one control command (see frontend.hpp),
// prints the reply's lines and exits 0 on "ok", 1 on "error: ...".

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "frontend.hpp"

namespace {

int usage() {
    std::fputs("usage: orvik-usbip-mouse serve --control SOCKET [-v] --mouse SPEC...\n"
               "       orvik-usbip-mouse ctl SOCKET COMMAND [ARGUMENTS...]\n",
               stderr);
    return 2;
}

int serve(int argc, char** argv) {
    std::string control;
    bool verbose = false;
    std::vector<orvik::vmtest::MouseSpec> mice;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v") {
            verbose = true;
        } else if (arg == "--control" && i + 1 < argc) {
            control = argv[++i];
        } else if (arg == "--mouse" && i + 1 < argc) {
            std::string error;
            auto spec = orvik::vmtest::parse_mouse_spec(argv[++i], error);
            if (!spec) {
                std::fprintf(stderr, "orvik-usbip-mouse: %s\n", error.c_str());
                return 2;
            }
            mice.push_back(std::move(*spec));
        } else {
            return usage();
        }
    }
    if (control.empty() || mice.empty()) return usage();

    orvik::vmtest::Frontend frontend(orvik::vmtest::Vhci{}, verbose);
    for (auto& spec : mice) {
        if (auto e = frontend.add_mouse(std::move(spec)); !e.empty()) {
            std::fprintf(stderr, "orvik-usbip-mouse: %s\n", e.c_str());
            return 2;
        }
    }
    return frontend.run(control);
}

// Connects, retrying for a while: the server may still be starting.
int connect_control(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    std::strcpy(addr.sun_path, path.c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
        const int saved = errno;
        ::close(fd);
        if ((saved != ENOENT && saved != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "orvik-usbip-mouse: cannot connect to %s: %s\n", path.c_str(), std::strerror(saved));
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int ctl(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string line;
    for (int i = 3; i < argc; ++i) {
        if (i > 3) line += ' ';
        line += argv[i];
    }
    line += '\n';
    const int fd = connect_control(argv[2]);
    if (fd < 0) return 1;
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::perror("orvik-usbip-mouse: send");
        return 1;
    }
    std::string buffer;
    char chunk[4096];
    while (true) {
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            const std::string reply = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (reply == "ok") {
                ::close(fd);
                return 0;
            }
            if (reply.starts_with("error: ")) {
                std::fprintf(stderr, "orvik-usbip-mouse: %s\n", reply.c_str() + 7);
                ::close(fd);
                return 1;
            }
            std::printf("%s\n", reply.c_str());
        }
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got <= 0) {
            std::fprintf(stderr, "orvik-usbip-mouse: the server closed the connection\n");
            ::close(fd);
            return 1;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "serve") return serve(argc, argv);
    if (mode == "ctl") return ctl(argc, argv);
    return usage();
}
