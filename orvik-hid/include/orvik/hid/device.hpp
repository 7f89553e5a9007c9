#pragma once
// Finding a supported mouse among the enumerated HID devices and opening its control interface.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/hid/transport.hpp"
#include "orvik/hid/vid_pid.hpp"

namespace orvik::hid {

inline constexpr std::chrono::nanoseconds RESPONSE_DELAY = std::chrono::microseconds(800);

// An open HID device and the wait between a request and its answer.
struct OpenedHid {
    std::unique_ptr<HidDevice> hid;
    std::chrono::nanoseconds response_delay = RESPONSE_DELAY;
    std::string path{};  // the node it was opened by; a removal announcement names it
};

// The open device handle. Only ever created open; moved, not shared.
struct Device {
    const DeviceModel* entry = nullptr;  // never null: a reference into the constant catalog
    std::unique_ptr<HidDevice> hid;
    std::chrono::nanoseconds response_delay = RESPONSE_DELAY;
    std::string path;
    // Shared with the guards of lock_exchanges, so that it outlives a move of the Device.
    std::shared_ptr<ExchangeLockState> exchange_lock = std::make_shared<ExchangeLockState>();

    Device(const DeviceModel& model, OpenedHid opened)
        : entry(&model),
          hid(std::move(opened.hid)),
          response_delay(opened.response_delay),
          path(std::move(opened.path)) {}

    const DeviceModel& model() const { return *entry; }
    Transport transport() const { return Transport{*hid, response_delay}; }
};

// Whether the record is the model's control interface, the one node settings go through: the
// model's interface on USB (any where the model takes any), and the one node a Bluetooth mouse
// has, whatever interface number it reports. Every place that picks records asks this.
bool is_control_record(const DeviceModel& model, const HidDeviceInfo& record);

// A present mouse: its catalog model and its control node.
struct ControlNode {
    const DeviceModel* model = nullptr;  // never null
    HidDeviceInfo node;
};

// The control node of each present catalog mouse (of `only`, when given), in catalog order and
// within one model in enumeration order: two mice of one model are both found.
std::vector<ControlNode> control_nodes(const Enumeration& devices, const DeviceModel* only = nullptr);

// Opens that node (and no other) as a Device of its model.
Result<Device> open_control_node(HidContext& context, const ControlNode& node);

// Opens the first record with the ids and the interface. A negative interface takes any, and so
// does a record on the Bluetooth bus.
Result<OpenedHid> open_device(HidContext& context, const Enumeration& devices, std::uint16_t vendor_id,
                              std::uint16_t product_id, std::int32_t interface_number);

// The catalog models whose control interface is in the enumeration, in catalog order, each once:
// the models open_requested_device could open. Only the list is read; nothing is opened.
std::vector<const DeviceModel*> present_models(const Enumeration& devices);

// The earliest catalog model that is present and opens; otherwise the last open error, or
// DeviceNotFound 1532:0000 when nothing supported is present.
Result<Device> find_supported_device(HidContext& context, const Enumeration& devices);

// A model named by the user: UnsupportedDevice when the catalog lacks the pair, otherwise opened on
// the model's interface. There is no fallback to other mice.
Result<Device> open_requested_device(HidContext& context, const Enumeration& devices, VidPid requested);

}  // namespace orvik::hid
