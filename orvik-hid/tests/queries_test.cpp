/*
 * Exercises the read_* queries from two sides. The Scripted fixture queues raw answers through
 * ScriptedHid, so the decoders meet bytes the simulated mouse would not send: serials without a
 * zero or with invalid bytes, unknown polling codes, and more DPI stage records than fit. The
 * Queries fixture drives the simulated mouse to check several things. For each model, a read works
 * when the catalog entry has that capability and fails when it lacks it. Request heads and
 * arguments match what is expected, and missing capabilities send nothing. Status faults and
 * vanished devices come back as error kinds.
 */
#include <gtest/gtest.h>

#include "orvik/hid/queries.hpp"
#include "scripted_hid.hpp"
#include "sim_fixture.hpp"

using namespace orvik::hid;
using namespace orvik::hid::testing;

namespace {

constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // every capability
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;
constexpr std::uint16_t QUARTZ_2011 = 0x0013;  // firmware and serial only

// A device answering from a script, for answer bytes the virtual mouse would never produce.
struct Scripted : ::testing::Test {
    // Points into the ScriptedHid that the Device owns, so it stays valid only while device is
    // alive.
    ScriptedHid* hid = nullptr;
    std::optional<Device> device;

    void SetUp() override {
        auto owned = std::make_unique<ScriptedHid>();
        hid = owned.get();
        device.emplace(*find_model(0x1532, GARNET_ULTIMATE), OpenedHid{std::move(owned), std::chrono::nanoseconds(0)});
    }

    // The next answer: the request the library will send, echoed with status 0x02 and these args.
    void answer(std::uint8_t command_class, std::uint8_t command_id, std::vector<std::uint8_t> args) {
        // The args are copied to the front of the report's args. answer must be called before the
        // read that is meant to consume it.
        Report r;
        r.status = 0x02;
        r.command_class = command_class;
        r.command_id = command_id;
        std::copy(args.begin(), args.end(), r.args.begin());
        hid->answer_with(r);
    }
};

TEST_F(Scripted, SerialEndsAtTheFirstZeroAndKeepsBrokenBytesVisible) {
    struct Case {
        std::vector<std::uint8_t> args;
        std::string serial;
    };
    // 23 bytes with no zero: the serial takes at most 22, so the B is cut off.
    std::vector<std::uint8_t> full(22, 'A');
    full.push_back('B');  // beyond the 22 bytes: not part of the serial
    // Reading stops at the first zero, and 23 bytes without a zero are cut to 22. An invalid byte
    // becomes the three-byte replacement character, and a valid two-byte sequence is kept as it
    // is.
    const Case cases[] = {
        {{0x50, 0x4d, 0x31, 0x32, 0x33, 0x00, 0x41}, "PM123"},
        {{0x00, 0x41}, ""},
        {full, std::string(22, 'A')},
        {{0x41, 0xff, 0x42}, "A\xef\xbf\xbd" "B"},
        {{0xe2, 0x82, 0x41}, "\xef\xbf\xbd" "A"},  // a cut sequence is one replacement
        {{0xc3, 0xa4}, "\xc3\xa4"},
    };
    for (const auto& c : cases) {
        answer(0x00, 0x82, c.args);
        auto serial = read_serial(*device);
        ASSERT_TRUE(serial);
        EXPECT_EQ(*serial, c.serial);
    }
}

TEST_F(Scripted, DpiAndPollingDecode) {
    // Byte 0 is 0x01, followed by X and Y as big-endian 16-bit values: 0x0320 is 800 and 0x0640 is
    // 1600.
    answer(0x04, 0x85, {0x01, 0x03, 0x20, 0x06, 0x40});
    auto dpi = read_dpi(*device);
    ASSERT_TRUE(dpi);
    EXPECT_EQ(dpi->x, 800);
    EXPECT_EQ(dpi->y, 1600);

    // Codes 0x01, 0x02 and 0x08 give 1000, 500 and 125. Any other code is still a successful read,
    // of an empty rate.
    const std::pair<std::uint8_t, std::optional<std::uint16_t>> codes[] = {
        {0x01, 1000}, {0x02, 500}, {0x08, 125}, {0x04, std::nullopt}, {0x00, std::nullopt}};
    for (auto [code, rate] : codes) {
        answer(0x00, 0x85, {code});
        auto read = read_polling_rate(*device);
        ASSERT_TRUE(read) << int(code);
        EXPECT_EQ(*read, rate) << int(code);
    }
}

TEST_F(Scripted, StageRecords) {
    // After 0x01 come the active stage (2) and the record count (3), then 7-byte records: stage
    // number, X and Y big-endian, and two unused bytes. For example 0x0190 is 400.
    answer(0x04, 0x86, {0x01, 2, 3, 1, 0x01, 0x90, 0x01, 0x90, 0, 0, 2, 0x03, 0x20, 0x03, 0x20, 0, 0, 3, 0x06, 0x40,
                        0x06, 0x40, 0, 0});
    auto stages = read_dpi_stages(*device);
    ASSERT_TRUE(stages);
    EXPECT_EQ(stages->active_stage, 2);
    EXPECT_EQ(stages->stages, (std::vector<DpiStage>{{400, 400}, {800, 800}, {1600, 1600}}));

    // A count of zero yields no stages and active stage 0.
    answer(0x04, 0x86, {0x01, 0, 0});
    stages = read_dpi_stages(*device);
    ASSERT_TRUE(stages);
    EXPECT_TRUE(stages->stages.empty());
    EXPECT_EQ(stages->active_stage, 0);

    // Counts of 12 and 255 claim more records than the 80 argument bytes hold. Eleven records fill
    // 3 + 7 × 11 = 80 bytes, so exactly 11 come back.
    for (std::uint8_t count : {12, 255}) {
        std::vector<std::uint8_t> args(80);
        args[0] = 0x01;
        args[1] = 9;
        args[2] = count;
        for (std::size_t i = 0; i < 11; ++i) {  // X = Y = 100 × (i + 1), the last record ends at byte 79
            const std::uint16_t v = static_cast<std::uint16_t>(100 * (i + 1));
            args[3 + 7 * i + 1] = args[3 + 7 * i + 3] = static_cast<std::uint8_t>(v >> 8);
            args[3 + 7 * i + 2] = args[3 + 7 * i + 4] = static_cast<std::uint8_t>(v & 0xff);
        }
        args[79] = 0x77;  // ignored trailing byte of the last record
        answer(0x04, 0x86, args);
        stages = read_dpi_stages(*device);
        ASSERT_TRUE(stages);
        ASSERT_EQ(stages->stages.size(), 11u);
        EXPECT_EQ(stages->stages[10], (DpiStage{1100, 1100}));
    }
}

// The percent is raw × 100 / 255 rounded to nearest. 127 gives 49.8 and 128 gives 50.2, both 50,
// and 12 gives 4.7, which becomes 5.
TEST(BatteryScale, RawToPercentRoundsToNearest) {
    const std::pair<int, int> cases[] = {{0, 0}, {12, 5}, {63, 25}, {127, 50}, {128, 50}, {254, 100}, {255, 100}};
    for (auto [raw, percent] : cases) EXPECT_EQ(raw_to_percent(static_cast<std::uint8_t>(raw)), percent) << raw;
}

class Queries : public SimMouse {};

TEST_F(Queries, EveryModelAnswersWhatItHolds) {
    // The library's reading and the virtual mouse's independent answers must agree for every model.
    for (const DeviceModel& model : device_catalog()) {
        SCOPED_TRACE(model.name);
        // A new bus for each model, so the previous model's mouse is not on it.
        bus = orvik::sim::SimulatedBus::create();
        connect(model.product_id);
        auto& st = mouse->state();
        // The serial is derived from the model name, so each model answers with a different one.
        st.serial = "SN-" + std::string(model.name.substr(7, 8));
        st.firmware_major = 2;
        st.firmware_minor = 11;
        EXPECT_EQ(read_serial(*device).value(), st.serial);
        EXPECT_EQ(read_firmware(*device)->minor, 11);
        EXPECT_EQ(read_dpi(*device).has_value(), model.dpi.has_value());
        EXPECT_EQ(read_polling_rate(*device).has_value(), model.polling.has_value());
        EXPECT_EQ(read_idle_time(*device).has_value(), model.idle.has_value());
        EXPECT_EQ(read_battery(*device).has_value(), model.battery_txn_id.has_value());
        EXPECT_EQ(read_dpi_stages(*device).has_value(), model.dpi.has_value());
        if (model.lighting) {
            EXPECT_EQ(read_brightness(*device, model.lighting->zones[0]).value(), 255);
        }
        EXPECT_TRUE(mouse->protocol_violations().empty())
            << ::testing::PrintToString(mouse->protocol_violations());
        mouse->clear_protocol_violations();
    }
}

// QUARTZ_2011 has none of these capabilities. Each read must fail with command_not_supported
// before anything is sent, as the empty sent() shows.
TEST_F(Queries, MissingCapabilitySendsNothing) {
    connect(QUARTZ_2011);
    EXPECT_EQ(read_dpi_stages(*device).error(), DeviceError::command_not_supported());
    EXPECT_EQ(read_dpi(*device).error(), DeviceError::command_not_supported());
    EXPECT_EQ(read_battery(*device).error(), DeviceError::command_not_supported());
    EXPECT_EQ(read_idle_time(*device).error(), DeviceError::command_not_supported());
    EXPECT_EQ(read_polling_rate(*device).error(), DeviceError::command_not_supported());
    EXPECT_EQ(read_brightness(*device, LedZone{"Logo", 0x04}).error(), DeviceError::command_not_supported());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Queries, RequestBytes) {
    connect(GARNET_ULTIMATE);
    ASSERT_TRUE(read_dpi(*device));
    ASSERT_TRUE(read_brightness(*device, device->model().lighting->zones[1]));
    ASSERT_TRUE(read_dpi_stages(*device));
    ASSERT_TRUE(read_idle_time(*device));
    auto s = sent();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(head_of(s[0]), (RequestHead{0x1f, 0x07, 0x04, 0x85}));
    // request_args(s, n) takes the first n argument bytes of a sent request.
    EXPECT_EQ(request_args(s[0], 2), (std::vector<std::uint8_t>{0x01, 0x00}));
    EXPECT_EQ(head_of(s[1]), (RequestHead{0x1f, 0x03, 0x0f, 0x84}));
    EXPECT_EQ(request_args(s[1], 3), (std::vector<std::uint8_t>{0x01, 0x01, 0x00}));  // Scroll
    EXPECT_EQ(head_of(s[2]), (RequestHead{0x1f, 0x26, 0x04, 0x86}));
    EXPECT_EQ(head_of(s[3]), (RequestHead{0xff, 0x02, 0x07, 0x83}));  // the idle id differs on this model
}

TEST_F(Queries, TopazTriadBrightnessCarriesItsOwnId) {
    connect(TOPAZ_TRIAD);
    // The state's 77 comes back through zone 0, while the request's transaction id is this model's
    // 0x3f rather than the 0x1f seen in the other heads.
    mouse->state().brightness[0x00] = 77;
    EXPECT_EQ(read_brightness(*device, device->model().lighting->zones[0]).value(), 77);
    EXPECT_EQ(head_of(sent().at(0)).txn, 0x3f);
}

// A battery read sends three requests. Raw 0xff gives 100, and threshold 0x26 (38) gives 38 × 100
// / 255 = 14.9, rounded to 15.
TEST_F(Queries, BatteryReadsThreeValuesAndStopsAtTheFirstFailure) {
    connect(GARNET_ULTIMATE);
    mouse->state().battery_raw = 0xff;
    mouse->state().charging = true;
    mouse->state().threshold_raw = 0x26;
    auto battery = read_battery(*device);
    ASSERT_TRUE(battery);
    EXPECT_EQ(*battery, (BatteryStatus{true, 100, 15}));
    auto s = sent();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(head_of(s[0]), (RequestHead{0x1f, 0x02, 0x07, 0x80}));
    EXPECT_EQ(head_of(s[1]), (RequestHead{0x1f, 0x02, 0x07, 0x84}));
    EXPECT_EQ(head_of(s[2]), (RequestHead{0x1f, 0x01, 0x07, 0x81}));

    mouse->state().charging = false;
    EXPECT_FALSE(read_battery(*device)->charging);

    mouse->clear_log();
    // With the second answer carrying status 0x04 the read stops there: the error is
    // CommandTimedOut and the third request is never sent.
    mouse->arm(orvik::sim::Fault::answer_status(0x04), 2);
    auto failed = read_battery(*device);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::CommandTimedOut);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Queries, NinetyByteAnswersAndFaultsReachTheCaller) {
    connect(GARNET_ULTIMATE);
    // Answers without the leading report id byte must still be decoded.
    mouse->set_answers_include_report_id(false);
    mouse->state().dpi_x = 1234;
    EXPECT_EQ(read_dpi(*device)->x, 1234);
    // Once the device vanishes, this read and the next both report Disconnected.
    mouse->arm(orvik::sim::Fault::vanish_before_read());
    EXPECT_EQ(read_firmware(*device).error().kind(), ErrorKind::Disconnected);
    EXPECT_EQ(read_serial(*device).error().kind(), ErrorKind::Disconnected);
}

}  // namespace
