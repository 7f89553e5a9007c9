// The simulated bus: enumeration, interfaces, plugging, counters, switches and the demo bus.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <stdexcept>
#include <tuple>

#include <poll.h>

#include "orvik/sim/announcements.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "request_builder.hpp"

namespace orvik::sim {
namespace {

using testing::buffer;
using testing::request;
using Record = std::tuple<std::uint16_t, std::uint16_t, std::int32_t>;

// Product ids of catalog models; the expected enumeration below shows the bus giving each of them
// vendor 0x1532.
constexpr std::uint16_t GARNET_V3_PRO = 0x00aa;
constexpr std::uint16_t JASPER_V2 = 0x0084;
constexpr std::uint16_t GARNET_V3 = 0x0099;

// A DPI read request framed on transaction id 0x1f and packed into the buffer type that the
// feature-report calls take; its answer carries the mouse's dpi_x, which the replug test reads
// back.
const BufferBytes GARNET_DPI_READ = buffer(request(0x1f, 0x04, 0x85, 0x07, {0x01}));

// Reduces an enumeration to vendor, product and interface triples so that order and content
// compare in one EXPECT_EQ; paths are left out because the bus chooses them.
std::vector<Record> records(const hid::Enumeration& list) {
    std::vector<Record> out;
    for (const auto& d : list) out.emplace_back(d.vendor_id, d.product_id, d.interface_number);
    return out;
}

// Returns a placeholder on success, so a test that expects an error prints a readable mismatch
// instead of calling error() on an expected that holds a value.
template <class T>
std::string error_text(const std::expected<T, hid::BackendFailure>& result) {
    return result ? std::string("<no error>") : result.error().text;
}

// Plugging appends by default, and position 0 puts JASPER_V2 ahead of the earlier mouse. The
// foreign device keeps its own ids, and the interfaces list fixes both the count and the order of
// GARNET_V3's nodes: three interfaces give three entries, six in all.
TEST(SimulatedBus, EnumeratesInTheChosenOrderWithOnePathPerInterface) {
    auto bus = SimulatedBus::create();
    bus->plug(GARNET_V3_PRO);
    bus->add_foreign_device(0x046d, 0xc077, 0);
    bus->plug(JASPER_V2, {.position = 0});
    bus->plug(GARNET_V3, {.interfaces = {1, 2, 0}});

    auto context = bus->make_context();
    EXPECT_EQ(records(context->devices()), (std::vector<Record>{{0x1532, JASPER_V2, 0},
                                                                  {0x1532, GARNET_V3_PRO, 0},
                                                                  {0x046d, 0xc077, 0},
                                                                  {0x1532, GARNET_V3, 1},
                                                                  {0x1532, GARNET_V3, 2},
                                                                  {0x1532, GARNET_V3, 0}}));
    // Each interface is its own node, so the six entries must carry six distinct paths.
    std::set<std::string> paths;
    for (const auto& d : context->devices()) paths.insert(d.path);
    EXPECT_EQ(paths.size(), 6U);
}

// With interfaces {1, 0}, paths() follows that order, so paths()[1] is interface 0, the one node
// that answers feature reports; the other two fail with hidraw's broken-pipe text.
TEST(SimulatedBus, OnlyTheControlInterfaceCarriesFeatureReports) {
    auto bus = SimulatedBus::create();
    auto mouse = bus->plug(GARNET_V3_PRO, {.interfaces = {1, 0}});
    const std::string foreign = bus->add_foreign_device(0x046d, 0xc077);
    auto context = bus->make_context();

    auto side = context->open_path(mouse->paths()[0]);
    auto control = context->open_path(mouse->paths()[1]);
    auto other = context->open_path(foreign);
    ASSERT_TRUE(side && control && other);
    EXPECT_EQ(error_text((*side)->send_feature_report(GARNET_DPI_READ)), "hidapi error: ioctl (SFEATURE): Broken pipe");
    EXPECT_EQ(error_text((*other)->send_feature_report(GARNET_DPI_READ)), "hidapi error: ioctl (SFEATURE): Broken pipe");
    EXPECT_TRUE((*control)->send_feature_report(GARNET_DPI_READ));
    // Only the control node's request reached the mouse; the refused ones leave the count at one.
    EXPECT_EQ(mouse->handled_count(), 1U);
}

// Unplug and replug keep the same mouse object and its state but give it a new node, so anything
// opened on the old path fails for good.
TEST(SimulatedBus, ReplugGivesAFreshNodeAndLeavesOldHandlesDead) {
    auto bus = SimulatedBus::create();
    auto mouse = bus->plug(GARNET_V3_PRO);
    auto context = bus->make_context();
    const std::string old_path = mouse->paths().at(0);
    auto old_handle = std::move(*context->open_path(old_path));
    // A value unlike the default, so the final read proves the state survived the replug.
    mouse->state().dpi_x = 1234;

    bus->unplug(*mouse);
    // The context's device list is a snapshot; refresh enumerates again to see the unplug.
    ASSERT_TRUE(context->refresh());
    EXPECT_TRUE(context->devices().empty());
    EXPECT_EQ(error_text(old_handle->send_feature_report(GARNET_DPI_READ)),
              "hidapi error: ioctl (SFEATURE): No such device");

    bus->replug(*mouse);
    ASSERT_TRUE(context->refresh());
    ASSERT_EQ(context->devices().size(), 1U);
    const std::string new_path = context->devices()[0].path;
    EXPECT_NE(new_path, old_path);
    EXPECT_EQ(error_text(context->open_path(old_path)),
              "hidapi error: Failed to open a device with path '" + old_path + "': No such file or directory");
    // A handle opened before the unplug stays dead after the replug; it does not follow the mouse
    // to its new node.
    EXPECT_EQ(error_text(old_handle->send_feature_report(GARNET_DPI_READ)),
              "hidapi error: ioctl (SFEATURE): No such device");

    auto new_handle = std::move(*context->open_path(new_path));
    ASSERT_TRUE(new_handle->send_feature_report(GARNET_DPI_READ));
    BufferBytes answer{};
    ASSERT_TRUE(new_handle->get_feature_report(answer));
    // 1234 is 0x04d2, so the answer must hold 4 and then 210, high byte first.
    EXPECT_EQ(answer[10], 1234 >> 8);  // the mouse kept its state
    EXPECT_EQ(answer[11], 1234 & 0xff);
}

// make_context enumerates once by itself, so the count is already one before any refresh.
TEST(SimulatedBus, CountsEnumerationsOpensAndLiveHandles) {
    auto bus = SimulatedBus::create();
    auto mouse = bus->plug(GARNET_V3_PRO);
    auto context = bus->make_context();
    EXPECT_EQ(bus->enumeration_count(), 1U);
    ASSERT_TRUE(context->refresh());
    EXPECT_EQ(bus->enumeration_count(), 2U);

    {
        auto handle = context->open_path(mouse->paths()[0]);
        // A failed open still counts and is logged, so open_count is two while only one handle is
        // live.
        EXPECT_FALSE(context->open_path("/dev/hidraw-sim/999"));
        EXPECT_EQ(bus->open_count(), 2U);
        EXPECT_EQ(bus->open_log(), (std::vector<std::string>{mouse->paths()[0], "/dev/hidraw-sim/999"}));
        EXPECT_EQ(bus->open_handle_count(), 1U);
    }
    // Destroying the handle at the end of the block drops the live count back to zero.
    EXPECT_EQ(bus->open_handle_count(), 0U);
}

// Both switches stay set until cleared with std::nullopt, and their text comes back after the
// "hidapi error: " prefix.
TEST(SimulatedBus, InitAndEnumerationSwitches) {
    auto bus = SimulatedBus::create();
    bus->plug(GARNET_V3_PRO);

    bus->set_init_failure("hid_init failed");
    EXPECT_EQ(error_text(bus->open_context()), "hidapi error: hid_init failed");
    bus->set_init_failure(std::nullopt);

    auto context = bus->make_context();
    ASSERT_EQ(context->devices().size(), 1U);
    // A failing enumeration makes refresh return an error and also empties the device list;
    // open_context enumerates too, so it fails as well.
    bus->set_enumeration_failure("Couldn't create udev context");
    const auto refreshed = context->refresh();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().text, "hidapi error: Couldn't create udev context");
    EXPECT_TRUE(context->devices().empty());
    EXPECT_FALSE(bus->open_context());

    bus->set_enumeration_failure(std::nullopt);
    const auto opened = bus->open_context();
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->devices().size(), 1U);
}

// An unknown product id is refused with invalid_argument; plugging a mouse that is already
// plugged, whether into this bus or another, is a logic_error.
TEST(SimulatedBus, PluggingMistakesThrow) {
    auto bus = SimulatedBus::create();
    EXPECT_THROW(bus->plug(0x0001), std::invalid_argument);
    auto mouse = bus->plug(GARNET_V3_PRO);
    EXPECT_THROW(bus->plug(mouse), std::logic_error);
    auto other = SimulatedBus::create();
    EXPECT_THROW(other->plug(mouse), std::logic_error);
}

// Events are queued only once a channel is attached, so the early mouse makes none. Each node of a
// plug gives one Add, each node of an unplug gives one Remove, and a replug is an unplug followed
// by a plug.
TEST(SimulatedBus, AnnouncesEveryNodeOnPlugUnplugAndReplugOnceAttached) {
    using hid::HotplugAction;
    auto bus = SimulatedBus::create();
    auto early = bus->plug(JASPER_V2);  // before a channel is attached: nothing to announce
    auto channel = AnnouncementChannel::create();
    bus->announce_to(channel);
    auto source = channel->source();
    EXPECT_TRUE(source->read_events().empty());

    auto mouse = bus->plug(GARNET_V3, {.interfaces = {0, 1}});
    const auto first_paths = mouse->paths();
    bus->replug(*mouse);
    const auto second_paths = mouse->paths();
    bus->unplug(*mouse);
    // The second unplug of an absent mouse queues nothing, so the expected list ends with the two
    // removals for second_paths.
    bus->unplug(*mouse);  // already gone: no second removal

    // A zero timeout makes poll report whether events are queued without waiting.
    pollfd ready{source->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 0), 1) << "the descriptor is readable while events wait";
    using Seen = std::tuple<HotplugAction, std::string, std::uint16_t, std::uint16_t>;
    std::vector<Seen> seen;
    for (const hid::HotplugEvent& e : source->read_events()) {
        EXPECT_NE(e.received, std::chrono::steady_clock::time_point{});
        seen.emplace_back(e.action, e.path, e.vendor_id, e.product_id);
    }
    // Removals carry zero vendor and product ids, and only adds name the device. The adds after
    // the replug use the new paths.
    const std::vector<Seen> expected = {
        {HotplugAction::Add, first_paths[0], 0x1532, GARNET_V3},
        {HotplugAction::Add, first_paths[1], 0x1532, GARNET_V3},
        {HotplugAction::Remove, first_paths[0], 0, 0},
        {HotplugAction::Remove, first_paths[1], 0, 0},
        {HotplugAction::Add, second_paths[0], 0x1532, GARNET_V3},
        {HotplugAction::Add, second_paths[1], 0x1532, GARNET_V3},
        {HotplugAction::Remove, second_paths[0], 0, 0},
        {HotplugAction::Remove, second_paths[1], 0, 0},
    };
    EXPECT_EQ(seen, expected);
    // read_events drains the whole queue, so the descriptor goes quiet and a further read comes
    // back empty.
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "drained: quiet again";
    EXPECT_TRUE(source->read_events().empty());
}

// A Bluetooth mouse gives one node whose interface number is -1, and that node carries feature
// reports itself.
TEST(SimulatedBus, ABluetoothMouseHasOneControlNodeWithoutInterface) {
    auto bus = SimulatedBus::create();
    auto mouse = bus->plug(GARNET_V3, {.bus = hid::HidBus::Bluetooth});
    const hid::Enumeration list = bus->enumerate_now();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].interface_number, -1);
    EXPECT_EQ(list[0].bus, hid::HidBus::Bluetooth);
    auto handle = bus->make_context()->open_path(list[0].path);
    ASSERT_TRUE(handle);
    std::array<std::uint8_t, 91> answer{};
    ASSERT_TRUE((*handle)->send_feature_report(GARNET_DPI_READ));
    ASSERT_TRUE((*handle)->get_feature_report(answer));
    EXPECT_TRUE(mouse->protocol_violations().empty());
    EXPECT_EQ(mouse->handled_count(), 1u);

    bus->unplug(*mouse);
    // plug does not keep the earlier options, so the mouse comes back on USB.
    bus->plug(mouse);  // plugged again with the default options: USB
    EXPECT_EQ(bus->enumerate_now()[0].bus, hid::HidBus::Usb);
}

// make_demo_bus plugs one mouse per known id, with demo state: charging, battery_raw 204 and a
// serial. An unknown product or a foreign vendor gives nullptr instead of a bus.
TEST(DemoBus, OneChargingMouseOfTheModel) {
    const auto bus = make_demo_bus({0x1532, JASPER_V2});
    ASSERT_NE(bus, nullptr);
    const auto mice = bus->mice();
    ASSERT_EQ(mice.size(), 1U);
    EXPECT_EQ(mice[0]->model().name, "Norvel Jasper V2");
    EXPECT_TRUE(mice[0]->plugged());
    EXPECT_TRUE(mice[0]->state().charging);
    EXPECT_EQ(mice[0]->state().battery_raw, 204);
    EXPECT_FALSE(mice[0]->state().serial.empty());
    EXPECT_EQ(mice[0]->bus(), hid::HidBus::Usb);
    // Product 0x0095 is plugged on Bluetooth, so its first enumerated node reports that bus.
    EXPECT_EQ(make_demo_bus({0x1532, 0x0095})->enumerate_now().at(0).bus, hid::HidBus::Bluetooth)
        << "the Bluetooth model";

    EXPECT_EQ(make_demo_bus({0x1532, 0x0001}), nullptr);
    EXPECT_EQ(make_demo_bus({0x046d, JASPER_V2}), nullptr);
}

// Mice follow the order of the ids, and a repeated id gives a second mouse with its own serial. A
// single unknown id, or an empty list, yields no bus at all.
TEST(DemoBus, SeveralModelsOneMouseEachInOrder) {
    const hid::VidPid ids[] = {{0x1532, JASPER_V2}, {0x1532, 0x0095}, {0x1532, JASPER_V2}};
    const auto bus = make_demo_bus(ids);
    ASSERT_NE(bus, nullptr);
    const auto mice = bus->mice();
    ASSERT_EQ(mice.size(), 3U);
    EXPECT_EQ(mice[0]->model().name, "Norvel Jasper V2");
    EXPECT_EQ(mice[1]->bus(), hid::HidBus::Bluetooth);
    EXPECT_EQ(mice[2]->model().name, "Norvel Jasper V2");
    EXPECT_NE(mice[0]->state().serial, mice[2]->state().serial) << "two mice of a model are told apart";
    EXPECT_EQ(mice[2]->state().battery_raw, 204);

    const hid::VidPid one_unknown[] = {{0x1532, JASPER_V2}, {0x1532, 0x0001}};
    EXPECT_EQ(make_demo_bus(one_unknown), nullptr);
    EXPECT_EQ(make_demo_bus(std::span<const hid::VidPid>{}), nullptr);
}

}  // namespace
}  // namespace orvik::sim
