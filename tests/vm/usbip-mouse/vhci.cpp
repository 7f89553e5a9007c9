/*
 * Drives the vhci-hcd controller only through its sysfs files. free_port and port_free parse the
 * controller's status table, and attach and detach each write one line to a control file.
 * usb_device_name, disable_hub_port and hidraw_nodes turn a vhci port number into its root-hub
 * port with port % 8 + 1. Failures that need a reason come back as strings in std::expected, while
 * lookups that find nothing return false, nullopt or an empty map.
 */
#include "vhci.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvik::vmtest {
namespace {

constexpr int PORT_STATUS_FREE = 4;  // VDEV_ST_NULL
constexpr int PORTS_PER_HUB = 8;

// One parsed row of the status table; only rows whose first three fields were read are kept.
struct PortLine {
    std::string hub;
    int port = -1;
    int status = -1;
};

// Reads the whole file into one string. It fails only when the file cannot be opened.
std::expected<std::string, std::string> read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::unexpected(fmt::format("cannot read {}", path));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One raw write call carries the whole text, and a short write counts as a failure. errno is saved
// before close() because close() may overwrite it.
std::expected<void, std::string> write_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int saved = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        return std::unexpected(fmt::format("writing '{}' to {} failed: {}", text, path, std::strerror(saved)));
    return {};
}

// "hub port sta spd dev sockfd local_busid" lines, e.g. "hs  0000 004 000 00000000 000000 0-0".
std::vector<PortLine> port_lines(const std::string& status_text) {
    std::vector<PortLine> lines;
    std::istringstream in(status_text);
    std::string line;
    // The first line holds the column titles, so empty text gives no rows.
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        PortLine p;
        std::string port;
        std::string status;
        // Rows with fewer than three fields are skipped. std::stoi throws on a port or status
        // column that is not numeric.
        if (!(fields >> p.hub >> port >> status)) continue;
        // The columns are decimal with leading zeros; e.g. "0000" gives port 0 and "004" gives
        // status 4.
        p.port = std::stoi(port);
        p.status = std::stoi(status);
        lines.push_back(p);
    }
    return lines;
}

}  // namespace

Vhci::Vhci(std::string controller_dir, std::string hidraw_class_dir)
    : controller_dir_(std::move(controller_dir)), hidraw_class_dir_(std::move(hidraw_class_dir)) {}

std::expected<int, std::string> Vhci::free_port() const {
    auto status = read_file(controller_dir_ + "/status");
    if (!status) return std::unexpected(status.error() + " (is vhci-hcd loaded?)");
    for (const auto& p : port_lines(*status)) {
        // Only "hs" rows, the USB 2 hub, count, and the first free one in table order wins.
        if (p.hub == "hs" && p.status == PORT_STATUS_FREE) return p.port;
    }
    return std::unexpected("no free USB 2 port on the virtual host controller");
}

bool Vhci::port_free(int port) const {
    auto status = read_file(controller_dir_ + "/status");
    if (!status) return false;
    for (const auto& p : port_lines(*status)) {
        // Rows of every hub are searched, and the first row with this port number decides. An
        // unreadable table or an unknown port gives false.
        if (p.port == port) return p.status == PORT_STATUS_FREE;
    }
    return false;
}

std::expected<void, std::string> Vhci::attach(int port, int sockfd, unsigned devid, int speed) const {
    // Writes e.g. "3 7 1 2" for port 3, socket 7, devid 1, full speed.
    return write_file(controller_dir_ + "/attach", fmt::format("{} {} {} {}", port, sockfd, devid, speed));
}

std::expected<void, std::string> Vhci::detach(int port) const {
    return write_file(controller_dir_ + "/detach", fmt::format("{}", port));
}

std::optional<std::string> Vhci::usb_device_name(int port) const {
    // The device sits below one of the controller's root hubs as <bus>-<root port>.
    std::error_code ec;
    for (const auto& bus : std::filesystem::directory_iterator(controller_dir_, ec)) {
        const std::string name = bus.path().filename().string();
        if (!name.starts_with("usb")) continue;
        // E.g. directory usb3 and port 9 give "3-2", since 9 % 8 + 1 = 2. If the directory cannot
        // be listed, the loop runs zero times and the result is nullopt.
        const std::string device = fmt::format("{}-{}", name.substr(3), port % PORTS_PER_HUB + 1);
        if (std::filesystem::exists(bus.path() / device, ec)) return device;
    }
    return std::nullopt;
}

std::expected<void, std::string> Vhci::disable_hub_port(int port) const {
    const auto device = usb_device_name(port);
    if (!device) return std::unexpected(fmt::format("no USB device on port {}", port));
    // The bus number is the text before '-', e.g. "3" from "3-2".
    const std::string bus = device->substr(0, device->find('-'));
    // E.g. <controller>/usb3/3-0:1.0/usb3-port2/disable: the port directory sits below the root
    // hub's interface 0, and writing "1" to it disables the port.
    const std::string path = fmt::format("{}/usb{}/{}-0:1.0/usb{}-port{}/disable", controller_dir_, bus, bus, bus,
                                         port % PORTS_PER_HUB + 1);
    return write_file(path, "1");
}

std::map<int, std::string> Vhci::hidraw_nodes(int port) const {
    // usbhid names the physical path "usb-<bus name>-<root port>/input<interface>".
    const std::string bus = std::filesystem::path(controller_dir_).filename().string();
    // E.g. port 1 gives the prefix "HID_PHYS=usb-vhci_hcd.0-2/input", and a line ending "input0"
    // maps interface 0.
    const std::string prefix = fmt::format("HID_PHYS=usb-{}-{}/input", bus, port % PORTS_PER_HUB + 1);
    std::map<int, std::string> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(hidraw_class_dir_, ec)) {
        auto uevent = read_file(entry.path().string() + "/device/uevent");
        if (!uevent) continue;
        std::istringstream in(*uevent);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with(prefix)) continue;
            const std::string rest = line.substr(prefix.size());
            // Only an all-digit suffix is taken, so lines with other text after the interface
            // number are skipped.
            if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) continue;
            // If two nodes report the same interface, the one iterated later replaces the earlier.
            nodes[std::stoi(rest)] = "/dev/" + entry.path().filename().string();
        }
    }
    return nodes;
}

}  // namespace orvik::vmtest
