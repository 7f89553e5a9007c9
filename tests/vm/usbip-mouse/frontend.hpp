#pragma once
// The front end: virtual mice plugged into the kernel's USB/IP virtual host controller (or, for a
// Bluetooth mouse, created through uhid), served from one poll loop, and a line-based control
// socket to plug, unplug, arm unplug triggers and read state.
//
// Control commands (one line each; the reply is zero or more lines, then "ok" or "error: ..."):
//   list                        one line per mouse: id, VID:PID, plugged, port, interfaces
//   ready                       waits until every plugged mouse has its hidraw nodes
//   plug ID                     plugs the mouse in, waits for its nodes; prints node.N=/dev/hidrawK
//   unplug ID                   unplugs it and waits until its nodes are gone
//   arm ID after-set|on-set|on-get
//                               unplug in the middle of the next exchange (USB mice only):
//                               after-set  the feature SET_REPORT is carried out, the USB core is
//                                          told the mouse is gone, then the SET_REPORT is answered:
//                                          the host's GET_REPORT finds no device
//                               on-set     the mouse vanishes with the SET_REPORT unanswered
//                               on-get     the SET_REPORT is answered, the mouse vanishes with the
//                                          GET_REPORT unanswered
//   wait-unplugged ID           waits until the mouse is unplugged and its nodes are gone
//   nodes ID                    node.N=/dev/hidrawK per interface (a Bluetooth mouse has one
//                               node, listed as interface -1 as hidapi reports it)
//   state ID                    the model's state as key=value lines (see state_text.hpp), plus
//                               effect.0xZZ (the effect bytes zone ZZ last received, one line per
//                               zone that received one), plugged, plug_count, feature_sets and
//                               feature_gets (since the start), first_report_ms (from "plug"
//                               finding the nodes to the first feature report of that plug-in;
//                               none before one came) and first_report_at (when that report
//                               came, in seconds of the monotonic clock as udevadm monitor
//                               stamps its events; none before one came)
//   set ID KEY=VALUE...         changes state fields
//   requests ID                 every request the mouse received since the start, one per line:
//                               class:id (hex) and when, on the monotonic clock as above
//   violations ID               the device model's protocol violations, one per line
//   usb-notes ID                USB requests the device stalled, one per line
//   quit                        unplugs everything and ends the program

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/sim/virtual_mouse.hpp"
#include "feature_endpoint.hpp"
#include "uhid_device.hpp"
#include "usb_device.hpp"
#include "vhci.hpp"

namespace orvik::vmtest {

struct MouseSpec {
    std::string id;
    const hid::DeviceModel* model = nullptr;
    std::vector<int> interfaces{0, 1, 2};
    bool bluetooth = false;  // a uhid device on bus 0x0005 instead of a USB device
    bool plugged = true;
    std::vector<std::pair<std::string, std::string>> state;  // preloaded fields
};

// "id=a,model=1532:0059,interfaces=0+1+2,bus=usb|bluetooth,plugged=no,serial=XYZ,..." (unknown
// keys are state fields).
std::optional<MouseSpec> parse_mouse_spec(std::string_view text, std::string& error);

class Frontend {
public:
    Frontend(Vhci vhci, bool verbose);
    ~Frontend();

    std::string add_mouse(MouseSpec spec);  // gives an error text, empty on success
    // Listens on `control_path`, plugs the mice marked plugged and serves until "quit" or a
    // termination signal. Gives the process exit status.
    int run(const std::string& control_path);

private:
    enum class Trigger : std::uint8_t { None, AfterSet, OnSet, OnGet };

    // The after-set unplug: the hub port is disabled by a worker thread (the call blocks until
    // the USB core is done with the device, which needs this loop's answers); the SET_REPORT's
    // answer is held back until the kernel has marked the device gone, then sent; once the host
    // has read it and the worker is done, the port is detached.
    struct Removal {
        std::vector<std::uint8_t> held_reply;
        bool reply_sent = false;
        std::string disconnect_mark;  // the kernel's log line that says the device is gone
        int kmsg_fd = -1;
        std::shared_ptr<std::atomic<bool>> worker_done = std::make_shared<std::atomic<bool>>(false);
        std::thread worker;
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        ~Removal();
    };

    struct Slot {
        MouseSpec spec;
        std::unique_ptr<sim::VirtualMouse> mouse;
        std::unique_ptr<FeatureEndpoint> endpoint;
        std::unique_ptr<UsbMouseDevice> usb;
        std::unique_ptr<UhidMouse> uhid;  // a Bluetooth mouse while plugged in
        int fd = -1;  // the USB/IP connection, or the uhid device
        int port = -1;       // port of the current (or last) plug-in
        unsigned devid = 0;
        std::set<std::uint32_t> pending;  // interrupt IN submits awaiting an unlink
        Trigger trigger = Trigger::None;
        std::size_t plug_count = 0;
        // When the current plug-in's nodes were found, and when its first feature report came.
        std::optional<std::chrono::steady_clock::time_point> ready_at;
        std::optional<std::chrono::steady_clock::time_point> first_report_at;
        // An unplug in the middle of an exchange (after-set), under way.
        std::unique_ptr<Removal> removal;
        bool plugged() const { return fd >= 0; }
    };

    struct Reply {
        std::string lines{};
        std::string error{};  // empty: ok
    };
    struct Wait {
        std::function<bool()> done;
        std::function<Reply()> reply;
        std::chrono::steady_clock::time_point deadline;
        std::string what;
    };
    using Outcome = std::variant<Reply, Wait>;

    Slot* find(const std::string& id);
    std::string plug(Slot& slot);
    void unplug(Slot& slot, const std::string& why);
    void start_removal(Slot& slot, std::vector<std::uint8_t> reply);
    void finish_removals();
    void serve_mouse(Slot& slot);
    void serve_uhid(Slot& slot);
    bool send(Slot& slot, std::span<const std::uint8_t> bytes);
    bool nodes_ready(const Slot& slot) const;
    bool nodes_gone(const Slot& slot) const;
    std::string node_lines(const Slot& slot) const;

    Outcome execute(const std::string& line);
    void handle_client_input();
    void finish_wait();
    void write_reply(const Reply& reply);

    Vhci vhci_;
    bool verbose_;
    std::vector<std::unique_ptr<Slot>> slots_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    std::string client_buffer_;
    std::optional<Wait> wait_;
    bool quit_ = false;
};

}  // namespace orvik::vmtest
