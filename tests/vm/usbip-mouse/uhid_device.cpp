/*
 * Presents a virtual mouse's control feature report as a Bluetooth-bus HID device through
 * /dev/uhid. create opens /dev/uhid and writes one UHID_CREATE2 event built from the endpoint's
 * model, its serial and the control report descriptor. serve is then called repeatedly; each call
 * reads one kernel event, tracks START/STOP in started_, and forwards feature GET_REPORT and
 * SET_REPORT requests to the FeatureEndpoint, writing a reply for each. The hidraw node is found
 * in sysfs by the HID_PHYS string derived from the tag. The destructor writes UHID_DESTROY before
 * closing the descriptor.
 */
#include "uhid_device.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvik::vmtest {
namespace {

// Both create and node_with_phys derive the physical path here, so the tag alone is enough to find
// the device's hidraw node.
std::string phys_of(const std::string& tag) { return "orvik-bt-" + tag; }

// Copies `text` into a fixed char field, cut to fit with a terminating zero.
template <std::size_t N>
void put_text(__u8 (&field)[N], std::string_view text) {
    // Capping at N-1 keeps room for the terminator, e.g. an 80-character text in a 64-byte field
    // keeps 63 characters plus the zero.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// Reads each hidraw entry's device/uevent for an exact HID_PHYS line and returns /dev/<entry name>
// of the first match. If /sys/class/hidraw cannot be opened, ec ends the loop at once and the
// result is nullopt.
std::optional<std::string> node_with_phys(const std::string& phys) {
    const std::string wanted = "HID_PHYS=" + phys;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
        std::ifstream in(entry.path() / "device/uevent");
        for (std::string line; std::getline(in, line);) {
            if (line == wanted) return "/dev/" + entry.path().filename().string();
        }
    }
    return std::nullopt;
}

}  // namespace

UhidMouse::UhidMouse(FeatureEndpoint& endpoint, std::string tag) : endpoint_(endpoint), tag_(std::move(tag)) {}

UhidMouse::~UhidMouse() {
    // fd_ stays -1 when create was never called or failed, so there is then nothing to destroy.
    if (fd_ < 0) return;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    (void)reply(&ev, sizeof(ev));
    ::close(fd_);  // closing destroys the device as well
}

std::expected<void, std::string> UhidMouse::create() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return std::unexpected(fmt::format("cannot open /dev/uhid: {}", std::strerror(errno)));
    const auto& model = endpoint_.mouse().model();
    const auto descriptor = UsbMouseDevice::report_descriptor(InterfaceRole::Control);
    // Allocated on the heap for its size and zeroed, so every field not set below and the rest of
    // rd_data go to the kernel as zero.
    auto ev = std::make_unique<uhid_event>();  // about 4 KiB
    std::memset(ev.get(), 0, sizeof(uhid_event));
    ev->type = UHID_CREATE2;
    auto& c = ev->u.create2;
    put_text(c.name, model.name);
    put_text(c.phys, phys_of(tag_));
    put_text(c.uniq, endpoint_.mouse().state().serial);
    // rd_size is the descriptor's length, 21 bytes for the control descriptor.
    c.rd_size = static_cast<__u16>(descriptor.size());
    std::memcpy(c.rd_data, descriptor.data(), descriptor.size());
    c.bus = BUS_BLUETOOTH_ID;
    c.vendor = model.vendor_id;
    c.product = model.product_id;
    c.version = 0x0200;
    // Only a full-size write counts; on failure fd_ is reset so the destructor does not act on a
    // closed descriptor.
    if (!reply(ev.get(), sizeof(uhid_event))) {
        const std::string why = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return std::unexpected("UHID_CREATE2: " + why);
    }
    endpoint_.forget_answer();
    // Reset only once the kernel accepted the new device, so a re-created device waits for a fresh
    // UHID_START.
    started_ = false;
    return {};
}

bool UhidMouse::reply(const void* event, std::size_t size) {
    return ::write(fd_, event, size) == static_cast<ssize_t>(size);
}

std::expected<TransferKind, std::string> UhidMouse::serve() {
    auto ev = std::make_unique<uhid_event>();
    const ssize_t got = ::read(fd_, ev.get(), sizeof(uhid_event));
    // Interrupted or non-blocking empty reads count as Other, so the caller keeps polling instead
    // of treating the device as lost.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return TransferKind::Other;
    if (got <= 0) return std::unexpected(fmt::format("reading /dev/uhid: {}", got < 0 ? std::strerror(errno) : "end of file"));

    switch (ev->type) {
        case UHID_START: started_ = true; return TransferKind::Other;
        case UHID_STOP: started_ = false; return TransferKind::Other;
        case UHID_GET_REPORT: {
            const auto req = ev->u.get_report;
            auto answer = std::make_unique<uhid_event>();
            std::memset(answer.get(), 0, sizeof(uhid_event));
            answer->type = UHID_GET_REPORT_REPLY;
            auto& r = answer->u.get_report_reply;
            r.id = req.id;
            // Only feature report 0 is served; any other type or number is answered with err EIO.
            if (req.rtype != UHID_FEATURE_REPORT || req.rnum != 0) {
                r.err = EIO;
            } else {
                // The kernel hands the reply to hidraw as it is: report id first, then the report.
                const auto& report = endpoint_.get();
                // For a 90-byte report the reply holds id byte 0 and the 90 bytes, so size is 91.
                r.data[0] = 0;
                std::memcpy(r.data + 1, report.data(), report.size());
                r.size = static_cast<__u16>(report.size() + 1);
            }
            if (!reply(answer.get(), sizeof(uhid_event))) return std::unexpected("answering GET_REPORT failed");
            return req.rtype == UHID_FEATURE_REPORT ? TransferKind::FeatureGet : TransferKind::Other;
        }
        case UHID_SET_REPORT: {
            const auto& req = ev->u.set_report;
            uhid_event answer{};
            answer.type = UHID_SET_REPORT_REPLY;
            answer.u.set_report_reply.id = req.id;
            // hidraw passes the buffer with its report id byte in front.
            const bool feature = req.rtype == UHID_FEATURE_REPORT && req.rnum == 0;
            // Accepts 91 bytes starting with id 0, which drops the id, or exactly 90 bytes taken
            // whole. A 91-byte buffer whose first byte is 3 gets EIO.
            const bool with_id = req.size == sim::REPORT_LEN + 1 && req.data[0] == 0;
            if (feature && (with_id || req.size == sim::REPORT_LEN)) {
                endpoint_.set(std::span<const std::uint8_t, sim::REPORT_LEN>(req.data + (with_id ? 1 : 0),
                                                                            sim::REPORT_LEN));
            } else {
                answer.u.set_report_reply.err = EIO;
            }
            // The reply is written on rejection too, so the kernel's pending request always
            // completes.
            if (!reply(&answer, sizeof(answer))) return std::unexpected("answering SET_REPORT failed");
            return feature ? TransferKind::FeatureSet : TransferKind::Other;
        }
        default: return TransferKind::Other;  // open, close, output reports: nothing to do
    }
}

std::optional<std::string> UhidMouse::hidraw_node() const { return node_with_phys(phys_of(tag_)); }

// Static, so a caller can check that removal finished after the UhidMouse itself is gone.
bool UhidMouse::node_exists(const std::string& tag) { return node_with_phys(phys_of(tag)).has_value(); }

}  // namespace orvik::vmtest
