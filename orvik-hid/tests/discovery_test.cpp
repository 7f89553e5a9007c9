/*
 * Tests device discovery against a simulated bus. Each test plugs simulated mice and foreign
 * devices into its own bus, then makes a context from it. It calls find_supported_device,
 * open_device, present_models or open_requested_device on that context's enumeration. The checks
 * cover the model chosen, which nodes were opened (through the bus's open_count and open_log) and
 * the error returned. The last test uses a handmade context to check how the debug line escapes an
 * awkward path.
 */
#include <gtest/gtest.h>

#include "orvik/hid/device.hpp"
#include "orvik/hid/log.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/sim/simulated_bus.hpp"

using namespace orvik::hid;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t AGATE_1800 = 0x0020;  // first in the catalog
constexpr std::uint16_t AGATE_2000 = 0x005e;  // second
constexpr std::uint16_t SPINEL_MINI = 0x008a;

// Each test gets its own empty bus, and every context() call makes a new context over it. That
// context's device list reflects the bus as it was when the context was made, which the unplug
// test relies on.
struct Discovery : ::testing::Test {
    std::shared_ptr<orvik::sim::SimulatedBus> bus = orvik::sim::SimulatedBus::create();
    std::unique_ptr<HidContext> context() { return bus->make_context(); }
};

// With nothing to search, the not-found error carries product id 0, printed as 0000, since no
// model was singled out.
TEST_F(Discovery, EmptyEnumerationFindsNothing) {
    auto ctx = context();
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), DeviceError::device_not_found(0x1532, 0x0000));
    EXPECT_EQ(found.error().message(), "no Norvel device with VID:PID 1532:0000 found on this system");
}

// The foreign device is skipped, and AGATE_2000, enumerated first, loses to AGATE_1800 because the
// search goes by catalog position. An open_count of 1 shows that only the winner is opened.
TEST_F(Discovery, CatalogOrderWinsOverEnumerationOrder) {
    bus->add_foreign_device(0x046d, 0xc077);
    bus->plug(AGATE_2000);
    bus->plug(AGATE_1800);
    auto ctx = context();
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->model().product_id, AGATE_1800);
    // The returned handle carries a response delay of 800 microseconds for this model.
    EXPECT_EQ(found->response_delay, 800us);
    EXPECT_EQ(bus->open_count(), 1u);
}

// present_models only reads the enumeration: it lists each supported model that has a control
// record once, in catalog order, and opens nothing.
TEST_F(Discovery, PresentModelsAreListedInCatalogOrderOnceEachWithoutOpening) {
    bus->plug(SPINEL_MINI);
    bus->add_foreign_device(0x046d, 0xc077);
    bus->plug(AGATE_2000);
    bus->plug(SPINEL_MINI);                                  // a second one of a model: one entry
    bus->plug(AGATE_1800, {.interfaces = {1, 2}, .position = std::nullopt});  // no control interface
    auto ctx = context();
    std::vector<std::uint16_t> listed;
    for (const DeviceModel* model : present_models(ctx->devices())) listed.push_back(model->product_id);
    // AGATE_1800 is left out because its records lack interface 0. AGATE_2000 comes before
    // SPINEL_MINI although SPINEL_MINI was plugged first.
    EXPECT_EQ(listed, (std::vector<std::uint16_t>{AGATE_2000, SPINEL_MINI}));
    EXPECT_EQ(bus->open_count(), 0u);
    EXPECT_TRUE(present_models({}).empty());
}

// Of the three records, paths()[1] is interface 0. An open log holding only that path shows the
// other interfaces were never tried.
TEST_F(Discovery, OnlyTheControlInterfaceIsOpened) {
    auto mouse = bus->plug(SPINEL_MINI, {.interfaces = {2, 0, 1}, .position = std::nullopt});
    auto ctx = context();
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_TRUE(found);
    ASSERT_EQ(bus->open_log().size(), 1u);
    EXPECT_EQ(bus->open_log()[0], mouse->paths()[1]);
}

// Records for these ids exist but none is interface 0, so both calls give not-found naming this
// model's product id rather than 0000.
TEST_F(Discovery, MouseWithoutInterfaceZeroIsNotFound) {
    bus->plug(SPINEL_MINI, {.interfaces = {1, 2}, .position = std::nullopt});
    auto ctx = context();
    auto opened = open_device(*ctx, ctx->devices(), 0x1532, SPINEL_MINI, 0);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), DeviceError::device_not_found(0x1532, SPINEL_MINI));
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), DeviceError::device_not_found(0x1532, SPINEL_MINI));
}

// With -1 no interface is required, so the first enumerated record for the ids is opened:
// interface 2, at paths()[0].
TEST_F(Discovery, NegativeInterfaceTakesTheFirstRecordOfTheIds) {
    auto mouse = bus->plug(SPINEL_MINI, {.interfaces = {2, 0}, .position = std::nullopt});
    auto ctx = context();
    ASSERT_TRUE(open_device(*ctx, ctx->devices(), 0x1532, SPINEL_MINI, -1));
    EXPECT_EQ(bus->open_log().back(), mouse->paths()[0]);
}

// A model whose open fails does not end the search: the next present model in catalog order is
// tried and returned.
TEST_F(Discovery, AFailedOpenPassesToTheNextModel) {
    auto first = bus->plug(AGATE_1800);
    bus->plug(SPINEL_MINI);
    first->arm(orvik::sim::Fault::open_fails("Permission denied"));
    auto ctx = context();
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->model().product_id, SPINEL_MINI);
}

// When every candidate fails to open, the error returned comes from the last attempt, here
// classified as Backend.
TEST_F(Discovery, TheLastFailedOpenDecides) {
    auto first = bus->plug(AGATE_1800);
    auto second = bus->plug(SPINEL_MINI);
    first->arm(orvik::sim::Fault::open_fails("Permission denied"));
    second->arm(orvik::sim::Fault::open_fails("Input/output error"));
    auto ctx = context();
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), ErrorKind::Backend);
    EXPECT_NE(found.error().message().find("Input/output error"), std::string::npos);
}

TEST_F(Discovery, OpenFailuresAreClassified) {
    struct Case {
        const char* os_text;
        ErrorKind kind;
    };
    // Each OS text maps to a kind: permission to PermissionDenied, a gone device to Disconnected,
    // a missing node to Backend. The mouse is unplugged at the end of each round so the next round
    // sees only its own mouse.
    for (const Case& c : {Case{"Permission denied", ErrorKind::PermissionDenied},
                          Case{"No such device", ErrorKind::Disconnected},
                          Case{"No such file or directory", ErrorKind::Backend}}) {
        auto mouse = bus->plug(SPINEL_MINI);
        mouse->arm(orvik::sim::Fault::open_fails(c.os_text));
        auto ctx = context();
        auto opened = open_device(*ctx, ctx->devices(), 0x1532, SPINEL_MINI, 0);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), c.kind) << c.os_text;
        bus->unplug(*mouse);
    }
}

// The context is made while the mouse is plugged, so its list still names the node, and it is the
// open, not the search, that fails.
TEST_F(Discovery, UnpluggedBetweenEnumerationAndOpen) {
    auto mouse = bus->plug(SPINEL_MINI);
    auto ctx = context();
    bus->unplug(*mouse);
    auto found = find_supported_device(*ctx, ctx->devices());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), ErrorKind::Backend);  // the node is gone: "No such file or directory"
}

// A Bluetooth record counts as the control record whatever interface number it reports, while USB
// and unknown-bus records still need interface 0.
TEST_F(Discovery, ABluetoothNodeMatchesWhateverInterfaceItReports) {
    constexpr std::uint16_t QUARTZ_V2_BLUETOOTH = 0x0095;
    struct Case {
        const char* what;
        orvik::hid::HidBus bus;
        std::int32_t reported;
        bool opens;
    };
    const Case cases[] = {
        {"Bluetooth, as hidapi reports it", HidBus::Bluetooth, -1, true},
        {"Bluetooth with an odd number", HidBus::Bluetooth, 3, true},
        {"USB without interface 0 stays unmatched", HidBus::Usb, -1, false},
        {"unknown bus without interface 0 stays unmatched", HidBus::Unknown, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mouse = bus->plug(QUARTZ_V2_BLUETOOTH, {.interfaces = {c.reported}, .position = std::nullopt, .bus = c.bus});
        auto ctx = context();
        auto found = find_supported_device(*ctx, ctx->devices());
        auto requested = open_requested_device(*ctx, ctx->devices(), {0x1532, QUARTZ_V2_BLUETOOTH});
        // The one rule every lister asks agrees with what opens.
        EXPECT_EQ(is_control_record(*find_model(0x1532, QUARTZ_V2_BLUETOOTH), ctx->devices().at(0)), c.opens);
        // The listing counts the model once when its one record qualifies and not at all
        // otherwise.
        EXPECT_EQ(present_models(ctx->devices()).size(), c.opens ? 1u : 0u);
        if (c.opens) {
            ASSERT_TRUE(found) << found.error().message();
            EXPECT_EQ(found->model().name, "Norvel Quartz V2 (Bluetooth)");
            EXPECT_EQ(found->path, mouse->paths()[0]) << "the handle knows its node";
            EXPECT_TRUE(requested);
            // The one node answers as the control interface.
            EXPECT_TRUE(read_serial(*found));
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), DeviceError::device_not_found(0x1532, QUARTZ_V2_BLUETOOTH));
            EXPECT_FALSE(requested);
        }
        bus->unplug(*mouse);
    }
}

// A context whose one record has an awkward path, for the debug line.
struct OddPathContext final : HidContext {
    // The path holds a quote, a backslash, a newline, a control byte, a valid two-byte UTF-8
    // sequence and a lone high byte, so every escaping rule of the log line is exercised.
    Enumeration list{{std::string("/dev/hid\"raw\\7\n\x01\xc3\xa4\xff"), 0x1532, SPINEL_MINI, 0}};
    std::expected<void, BackendFailure> refresh() override { return {}; }
    const Enumeration& devices() const override { return list; }
    // Every open is refused with a permission-denied text, so the test sees one debug line, then
    // the failure and its classification.
    std::expected<std::unique_ptr<HidDevice>, BackendFailure> open_path(const std::string&) override {
        return std::unexpected(BackendFailure{"hidapi error: Failed to open a device with path 'x': Permission denied"});
    }
};

TEST(DiscoveryLog, DebugLineNamesTheDeviceWithAnEscapedPath) {
    OddPathContext ctx;
    // Debug for orvik_hid is needed for the transport line to be written, and colour is off so the
    // captured text holds no escape codes.
    orvik::log::install(orvik::log::Filter::parse("orvik_hid=debug"), orvik::log::ColourMode::Never);
    ::testing::internal::CaptureStderr();
    auto opened = open_device(ctx, ctx.list, 0x1532, SPINEL_MINI, 0);
    std::string out = ::testing::internal::GetCapturedStderr();
    // The empty filter is put back before any assertion can return early, so later tests do not
    // log.
    orvik::log::install(orvik::log::Filter{}, orvik::log::ColourMode::Never);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::PermissionDenied);
    // In the expected line the quote and backslash each gain a backslash, the newline and control
    // byte become \x escapes, the two-byte sequence passes through unchanged and the lone byte
    // becomes \xff.
    EXPECT_EQ(out,
              "[debug orvik_hid::transport] opening Norvel device 1532:008a interface 0 path "
              "\"/dev/hid\\\"raw\\\\7\\x0a\\x01\xc3\xa4\\xff\"\n");
}

}  // namespace
