/*
 * Serves simulated mice to the kernel and answers a line-based control socket from a single poll
 * loop. Each Slot owns a simulated mouse and its feature endpoint, plus either a USB/IP socket
 * attached to a vhci port or a uhid device. run() binds the control socket, plugs the mice marked
 * plugged, then polls every plugged mouse, the listening socket and the one connected client.
 * Client lines run through execute(), which gives either an immediate Reply or a Wait that
 * finish_wait rechecks on every pass until its predicate holds or its deadline passes. An armed
 * after-set trigger hands the held SET_REPORT answer to a Removal, which finish_removals sends
 * once the kernel logs the disconnect, then detaches the port.
 */
#include "frontend.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "state_text.hpp"
#include "usbip.hpp"

namespace orvik::vmtest {
namespace {

using Clock = std::chrono::steady_clock;
// PLUG_TIMEOUT is the deadline for both the "plug" and the "ready" waits.
constexpr auto PLUG_TIMEOUT = std::chrono::seconds(30);    // enumeration under emulation is slow
constexpr auto UNPLUG_TIMEOUT = std::chrono::seconds(20);
// How long finish_removals holds the SET_REPORT answer while looking for the disconnect line in
// the kernel log; after that the answer is sent anyway.
constexpr auto DISCONNECT_MARK_WAIT = std::chrono::seconds(2);  // the kernel logs it within microseconds
// Measured from Removal::started; past it the slot is unplugged even if the host has not read the
// answer or the worker is still blocked.
constexpr auto REMOVAL_LIMIT = std::chrono::seconds(10);

// Set only by the SIGTERM/SIGINT handler and tested by run's loop condition; the interrupted poll
// returns EINTR, which run tolerates, so the flag is seen on the same pass.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Loops until all n bytes arrive and retries on EINTR; end of stream or any other error gives
// false, and bytes already read are consumed. With n == 0 it returns true without reading.
bool read_exact(int fd, std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, data, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Uses send with MSG_NOSIGNAL, so a vanished peer yields EPIPE instead of a SIGPIPE that would end
// the process; errno is left for callers such as send() to report.
bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::send(fd, data, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Splits on any run of whitespace, so "plug   a" gives {"plug", "a"} with no empty words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Accepts 1 to 4 hex digits in either case and nothing else, so "1532" gives 0x1532 while "0x15"
// fails at 'x'; four digits at most keep v within 16 bits.
std::optional<std::uint16_t> hex16(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

// Items are comma-separated KEY=VALUE pairs; a repeated key overrides the earlier one, and an
// empty item, as in "id=a,,model=...", has no '=' and fails.
std::optional<MouseSpec> parse_mouse_spec(std::string_view text, std::string& error) {
    MouseSpec spec;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            error = fmt::format("'{}' is not KEY=VALUE", item);
            return std::nullopt;
        }
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        if (key == "id") {
            spec.id = value;
        } else if (key == "model") {
            // The VID and PID are split at the colon; without a colon pid stays empty and the item
            // fails.
            const auto colon = value.find(':');
            const auto vid = hex16(value.substr(0, colon));
            const auto pid = colon == std::string_view::npos ? std::nullopt : hex16(value.substr(colon + 1));
            // The assignment inside the condition stores the catalog lookup, so an unknown VID:PID
            // pair leaves model null and reports the error.
            if (!vid || !pid || !(spec.model = hid::find_model(*vid, *pid))) {
                error = fmt::format("model '{}' is not a catalog VID:PID", value);
                return std::nullopt;
            }
        } else if (key == "interfaces") {
            spec.interfaces.clear();
            std::string_view list = value;
            while (!list.empty()) {
                const auto plus = list.find('+');
                const std::string_view n = list.substr(0, plus);
                // Each number has one or two decimal digits, so stoi cannot overflow; "0+1+2"
                // gives {0, 1, 2}, while "0++1" or a trailing '+' fails on the empty piece.
                if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string_view::npos) {
                    error = fmt::format("bad interface list '{}'", value);
                    return std::nullopt;
                }
                spec.interfaces.push_back(std::stoi(std::string(n)));
                list = plus == std::string_view::npos ? std::string_view{} : list.substr(plus + 1);
            }
            // An empty value leaves the list empty after the clear above, which is refused here.
            if (spec.interfaces.empty()) {
                error = "a mouse needs at least one interface";
                return std::nullopt;
            }
        } else if (key == "bus") {
            if (value != "usb" && value != "bluetooth") {
                error = fmt::format("bus '{}' is not usb or bluetooth", value);
                return std::nullopt;
            }
            spec.bluetooth = value == "bluetooth";
        } else if (key == "plugged") {
            // Only "no" and "0" mean unplugged; any other value, even an empty one, leaves the
            // mouse plugged.
            spec.plugged = value != "no" && value != "0";
        } else {
            // Unknown keys are kept in order as state fields and are checked only when add_mouse
            // applies them.
            spec.state.emplace_back(key, value);
        }
    }
    // Only id and model are mandatory; interfaces, bus and plugged keep their defaults.
    if (spec.id.empty() || spec.model == nullptr) {
        error = fmt::format("mouse '{}' needs id= and model=", text);
        return std::nullopt;
    }
    return spec;
}

Frontend::Frontend(Vhci vhci, bool verbose) : vhci_(std::move(vhci)), verbose_(verbose) {}

// Covers early returns from run, such as a failed initial plug; unplug skips slots that are
// already out.
Frontend::~Frontend() {
    for (auto& slot : slots_) {
        if (slot->plugged()) unplug(*slot, "shutting down");
    }
    if (client_fd_ >= 0) ::close(client_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

// A duplicate id is refused before anything is built, and a bad state field returns before the
// slot is stored, so a failure leaves slots_ unchanged.
std::string Frontend::add_mouse(MouseSpec spec) {
    if (find(spec.id) != nullptr) return fmt::format("mouse id '{}' given twice", spec.id);
    auto slot = std::make_unique<Slot>();
    slot->mouse = std::make_unique<sim::VirtualMouse>(*spec.model);
    slot->endpoint = std::make_unique<FeatureEndpoint>(*slot->mouse);
    for (const auto& [key, value] : spec.state) {
        if (auto r = set_state_field(slot->mouse->state(), key, value); !r) return r.error();
    }
    // Fixed per mouse for every plug-in: the first mouse gets 0x10002 and the second 0x10003.
    slot->devid = (1u << 16) | static_cast<unsigned>(slots_.size() + 2);
    slot->spec = std::move(spec);
    slots_.push_back(std::move(slot));
    return {};
}

// Linear search by id; nullptr when no mouse has it.
Frontend::Slot* Frontend::find(const std::string& id) {
    for (auto& slot : slots_) {
        if (slot->spec.id == id) return slot.get();
    }
    return nullptr;
}

// The pending set and both timestamps are reset, so "state" timings and unlinks refer only to the
// current plug-in.
std::string Frontend::plug(Slot& slot) {
    slot.pending.clear();
    slot.ready_at.reset();
    slot.first_report_at.reset();
    if (slot.spec.bluetooth) {
        auto uhid = std::make_unique<UhidMouse>(*slot.endpoint, slot.spec.id);
        if (auto r = uhid->create(); !r) return r.error();
        // A Bluetooth slot's fd is the uhid descriptor, and its port stays as it was.
        slot.fd = uhid->fd();
        slot.uhid = std::move(uhid);
        ++slot.plug_count;
        std::fprintf(stderr, "usbip-mouse: %s (%s) created on the Bluetooth bus\n", slot.spec.id.c_str(),
                     std::string(slot.spec.model->name).c_str());
        return {};
    }
    // USB path: one end of a socket pair goes to the kernel through attach, and the other becomes
    // the slot's USB/IP connection.
    auto port = vhci_.free_port();
    if (!port) return port.error();
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0)
        return fmt::format("socketpair: {}", std::strerror(errno));
    // On attach failure both ends are closed, so nothing leaks and the slot stays unplugged.
    if (auto r = vhci_.attach(*port, fds[1], slot.devid, VHCI_SPEED_FULL); !r) {
        ::close(fds[0]);
        ::close(fds[1]);
        return r.error();
    }
    ::close(fds[1]);  // the kernel holds its own reference now
    slot.fd = fds[0];
    slot.port = *port;
    slot.endpoint->forget_answer();
    // A fresh device is built on each plug-in; the previous one, with its usb-notes, survives
    // unplug until this line replaces it.
    slot.usb = std::make_unique<UsbMouseDevice>(*slot.endpoint, slot.spec.interfaces);
    ++slot.plug_count;
    std::fprintf(stderr, "usbip-mouse: %s (%s) plugged into port %d\n", slot.spec.id.c_str(),
                 std::string(slot.spec.model->name).c_str(), slot.port);
    return {};
}

// Does nothing for a slot already out, so repeated or shutdown calls are fine. The port is kept so
// that "list" and nodes_gone can still use the last one.
void Frontend::unplug(Slot& slot, const std::string& why) {
    if (!slot.plugged()) return;
    if (slot.uhid) {
        slot.uhid.reset();  // destroys the device
        slot.fd = -1;
        std::fprintf(stderr, "usbip-mouse: %s removed from the Bluetooth bus (%s)\n", slot.spec.id.c_str(), why.c_str());
        return;
    }
    // Detach first, so that the kernel sees an unplug rather than a broken connection; when the
    // kernel already dropped the port this fails harmlessly.
    (void)vhci_.detach(slot.port);
    ::close(slot.fd);
    // fd == -1 is what plugged() tests, so this marks the slot as out.
    slot.fd = -1;
    slot.pending.clear();
    slot.trigger = Trigger::None;
    // Destroying a Removal joins or detaches its worker and closes its kernel log descriptor.
    slot.removal.reset();
    std::fprintf(stderr, "usbip-mouse: %s unplugged from port %d (%s)\n", slot.spec.id.c_str(), slot.port, why.c_str());
}

// On any write failure the slot is unplugged, so a caller that gets false must not use the
// connection again.
bool Frontend::send(Slot& slot, std::span<const std::uint8_t> bytes) {
    if (write_all(slot.fd, bytes.data(), bytes.size())) return true;
    unplug(slot, fmt::format("connection lost while answering: {}", std::strerror(errno)));
    return false;
}

// A serve error unplugs the mouse with that error text; the first SET_REPORT of the plug-in stamps
// first_report_at for the "state" timings.
void Frontend::serve_uhid(Slot& slot) {
    const auto kind = slot.uhid->serve();
    if (!kind) {
        unplug(slot, kind.error());
        return;
    }
    if (*kind == TransferKind::FeatureSet && !slot.first_report_at) slot.first_report_at = Clock::now();
    if (verbose_ && *kind != TransferKind::Other)
        std::fprintf(stderr, "usbip-mouse: %s %s\n", slot.spec.id.c_str(),
                     *kind == TransferKind::FeatureSet ? "SET_REPORT" : "GET_REPORT");
}

// Handles exactly one USB/IP message per call, since poll reported the socket readable.
void Frontend::serve_mouse(Slot& slot) {
    if (slot.uhid) {
        serve_uhid(slot);
        return;
    }
    std::array<std::uint8_t, USBIP_HEADER_LEN> raw{};
    // End of stream here means the kernel dropped its end, for example after the port went away.
    if (!read_exact(slot.fd, raw.data(), raw.size())) {
        unplug(slot, "the host closed the connection");
        return;
    }
    const UsbipHeader h = UsbipHeader::parse(raw);

    // Returns RET_UNLINK with USB_STATUS_UNLINKED only for a submit still held in pending, and
    // status 0 for one already answered or never seen.
    if (h.command == UsbipCommand::CmdUnlink) {
        const bool was_pending = slot.pending.erase(h.unlink_seqnum) > 0;
        UsbipHeader ret{.command = UsbipCommand::RetUnlink, .seqnum = h.seqnum, .devid = h.devid};
        ret.status = was_pending ? USB_STATUS_UNLINKED : 0;
        send(slot, ret.bytes());
        return;
    }
    // Any command other than SUBMIT or UNLINK unplugs the mouse.
    if (h.command != UsbipCommand::CmdSubmit) {
        unplug(slot, fmt::format("unexpected USB/IP command {}", static_cast<std::uint32_t>(h.command)));
        return;
    }

    std::vector<std::uint8_t> out;
    // Only OUT submits carry a payload after the header; it must be consumed before the next
    // header can be read.
    if (h.direction == USBIP_DIR_OUT && h.transfer_buffer_length > 0) {
        out.resize(static_cast<std::size_t>(h.transfer_buffer_length));
        if (!read_exact(slot.fd, out.data(), out.size())) {
            unplug(slot, "the host closed the connection");
            return;
        }
    }

    // The transfer is classified before the device model sees it, so an on-set or on-get trigger
    // leaves the exchange unanswered and unperformed.
    const TransferKind kind = slot.usb->classify(h);
    if ((kind == TransferKind::FeatureSet && slot.trigger == Trigger::OnSet) ||
        (kind == TransferKind::FeatureGet && slot.trigger == Trigger::OnGet)) {
        unplug(slot, "armed: unplugged with the feature report in flight");
        return;
    }
    if (slot.removal && h.ep == 0) {
        // The USB core no longer submits to a device it marked gone; whatever came before is
        // left unanswered, as by a mouse that has left.
        return;
    }

    if (kind == TransferKind::FeatureSet && !slot.first_report_at) slot.first_report_at = Clock::now();
    const SubmitResult result = slot.usb->submit(h, out);
    // Only a SET_REPORT carried out with an OK status starts the removal; a failed one leaves the
    // after-set trigger armed for the next.
    const bool remove_after =
        kind == TransferKind::FeatureSet && slot.trigger == Trigger::AfterSet && result.status == USB_STATUS_OK;
    if (verbose_) {
        const SetupPacket s = SetupPacket::parse(h.setup);
        std::fprintf(stderr, "usbip-mouse: %s seq %u ep %u %s setup %02x %02x %04x %04x %u -> %s %d\n",
                     slot.spec.id.c_str(), h.seqnum, h.ep, h.direction == USBIP_DIR_IN ? "in" : "out",
                     s.request_type, s.request, s.value, s.index, s.length, result.pending ? "pending" : "status",
                     result.pending ? 0 : result.status);
    }
    // A held submit gets no RET_SUBMIT now; an unlink completes it later.
    if (result.pending) {
        slot.pending.insert(h.seqnum);
        return;
    }
    // The reply echoes seqnum, devid, direction, endpoint and number_of_packets from the request.
    UsbipHeader ret{.command = UsbipCommand::RetSubmit, .seqnum = h.seqnum, .devid = h.devid,
                    .direction = h.direction, .ep = h.ep};
    ret.status = result.status;
    ret.actual_length = result.actual_length;
    ret.number_of_packets = h.number_of_packets;
    const auto header = ret.bytes();
    std::vector<std::uint8_t> message(header.begin(), header.end());
    // Result data is appended only for IN transfers; an OUT answer is the header alone.
    if (h.direction == USBIP_DIR_IN) message.insert(message.end(), result.data.begin(), result.data.end());
    // The complete answer is handed to the removal instead of being sent.
    if (remove_after) {
        start_removal(slot, std::move(message));
        return;
    }
    send(slot, message);
}

// worker_done is a shared_ptr, so a detached worker still has its flag after this Removal is gone.
Frontend::Removal::~Removal() {
    if (worker.joinable()) {
        // Still blocked in the kernel when the port was detached; it finishes on its own.
        if (worker_done->load()) worker.join();
        else worker.detach();
    }
    if (kmsg_fd >= 0) ::close(kmsg_fd);
}

// The trigger is cleared first so it fires once; without a device name the mouse is unplugged at
// once and the held answer is dropped.
void Frontend::start_removal(Slot& slot, std::vector<std::uint8_t> reply) {
    slot.trigger = Trigger::None;
    const auto device = vhci_.usb_device_name(slot.port);
    if (!device) {
        unplug(slot, "no USB device to remove");
        return;
    }
    auto removal = std::make_unique<Removal>();
    removal->held_reply = std::move(reply);
    // For a device named 1-1 this looks for "usb 1-1: USB disconnect".
    removal->disconnect_mark = fmt::format("usb {}: USB disconnect", *device);
    // Opened non-blocking and moved to the end, so only records logged after this point are
    // scanned; if the open fails, the answer waits out DISCONNECT_MARK_WAIT.
    removal->kmsg_fd = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (removal->kmsg_fd >= 0) ::lseek(removal->kmsg_fd, 0, SEEK_END);
    // disable_hub_port blocks until the USB core is done, which needs this loop's answers, so it
    // runs on its own thread. The lambda holds a copy of vhci_, the port and the shared flag, not
    // the slot.
    removal->worker = std::thread([vhci = vhci_, port = slot.port, done = removal->worker_done] {
        if (auto r = vhci.disable_hub_port(port); !r) std::fprintf(stderr, "usbip-mouse: %s\n", r.error().c_str());
        done->store(true);
    });
    std::fprintf(stderr, "usbip-mouse: %s leaves after its feature report was carried out\n", slot.spec.id.c_str());
    slot.removal = std::move(removal);
}

namespace {

// Reads the kernel log records that arrived since the last call; true when one contains `mark`.
bool kernel_logged(int kmsg_fd, const std::string& mark) {
    // Each read of /dev/kmsg returns one record; one byte is left spare in the buffer.
    std::array<char, 8192> record{};
    bool found = false;
    while (true) {
        const ssize_t n = ::read(kmsg_fd, record.data(), record.size() - 1);
        if (n < 0 && errno == EPIPE) continue;  // records were overwritten; go on with the next
        // Reached when no more records are waiting (EAGAIN on the non-blocking descriptor); all
        // waiting records are consumed even after a match, so the next call starts with new ones.
        if (n <= 0) return found;
        if (std::string_view(record.data(), static_cast<std::size_t>(n)).find(mark) != std::string_view::npos)
            found = true;
    }
}

}  // namespace

// Runs once per loop pass: first the held answer is released, then the port is detached once the
// host has taken the answer and the worker has finished.
void Frontend::finish_removals() {
    for (auto& slot : slots_) {
        if (!slot->plugged() || !slot->removal) continue;
        Removal& r = *slot->removal;
        const auto elapsed = Clock::now() - r.started;
        if (!r.reply_sent) {
            const bool gone = r.kmsg_fd >= 0 ? kernel_logged(r.kmsg_fd, r.disconnect_mark) : false;
            if (gone || elapsed >= DISCONNECT_MARK_WAIT) {
                if (!gone) std::fprintf(stderr, "usbip-mouse: no disconnect seen in the kernel log; answering anyway\n");
                r.reply_sent = true;
                // A failed send has already unplugged the slot, so nothing more is done with it.
                if (!send(*slot, r.held_reply)) continue;
            }
        }
        int unread = 0;
        // SIOCOUTQ reports bytes this end queued that are still outstanding; zero after the send
        // is taken to mean the host read the held answer.
        const bool answer_read = r.reply_sent && ::ioctl(slot->fd, SIOCOUTQ, &unread) == 0 && unread == 0;
        if ((answer_read && r.worker_done->load()) || elapsed >= REMOVAL_LIMIT)
            unplug(*slot, "removed in the middle of an exchange");
    }
}

// A USB mouse counts as ready only when it is configured and every interface in its spec has a
// hidraw node present in /dev; a Bluetooth mouse only needs its single node.
bool Frontend::nodes_ready(const Slot& slot) const {
    if (slot.uhid) return slot.uhid->hidraw_node().has_value();
    if (!slot.plugged() || !slot.usb->configured()) return false;
    const auto nodes = vhci_.hidraw_nodes(slot.port);
    for (int i : slot.spec.interfaces) {
        const auto it = nodes.find(i);
        if (it == nodes.end() || ::access(it->second.c_str(), F_OK) != 0) return false;
    }
    return true;
}

// A USB mouse never plugged (port -1) counts as gone at once; otherwise its last port must have no
// hidraw nodes and be free again.
bool Frontend::nodes_gone(const Slot& slot) const {
    if (slot.spec.bluetooth) return !slot.plugged() && !UhidMouse::node_exists(slot.spec.id);
    return !slot.plugged() && (slot.port < 0 || (vhci_.hidraw_nodes(slot.port).empty() && vhci_.port_free(slot.port)));
}

// Gives nothing for an unplugged mouse; a Bluetooth node is listed under interface -1.
std::string Frontend::node_lines(const Slot& slot) const {
    std::string out;
    if (!slot.plugged()) return out;
    if (slot.uhid) {
        if (const auto node = slot.uhid->hidraw_node()) out += fmt::format("node.-1={}\n", *node);
        return out;
    }
    for (const auto& [iface, node] : vhci_.hidraw_nodes(slot.port)) out += fmt::format("node.{}={}\n", iface, node);
    return out;
}

// Commands without a mouse id are handled first. The Wait lambdas capture this and a Slot
// reference, which stay valid because each Slot lives behind a unique_ptr.
Frontend::Outcome Frontend::execute(const std::string& line) {
    const auto w = words(line);
    if (w.empty()) return Reply{.error = "empty command"};
    const std::string& cmd = w[0];

    if (cmd == "quit") {
        // The "ok" goes out first; handle_client_input then stops, and run unplugs everything
        // after the loop.
        quit_ = true;
        return Reply{};
    }
    if (cmd == "list") {
        Reply r;
        for (const auto& s : slots_) {
            // For example "a 1532:0059 plugged=1 port=0 interfaces=0+1+2"; port is -1 for a mouse
            // never plugged over USB.
            r.lines += fmt::format("{} {:04x}:{:04x} plugged={} port={} interfaces={}\n", s->spec.id,
                                   s->spec.model->vendor_id, s->spec.model->product_id, s->plugged() ? 1 : 0,
                                   s->port, fmt::join(s->spec.interfaces, "+"));
        }
        return r;
    }
    if (cmd == "ready") {
        // Unplugged mice do not count, so with none plugged the wait finishes on its first check.
        return Wait{.done = [this] {
                        return std::ranges::all_of(slots_, [this](const auto& s) { return !s->plugged() || nodes_ready(*s); });
                    },
                    .reply = [] { return Reply{}; },
                    .deadline = Clock::now() + PLUG_TIMEOUT,
                    .what = "every plugged mouse's hidraw nodes"};
    }

    if (w.size() < 2) return Reply{.error = fmt::format("'{}' needs a mouse id", cmd)};
    Slot* slot = find(w[1]);
    if (slot == nullptr) return Reply{.error = fmt::format("no mouse '{}'", w[1])};
    Slot& s = *slot;

    if (cmd == "plug") {
        if (s.plugged()) return Reply{.error = fmt::format("{} is plugged in already", s.spec.id)};
        if (auto e = plug(s); !e.empty()) return Reply{.error = e};
        // ready_at is stamped when finish_wait first sees the nodes. A report served earlier in
        // the same pass makes first_report_ms negative.
        return Wait{.done = [this, &s] { return nodes_ready(s); },
                    .reply = [this, &s] {
                        s.ready_at = Clock::now();
                        return Reply{.lines = node_lines(s)};
                    },
                    .deadline = Clock::now() + PLUG_TIMEOUT,
                    .what = fmt::format("the hidraw nodes of {}", s.spec.id)};
    }
    // "wait-unplugged" only waits, for example after an armed trigger removed the mouse.
    if (cmd == "unplug" || cmd == "wait-unplugged") {
        if (cmd == "unplug") {
            if (!s.plugged()) return Reply{.error = fmt::format("{} is not plugged in", s.spec.id)};
            unplug(s, "asked to");
        }
        return Wait{.done = [this, &s] { return nodes_gone(s); },
                    .reply = [] { return Reply{}; },
                    .deadline = Clock::now() + UNPLUG_TIMEOUT,
                    .what = fmt::format("{} to be gone", s.spec.id)};
    }
    // A later arm replaces the previous trigger, and unplug clears it.
    if (cmd == "arm") {
        if (w.size() != 3 || (w[2] != "after-set" && w[2] != "on-set" && w[2] != "on-get"))
            return Reply{.error = "arm wants ID after-set|on-set|on-get"};
        if (!s.plugged()) return Reply{.error = fmt::format("{} is not plugged in", s.spec.id)};
        if (s.spec.bluetooth) return Reply{.error = "unplug triggers are for USB mice"};
        s.trigger = w[2] == "after-set" ? Trigger::AfterSet : w[2] == "on-set" ? Trigger::OnSet : Trigger::OnGet;
        return Reply{};
    }
    if (cmd == "nodes") return Reply{.lines = node_lines(s)};
    if (cmd == "state") {
        // The endpoint outlives plug-ins, so the effect lines and counters cover everything since
        // the start.
        Reply r{.lines = state_lines(*s.mouse)};
        for (const auto& [zone, bytes] : s.endpoint->zone_effects())
            r.lines += fmt::format("effect.0x{:02x}={:02x}\n", zone, fmt::join(bytes, " "));
        r.lines += fmt::format("plugged={}\nplug_count={}\nfeature_sets={}\nfeature_gets={}\n", s.plugged() ? 1 : 0,
                               s.plug_count, s.endpoint->sets(), s.endpoint->gets());
        // Both stamps are reset by plug, so this is reported only once the current plug-in has
        // both.
        if (s.ready_at && s.first_report_at) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(*s.first_report_at - *s.ready_at).count();
            r.lines += fmt::format("first_report_ms={}\n", ms);
        } else {
            r.lines += "first_report_ms=none\n";
        }
        if (s.first_report_at) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(s.first_report_at->time_since_epoch()).count();
            // Microseconds on the steady clock split into seconds and a six-digit fraction:
            // 1234567890 us prints as 1234.567890.
            r.lines += fmt::format("first_report_at={}.{:06}\n", us / 1'000'000, us % 1'000'000);
        } else {
            r.lines += "first_report_at=none\n";
        }
        return r;
    }
    if (cmd == "set") {
        // Fields are applied in order and it stops at the first bad one, leaving earlier fields
        // changed; the mouse need not be plugged.
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            if (eq == std::string::npos) return Reply{.error = fmt::format("'{}' is not KEY=VALUE", w[i])};
            if (auto r = set_state_field(s.mouse->state(), w[i].substr(0, eq), w[i].substr(eq + 1)); !r)
                return Reply{.error = r.error()};
        }
        return Reply{};
    }
    if (cmd == "requests") {
        Reply r;
        for (const auto& q : s.endpoint->received()) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(q.at.time_since_epoch()).count();
            r.lines += fmt::format("{:02x}:{:02x} {}.{:06}\n", q.command_class, q.command_id, us / 1'000'000,
                                   us % 1'000'000);
        }
        return r;
    }
    if (cmd == "violations") {
        Reply r;
        for (const auto& v : s.mouse->protocol_violations()) r.lines += v + "\n";
        return r;
    }
    if (cmd == "usb-notes") {
        Reply r;
        // A Bluetooth mouse never has a USB device, so it gives no lines.
        if (s.usb) {
            for (const auto& n : s.usb->usb_notes()) r.lines += n + "\n";
        }
        return r;
    }
    return Reply{.error = fmt::format("unknown command '{}'", cmd)};
}

// The status line always ends the reply. A failed write drops the client and its buffered input,
// which also ends the handle_client_input loop.
void Frontend::write_reply(const Reply& reply) {
    std::string text = reply.lines;
    text += reply.error.empty() ? "ok\n" : fmt::format("error: {}\n", reply.error);
    if (!write_all(client_fd_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        ::close(client_fd_);
        client_fd_ = -1;
        client_buffer_.clear();
    }
}

void Frontend::handle_client_input() {
    // Commands run one at a time: while one waits, further lines stay in the buffer.
    while (client_fd_ >= 0 && !wait_ && !quit_) {
        const auto nl = client_buffer_.find('\n');
        if (nl == std::string::npos) return;
        const std::string line = client_buffer_.substr(0, nl);
        client_buffer_.erase(0, nl + 1);
        // An already satisfied Wait answers through the finish_wait call below without another
        // poll pass.
        Outcome outcome = execute(line);
        if (auto* reply = std::get_if<Reply>(&outcome)) {
            write_reply(*reply);
        } else {
            wait_ = std::get<Wait>(std::move(outcome));
            finish_wait();
        }
    }
}

// done is tested before the deadline, so a condition met at the deadline still succeeds. wait_ is
// cleared before replying, and the result is dropped if the client left.
void Frontend::finish_wait() {
    if (!wait_) return;
    if (wait_->done()) {
        const Reply reply = wait_->reply();
        wait_.reset();
        if (client_fd_ >= 0) write_reply(reply);
    } else if (Clock::now() >= wait_->deadline) {
        const std::string what = wait_->what;
        wait_.reset();
        if (client_fd_ >= 0) write_reply(Reply{.error = fmt::format("timed out waiting for {}", what)});
    }
}

int Frontend::run(const std::string& control_path) {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must keep a terminating NUL, so the path must be strictly shorter than the array.
    if (control_path.size() >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "usbip-mouse: control path too long\n");
        return 1;
    }
    std::strcpy(addr.sun_path, control_path.c_str());
    ::unlink(control_path.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 8) != 0) {
        std::fprintf(stderr, "usbip-mouse: cannot listen on %s: %s\n", control_path.c_str(), std::strerror(errno));
        return 1;
    }

    // A failed plug ends run with status 1; the destructor unplugs any mice already in.
    for (auto& slot : slots_) {
        if (!slot->spec.plugged) continue;
        if (auto e = plug(*slot); !e.empty()) {
            std::fprintf(stderr, "usbip-mouse: cannot plug %s in: %s\n", slot->spec.id.c_str(), e.c_str());
            return 1;
        }
    }

    while (!quit_ && !g_stop) {
        std::vector<pollfd> fds;
        std::vector<Slot*> owners;
        for (auto& slot : slots_) {
            if (!slot->plugged()) continue;
            fds.push_back({slot->fd, POLLIN, 0});
            owners.push_back(slot.get());
        }
        const std::size_t mice = fds.size();
        // While a client is connected, the listening entry is -1, which poll ignores, so another
        // client waits in the backlog; the client entry is likewise -1 when there is none.
        fds.push_back({client_fd_ >= 0 ? -1 : listen_fd_, POLLIN, 0});
        fds.push_back({client_fd_, POLLIN, 0});

        const bool removing = std::ranges::any_of(slots_, [](const auto& s) { return s->removal != nullptr; });
        // The short timeout keeps pending waits and removals rechecked every 20 ms; otherwise the
        // loop wakes every 500 ms.
        const int timeout_ms = wait_ || removing ? 20 : 500;
        const int n = ::poll(fds.data(), fds.size(), timeout_ms);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "usbip-mouse: poll: %s\n", std::strerror(errno));
            return 1;
        }
        for (std::size_t i = 0; i < mice && n > 0; ++i) {
            // Any revents, including a hangup or error, goes to serve_mouse, where the failing
            // read unplugs the mouse.
            if (fds[i].revents != 0 && owners[i]->plugged()) serve_mouse(*owners[i]);
        }
        if (n > 0 && (fds[mice].revents & POLLIN)) {
            // If accept fails, client_fd_ stays -1 and listening resumes on the next pass.
            client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            client_buffer_.clear();
        }
        if (n > 0 && client_fd_ >= 0 && fds[mice + 1].revents != 0) {
            std::array<char, 1024> buf{};
            const ssize_t got = ::read(client_fd_, buf.data(), buf.size());
            // Losing the client also drops its pending Wait, but the command already carried out,
            // such as a plug, stays done.
            if (got <= 0) {
                ::close(client_fd_);
                client_fd_ = -1;
                client_buffer_.clear();
                wait_.reset();
            } else {
                client_buffer_.append(buf.data(), static_cast<std::size_t>(got));
            }
        }
        // Removals advance first so a Wait can see their result in the same pass, and only then is
        // new input taken.
        finish_removals();
        finish_wait();
        handle_client_input();
    }
    // Unplug skips mice that are already out.
    for (auto& slot : slots_) unplug(*slot, "shutting down");
    ::unlink(control_path.c_str());
    return 0;
}

}  // namespace orvik::vmtest
