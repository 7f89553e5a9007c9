/*
 * Runs each settings command against the simulated mouse and checks the exact request bytes sent,
 * the simulator's resulting state and the errors returned. Argument and capability checks are
 * expected to run before any exchange, so a refused call leaves sent() empty. Device failures
 * injected with arm must come back as their DeviceError unchanged.
 */
#include <functional>

#include <gtest/gtest.h>

#include "orvik/hid/commands.hpp"
#include "sim_fixture.hpp"

using namespace orvik::hid;
using namespace orvik::hid::testing;

namespace {

constexpr std::uint16_t GARNET_ULTIMATE = 0x0088;  // every capability, max 26000 DPI, one stage
constexpr std::uint16_t JASPER_ELITE = 0x005c;     // txn 0x3f, 16000 DPI, five stages, no battery
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;      // Matrix zone, effects {1}
constexpr std::uint16_t QUARTZ_2011 = 0x0013;      // nothing to set
constexpr std::uint16_t GARNET_V3 = 0x0099;        // effects {1, 2}

// SimMouse supplies connect, device and mouse for each test.
class Commands : public SimMouse {};

TEST_F(Commands, SetDpiSendsBothAxes) {
    connect(JASPER_ELITE);
    ASSERT_TRUE(set_dpi(*device, 800, 800));
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // The head holds the model's transaction id 0x3f first, then the size byte and the two command
    // bytes.
    EXPECT_EQ(head_of(s[0]), (RequestHead{0x3f, 0x07, 0x04, 0x05}));
    // 800 is 0x0320, written high byte first for x and then for y, after the leading 0x01.
    EXPECT_EQ(request_args(s[0], 8), (std::vector<std::uint8_t>{0x01, 0x03, 0x20, 0x03, 0x20, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(set_dpi(*device, 100, 16000));
    EXPECT_EQ(mouse->state().dpi_x, 100);
    EXPECT_EQ(mouse->state().dpi_y, 16000);
}

TEST_F(Commands, SetDpiStagesLaysOutFiveBlocks) {
    connect(JASPER_ELITE);
    const DpiStage stages[] = {{400, 400}, {800, 800}, {1600, 1600}};
    ASSERT_TRUE(set_dpi_stages(*device, 2, stages));
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(head_of(s[0]), (RequestHead{0x3f, 0x26, 0x04, 0x06}));
    // After 0x01, the active stage 2 and the count 3, each stage takes a 7-byte block. A block
    // holds its number from 0, x and y high byte first (400 is 0x0190, 1600 is 0x0640) and two
    // zero bytes.
    std::vector<std::uint8_t> expected = {0x01, 0x02, 0x03, 0, 0x01, 0x90, 0x01, 0x90, 0, 0, 1, 0x03, 0x20,
                                          0x03, 0x20, 0,    0, 2,    0x06, 0x40, 0x06, 0x40, 0, 0};
    // Size 0x26 is 38 = 3 + 5 * 7, so the two unused blocks are zeros; four bytes past them are
    // checked as zero too.
    expected.resize(38 + 4, 0x00);
    EXPECT_EQ(request_args(s[0], 42), expected);
    EXPECT_EQ(mouse->state().active_stage, 2);
    ASSERT_EQ(mouse->state().stages.size(), 3u);
    EXPECT_EQ(mouse->state().stages[2].x, 1600);
}

TEST_F(Commands, ValueEncodings) {
    connect(GARNET_ULTIMATE);
    ASSERT_TRUE(set_polling_rate(*device, 500));
    ASSERT_TRUE(set_idle_time(*device, 300));
    ASSERT_TRUE(set_low_battery_threshold(*device, 15));
    ASSERT_TRUE(set_brightness(*device, device->model().lighting->zones[0], 128));
    auto s = sent();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(head_of(s[0]), (RequestHead{0x1f, 0x01, 0x00, 0x05}));
    // 500 Hz is code 0x02. 125 and 1000 below give 0x08 and 0x01, the same codes read_polling_rate
    // maps back.
    EXPECT_EQ(request_args(s[0], 1), (std::vector<std::uint8_t>{0x02}));
    // On this model idle time uses transaction id 0xff while the other three use 0x1f; 300 is
    // 0x012c.
    EXPECT_EQ(head_of(s[1]), (RequestHead{0xff, 0x02, 0x07, 0x03}));
    EXPECT_EQ(request_args(s[1], 2), (std::vector<std::uint8_t>{0x01, 0x2c}));
    EXPECT_EQ(head_of(s[2]), (RequestHead{0x1f, 0x01, 0x07, 0x01}));
    // 15 percent goes out as code 0x26, as threshold_code computes.
    EXPECT_EQ(request_args(s[2], 1), (std::vector<std::uint8_t>{0x26}));
    EXPECT_EQ(head_of(s[3]), (RequestHead{0x1f, 0x03, 0x0f, 0x04}));
    // Brightness args are 0x01, the zone id 0x04 and the level.
    EXPECT_EQ(request_args(s[3], 3), (std::vector<std::uint8_t>{0x01, 0x04, 128}));
    EXPECT_EQ(mouse->state().polling_code, 0x02);
    EXPECT_EQ(mouse->state().idle_seconds, 300);
    EXPECT_EQ(mouse->state().brightness[0x04], 128);

    ASSERT_TRUE(set_polling_rate(*device, 125));
    EXPECT_EQ(mouse->state().polling_code, 0x08);
    ASSERT_TRUE(set_polling_rate(*device, 1000));
    EXPECT_EQ(mouse->state().polling_code, 0x01);
}

TEST(ThresholdCode, ScaledRoundedAndClamped) {
    // Every output stays within 0x0c..0x3f: 0 and 4 both give 0x0c, and 25 and 100 both give 0x3f.
    const std::pair<int, int> cases[] = {{0, 0x0c},  {4, 0x0c},  {5, 0x0d},  {10, 0x1a}, {15, 0x26},
                                         {20, 0x33}, {24, 0x3d}, {25, 0x3f}, {100, 0x3f}};
    for (auto [percent, code] : cases) EXPECT_EQ(threshold_code(static_cast<std::uint8_t>(percent)), code) << percent;
}

TEST_F(Commands, ThresholdEndsReadBack) {
    connect(GARNET_ULTIMATE);
    // 5 and 25 sit near the two ends of the clamped range, so each must survive threshold_code and
    // then raw_to_percent unchanged.
    for (std::uint8_t percent : {5, 25}) {
        ASSERT_TRUE(set_low_battery_threshold(*device, percent));
        EXPECT_EQ(read_battery(*device)->low_threshold, percent);
    }
}

// Every failing check: the first failing one decides the text, and nothing reaches the mouse.
TEST_F(Commands, ChecksRunInOrderAndSendNothing) {
    connect(JASPER_ELITE);  // 100..16000 DPI, five stages, no battery, no idle
    const std::vector<DpiStage> six(6, DpiStage{800, 800});
    const std::vector<DpiStage> two{{800, 800}, {800, 800}};
    const std::vector<DpiStage> bad_two{{800, 800}, {16001, 800}};
    const std::vector<DpiStage> none;
    struct Case {
        const char* what;
        std::function<Result<void>(const Device&)> run;
        DeviceError error;
    };
    // The pairs pin the order of checks. "no stages, active 0" fails on the count, so the count
    // comes before the active stage. "active 3 of 2 with a bad stage" fails on the active stage,
    // so that comes before stage DPI. A threshold of 101 gives not supported, so the capability
    // check comes before the range.
    const Case cases[] = {
        {"dpi above max", [](auto& d) { return set_dpi(d, 16001, 800); }, DeviceError::invalid_argument(DPI_OUT_OF_RANGE)},
        {"dpi below min", [](auto& d) { return set_dpi(d, 800, 99); }, DeviceError::invalid_argument(DPI_OUT_OF_RANGE)},
        {"no stages", [&](auto& d) { return set_dpi_stages(d, 1, none); },
         DeviceError::invalid_argument(STAGE_COUNT_OUT_OF_RANGE)},
        {"no stages, active 0", [&](auto& d) { return set_dpi_stages(d, 0, none); },
         DeviceError::invalid_argument(STAGE_COUNT_OUT_OF_RANGE)},
        {"six stages", [&](auto& d) { return set_dpi_stages(d, 1, six); },
         DeviceError::invalid_argument(STAGE_COUNT_OUT_OF_RANGE)},
        {"active 0", [&](auto& d) { return set_dpi_stages(d, 0, two); },
         DeviceError::invalid_argument(ACTIVE_STAGE_OUT_OF_RANGE)},
        {"active 3 of 2", [&](auto& d) { return set_dpi_stages(d, 3, two); },
         DeviceError::invalid_argument(ACTIVE_STAGE_OUT_OF_RANGE)},
        {"active 3 of 2 with a bad stage", [&](auto& d) { return set_dpi_stages(d, 3, bad_two); },
         DeviceError::invalid_argument(ACTIVE_STAGE_OUT_OF_RANGE)},
        {"stage dpi", [&](auto& d) { return set_dpi_stages(d, 2, bad_two); },
         DeviceError::invalid_argument(STAGE_DPI_OUT_OF_RANGE)},
        {"polling 250", [](auto& d) { return set_polling_rate(d, 250); },
         DeviceError::invalid_argument(POLLING_RATE_NOT_SUPPORTED)},
        {"idle without timer", [](auto& d) { return set_idle_time(d, 300); }, DeviceError::command_not_supported()},
        {"threshold without battery", [](auto& d) { return set_low_battery_threshold(d, 101); },
         DeviceError::command_not_supported()},
    };
    for (const auto& c : cases) {
        auto r = c.run(*device);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // None of the refused calls may send a request.
    EXPECT_TRUE(sent().empty());
}

TEST_F(Commands, RangeChecksOnAModelWithEverything) {
    connect(GARNET_ULTIMATE);  // one stage only
    const std::vector<DpiStage> two{{800, 800}, {800, 800}};
    const std::vector<DpiStage> one{{26000, 100}};
    // The one-stage model refuses two stages. The single stage at x 26000, y 100 sits on both
    // bounds and is accepted.
    EXPECT_EQ(set_dpi_stages(*device, 1, two).error(), DeviceError::invalid_argument(STAGE_COUNT_OUT_OF_RANGE));
    EXPECT_TRUE(set_dpi_stages(*device, 1, one));
    EXPECT_EQ(set_idle_time(*device, 59).error(), DeviceError::invalid_argument(IDLE_OUT_OF_RANGE));
    EXPECT_EQ(set_idle_time(*device, 901).error(), DeviceError::invalid_argument(IDLE_OUT_OF_RANGE));
    EXPECT_EQ(set_low_battery_threshold(*device, 101).error(), DeviceError::invalid_argument(THRESHOLD_OUT_OF_RANGE));
    EXPECT_EQ(set_dpi(*device, 26001, 26001).error(), DeviceError::invalid_argument(DPI_OUT_OF_RANGE));
    // Only the accepted set_dpi_stages call reached the mouse.
    EXPECT_EQ(sent().size(), 1u);
    // 60 and 900 are accepted while 59 and 901 fail, so the idle range includes both ends.
    EXPECT_TRUE(set_idle_time(*device, 60));
    EXPECT_TRUE(set_idle_time(*device, 900));
    EXPECT_EQ(mouse->state().idle_seconds, 900);
}

TEST_F(Commands, NothingIsSupportedWithoutCapabilities) {
    connect(QUARTZ_2011);
    const LedZone zone{"Logo", 0x04};
    // The initializer list runs all seven commands before the loop checks any of them.
    for (auto r : {set_dpi(*device, 800, 800), set_dpi_stages(*device, 1, std::vector<DpiStage>{{800, 800}}),
                   set_polling_rate(*device, 1000), set_idle_time(*device, 300),
                   set_low_battery_threshold(*device, 10), set_brightness(*device, zone, 1),
                   set_effect(*device, zone, effect::Spectrum{})}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DeviceError::command_not_supported());
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Commands, EffectBytes) {
    connect(GARNET_ULTIMATE);
    const LedZone logo = device->model().lighting->zones[0];
    const Rgb red{255, 0, 0}, green{0, 255, 0};
    struct Case {
        Effect effect;
        std::uint8_t size;
        std::vector<std::uint8_t> args;
    };
    // Size is 3 plus the kind's own bytes, and args start with 0x01, the zone id 0x04 and the kind
    // byte. Reactive sends speed 0 as 0x01 and 9 as 0x04, while 3 passes through.
    const Case cases[] = {
        {effect::Off{}, 0x06, {0x01, 0x04, 0x00}},
        {effect::Static{red}, 0x09, {0x01, 0x04, 0x01, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00}},
        {effect::Spectrum{}, 0x06, {0x01, 0x04, 0x03}},
        {effect::BreathRandom{}, 0x06, {0x01, 0x04, 0x02}},
        {effect::BreathSingle{green}, 0x09, {0x01, 0x04, 0x02, 0x01, 0x00, 0x01, 0x00, 0xff, 0x00}},
        {effect::BreathDual{red, green}, 0x0c,
         {0x01, 0x04, 0x02, 0x02, 0x00, 0x02, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00}},
        {effect::Reactive{0, red}, 0x09, {0x01, 0x04, 0x05, 0x00, 0x01, 0x01, 0xff, 0x00, 0x00}},
        {effect::Reactive{9, red}, 0x09, {0x01, 0x04, 0x05, 0x00, 0x04, 0x01, 0xff, 0x00, 0x00}},
        {effect::Reactive{3, red}, 0x09, {0x01, 0x04, 0x05, 0x00, 0x03, 0x01, 0xff, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // Clearing the log leaves sent() holding only this case's request.
        mouse->clear_log();
        ASSERT_TRUE(set_effect(*device, logo, c.effect));
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(head_of(s[0]), (RequestHead{0x1f, c.size, 0x0f, 0x02}));
        auto args = c.args;
        args.push_back(0x00);  // the byte after the kind's bytes stays zero
        EXPECT_EQ(request_args(s[0], args.size()), args);
        EXPECT_EQ(mouse->state().effect_code, effect_code(c.effect));
    }
}

TEST_F(Commands, EffectNotListedIsRefused) {
    connect(GARNET_V3);
    const LedZone logo = device->model().lighting->zones[0];
    // Effects missing from the model's list are refused as not supported before anything is sent,
    // while Spectrum is accepted.
    EXPECT_EQ(set_effect(*device, logo, effect::Off{}).error(), DeviceError::command_not_supported());
    EXPECT_EQ(set_effect(*device, logo, effect::Reactive{2, {1, 2, 3}}).error(), DeviceError::command_not_supported());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(set_effect(*device, logo, effect::Spectrum{}));
}

TEST_F(Commands, TopazTriadStaticTakesTwoRequests) {
    connect(TOPAZ_TRIAD);
    const LedZone matrix = device->model().lighting->zones[0];
    ASSERT_TRUE(set_effect(*device, matrix, effect::Static{{0x10, 0x20, 0x30}}));
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(head_of(s[0]), (RequestHead{0x1f, 0x06, 0x0f, 0x02}));
    EXPECT_EQ(request_args(s[0], 4), (std::vector<std::uint8_t>{0x00, 0x00, 0x08, 0x00}));
    // The second request carries 0x02 and then the colour three times.
    EXPECT_EQ(head_of(s[1]), (RequestHead{0x1f, 0x0e, 0x0f, 0x03}));
    EXPECT_EQ(request_args(s[1], 15), (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x02, 0x10, 0x20, 0x30, 0x10,
                                                                 0x20, 0x30, 0x10, 0x20, 0x30, 0x00}));
    EXPECT_EQ(mouse->state().static_colour, (orvik::sim::Colour{0x10, 0x20, 0x30}));

    ASSERT_TRUE(set_brightness(*device, matrix, 9));
    // Brightness on this zone goes out with brightness_txn_id 0x3f, not the lighting id 0x1f used
    // above.
    EXPECT_EQ(head_of(sent().back()).txn, 0x3f);

    mouse->clear_log();
    mouse->arm(orvik::sim::Fault::answer_status(0x03));
    auto failed = set_effect(*device, matrix, effect::Static{{1, 2, 3}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), DeviceError::command_failed());
    // A failure on the first request stops the pair, so only one request goes out.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Commands, ExchangeFailuresComeBackUnchanged) {
    connect(GARNET_ULTIMATE);
    mouse->arm(orvik::sim::Fault::answer_status(0x04));
    // Status 0x04 maps to command_timed_out, following transact's status table.
    EXPECT_EQ(set_dpi(*device, 800, 800).error(), DeviceError::command_timed_out());
    mouse->arm(orvik::sim::Fault::vanish_before_send());
    EXPECT_EQ(set_polling_rate(*device, 500).error(), DeviceError::disconnected());
    // Once the mouse has vanished it stays gone, so a second call also reports disconnected.
    EXPECT_EQ(set_polling_rate(*device, 500).error(), DeviceError::disconnected());
}

}  // namespace
