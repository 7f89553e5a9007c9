#pragma once
// A simulated HID bus behind the library's HID seam: virtual mice and foreign devices that can be
// plugged, unplugged and replugged, enumerated in a chosen order and opened by node path.
//
// The bus is shared: create it with SimulatedBus::create() (or std::make_shared); the contexts and
// device handles it gives out keep it alive, so a test keeps control while the code under test
// owns the context.
//
// Failure texts follow hidapi's hidraw backend:
//   open of a missing node  "hidapi error: Failed to open a device with path '<path>': No such file or directory"
//   armed open failure      "hidapi error: Failed to open a device with path '<path>': <os text>"
//   I/O on a vanished mouse "hidapi error: ioctl (SFEATURE): No such device" (GFEATURE for reads)
//   armed send/read failure "hidapi error: ioctl (SFEATURE): <os text>" / "... (GFEATURE): <os text>"
//   enumeration/init switch "hidapi error: <message>"
//
// Typical use:
//   auto bus = orvik::sim::SimulatedBus::create();
//   auto mouse = bus->plug(0x0084);                        // a catalog model, interface 0
//   auto context = bus->make_context();                    // hand this to the code under test
//   mouse->arm(orvik::sim::Fault::answer_status(0x03));    // the next exchange fails
//   ... run the code ...
//   EXPECT_TRUE(mouse->protocol_violations().empty());
//   EXPECT_EQ(mouse->state().dpi_x, 1600);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/sim/announcements.hpp"
#include "orvik/sim/state_folder.hpp"
#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::sim {

struct PlugOptions {
    // One enumeration record (with its own node path) per interface, in this order. Empty: the
    // model's control interface alone (interface 0 when the model takes any interface).
    std::vector<std::int32_t> interfaces{};
    // Place in the enumeration order among the bus's devices; appended when absent or too large.
    std::optional<std::size_t> position{};
    // On Bluetooth the mouse has one node, enumerated with interface -1 (as hidapi reports it)
    // unless `interfaces` says otherwise, and every node of it is the control node.
    hid::HidBus bus = hid::HidBus::Usb;
};

class SimulatedBus : public std::enable_shared_from_this<SimulatedBus> {
public:
    static std::shared_ptr<SimulatedBus> create();

    // ---- Devices ------------------------------------------------------------------------
    // A new virtual mouse of a catalog model (vendor 0x1532). Throws std::invalid_argument
    // when the catalog lacks the product id.
    std::shared_ptr<VirtualMouse> plug(std::uint16_t product_id, PlugOptions options = {});
    // A new virtual mouse of any model (it must outlive the bus), e.g. a hand-made entry.
    std::shared_ptr<VirtualMouse> plug(const hid::DeviceModel& model, PlugOptions options = {});
    // Plugs a mouse built by the caller (e.g. with preloaded state). Throws std::logic_error when
    // the mouse is already on a bus.
    void plug(const std::shared_ptr<VirtualMouse>& mouse, PlugOptions options = {});
    // The mouse leaves the enumeration; its open handles die and its paths stop opening.
    void unplug(VirtualMouse& mouse);
    // Unplug (if plugged) and plug again at the same place with fresh node paths.
    void replug(VirtualMouse& mouse);
    // Every mouse ever put on the bus, plugged or not, in enumeration order.
    std::vector<std::shared_ptr<VirtualMouse>> mice() const;

    // A non-mouse record (e.g. a keyboard of another vendor); gives its node path. Opening it
    // works, but its feature reports fail with "Broken pipe".
    std::string add_foreign_device(std::uint16_t vendor_id, std::uint16_t product_id,
                                   std::int32_t interface_number = 0,
                                   std::optional<std::size_t> position = std::nullopt);

    // From now on plugging, unplugging and replugging a mouse announces each of its nodes on the
    // channel (adds carry the ids). None by default: the bus then announces nothing.
    void announce_to(std::shared_ptr<AnnouncementChannel> channel) { announcements_ = std::move(channel); }

    // From now on each mouse on the bus keeps its state in the folder, shared with every other
    // process that does the same: read before each request and after a plug, written after a
    // request that changed it, under the mouse's lock in the folder. Its node becomes the folder's
    // node file, so that the exchange lock of a real mouse serialises the programs. Call it after
    // plugging the mice in; a mouse the folder already knows takes over what the file holds
    // (plugged in or not), a new one is written with its present state. A broken state file is
    // logged as a warning and replaced.
    void keep_state_in(std::shared_ptr<const StateFolder> folder);

    // The records an enumeration would give now.
    hid::Enumeration enumerate_now() const;

    // ---- Contexts -----------------------------------------------------------------------
    // A context bound to the bus, with a first enumeration already made (a failing enumeration
    // leaves it with an empty list).
    std::unique_ptr<hid::HidContext> make_context();
    // Shaped like open_hidapi_context(): fails when the init switch is set or when the first
    // enumeration fails.
    std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure> open_context();

    // Switches: while set, initialisation / enumeration fails with "hidapi error: <message>".
    void set_init_failure(std::optional<std::string> message) { init_failure_ = std::move(message); }
    void set_enumeration_failure(std::optional<std::string> message) { enumeration_failure_ = std::move(message); }

    // ---- Counters -----------------------------------------------------------------------
    std::size_t enumeration_count() const { return enumeration_count_; }  // also failed ones
    std::size_t open_count() const { return open_log_.size(); }           // open attempts
    const std::vector<std::string>& open_log() const { return open_log_; }  // paths, in order
    std::size_t open_handle_count() const { return open_handles_; }       // handles not yet closed

    // Internal plumbing used by the contexts and handles.
    std::expected<hid::Enumeration, hid::BackendFailure> run_enumeration();
    std::expected<std::unique_ptr<hid::HidDevice>, hid::BackendFailure> open_path(const std::string& path);
    void handle_closed() { --open_handles_; }

private:
    struct ForeignDevice {
        hid::HidDeviceInfo info;
    };
    using Slot = std::variant<std::shared_ptr<VirtualMouse>, ForeignDevice>;

    void insert_slot(Slot slot, std::optional<std::size_t> position);
    void attach(VirtualMouse& mouse, std::vector<std::int32_t> interfaces);
    void detach(VirtualMouse& mouse);
    void announce_nodes(const VirtualMouse& mouse, hid::HotplugAction action);
    // A kept mouse takes over its file's state, presence and plug-in count (its lock held); the
    // file is read only when it changed since the mouse last read or wrote it.
    void sync_with_folder(VirtualMouse& mouse);
    // Whether another program changed the mouse's file or plugged or unplugged it since.
    bool folder_changed(const VirtualMouse& mouse) const;
    void sync_kept_mice();
    std::string next_path();

    std::vector<Slot> slots_;
    std::uint64_t next_node_ = 0;
    std::optional<std::string> init_failure_;
    std::optional<std::string> enumeration_failure_;
    std::size_t enumeration_count_ = 0;
    std::vector<std::string> open_log_;
    std::size_t open_handles_ = 0;
    friend class SimHidDevice;
    std::shared_ptr<AnnouncementChannel> announcements_;
};

// A bus for demonstration runs: one virtual mouse of the given model with a plausible serial,
// 80 % battery and charging. Null when the catalog lacks the vendor and product id.
std::shared_ptr<SimulatedBus> make_demo_bus(hid::VidPid id);

// The same with one such mouse per model, in this order (serials counting up from the first
// one's). Null when the list is empty or the catalog lacks one of them. With a folder the mice
// keep their state there (see keep_state_in): what the demo programs use.
std::shared_ptr<SimulatedBus> make_demo_bus(std::span<const hid::VidPid> ids,
                                            std::shared_ptr<const StateFolder> folder = nullptr);

}  // namespace orvik::sim
