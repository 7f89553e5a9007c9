// The virtual mouse's answers to hand-built request reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvik/sim/virtual_mouse.hpp"
#include "request_builder.hpp"

namespace orvik::sim {
namespace {

using testing::args_of;
using testing::request;
using testing::xor_crc;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t JASPER_V2 = 0x0084;       // everything on 0x3f, lighting with all effects, no battery/idle
constexpr std::uint16_t GARNET_V3_PRO = 0x00aa;   // everything on 0x1f, battery and idle, effects 0,1,2
constexpr std::uint16_t TOPAZ_TRIAD = 0x0067;     // brightness on 0x3f, two-request static colour
constexpr std::uint16_t TOPAZ_X = 0x0096;         // serial on 0x08
constexpr std::uint16_t QUARTZ_2011 = 0x0013;     // firmware and serial only
constexpr std::uint16_t GARNET_V3 = 0x0099;       // effects 1,2 only

// Looks up a Norvel catalog entry; throwing keeps a missing model from turning into a null
// dereference inside a table-driven test.
const hid::DeviceModel& model(std::uint16_t product_id) {
    const auto* m = hid::find_model(hid::NORVEL_VENDOR_ID, product_id);
    if (m == nullptr) throw std::runtime_error("model missing from the catalog");
    return *m;
}

// A mouse with a state that differs from the defaults wherever a read could show it.
void prepare(VirtualMouse& mouse) {
    // Zone 0x04 and zone 0x00 both get values, so the GARNET_V3_PRO and TOPAZ_TRIAD brightness
    // reads each see a changed zone.
    auto& s = mouse.state();
    s.serial = "PM123";
    s.dpi_y = 1600;
    s.polling_code = 0x02;
    s.brightness[0x04] = 0x80;
    s.brightness[0x00] = 0x42;
    s.charging = true;
}

// Puts each violation text on its own line for failure output.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

// One read: the request to send, and the argument bytes expected at the front of the answer.
struct ReadCase {
    const char* name;
    std::uint16_t product_id;
    ReportBytes request;
    Bytes answer_args;
};

TEST(VirtualMouseReads, AnswerEchoesTheRequestAndLaysOutTheValues) {
    // Traced values: the serial is "PM123" in ASCII, zero-padded. For dpi, 0x01 is followed by
    // 0x0320 and 0x0640, which are dpi_x 800 and dpi_y 1600, high byte first. For stages, 0x01 is
    // followed by active stage 2 and count 3, then seven-byte records (index, x, y, two zeros) for
    // 400, 800 and 1600. Brightness for zone 0x10, which was never written, reads 0xff. Battery
    // 0xcc is 204, and idle 0x012c is 300 seconds.
    const std::vector<ReadCase> cases = {
        {"serial", GARNET_V3_PRO, request(0x1f, 0x00, 0x82, 0x16), {0x50, 0x4d, 0x31, 0x32, 0x33, 0x00, 0x00}},
        {"serial on 0x08", TOPAZ_X, request(0x08, 0x00, 0x82, 0x16), {0x50, 0x4d, 0x31, 0x32, 0x33, 0x00}},
        {"firmware", GARNET_V3_PRO, request(0x1f, 0x00, 0x81, 0x02), {0x01, 0x05, 0x00}},
        {"dpi", GARNET_V3_PRO, request(0x1f, 0x04, 0x85, 0x07, {0x01}), {0x01, 0x03, 0x20, 0x06, 0x40, 0x00, 0x00}},
        {"polling", GARNET_V3_PRO, request(0x1f, 0x00, 0x85, 0x01), {0x02, 0x00}},
        {"brightness", GARNET_V3_PRO, request(0x1f, 0x0f, 0x84, 0x03, {0x01, 0x04}), {0x01, 0x04, 0x80}},
        {"brightness, zone never written", GARNET_V3_PRO, request(0x1f, 0x0f, 0x84, 0x03, {0x01, 0x10}),
         {0x01, 0x10, 0xff}},
        {"brightness on 0x3f", TOPAZ_TRIAD, request(0x3f, 0x0f, 0x84, 0x03, {0x01, 0x00}), {0x01, 0x00, 0x42}},
        {"stages",
         GARNET_V3_PRO,
         request(0x1f, 0x04, 0x86, 0x26, {0x01}),
         {0x01, 0x02, 0x03, 0x00, 0x01, 0x90, 0x01, 0x90, 0x00, 0x00, 0x01, 0x03, 0x20, 0x03, 0x20, 0x00, 0x00, 0x02,
          0x06, 0x40, 0x06, 0x40, 0x00, 0x00, 0x00}},
        {"battery level", GARNET_V3_PRO, request(0x1f, 0x07, 0x80, 0x02), {0x00, 0xcc}},
        {"charging", GARNET_V3_PRO, request(0x1f, 0x07, 0x84, 0x02), {0x00, 0x01}},
        {"threshold", GARNET_V3_PRO, request(0x1f, 0x07, 0x81, 0x01), {0x26}},
        {"idle", GARNET_V3_PRO, request(0x1f, 0x07, 0x83, 0x02), {0x01, 0x2c}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMouse mouse(model(c.product_id));
        prepare(mouse);
        const ReportBytes answer = mouse.handle(c.request);
        // Each answer must have status OK at byte 0, header bytes 1 to 7 echoed from the request,
        // arguments from byte 8, the XOR CRC at 88, and zero at 89.
        EXPECT_EQ(answer[0], STATUS_OK);
        for (std::size_t i = 1; i <= 7; ++i) EXPECT_EQ(answer[i], c.request[i]) << "header byte " << i;
        EXPECT_EQ(args_of(answer, c.answer_args.size()), c.answer_args);
        // The CRC is recomputed over the answer, so an answer with changed arguments but a stale
        // CRC fails here.
        EXPECT_EQ(answer[88], xor_crc(answer));
        EXPECT_EQ(answer[89], 0x00);
        EXPECT_TRUE(mouse.protocol_violations().empty()) << joined(mouse.protocol_violations());
    }
}

// Twelve stages are stored but the answer has room for eleven: three leading bytes plus eleven
// seven-byte records fill exactly 80 argument bytes.
TEST(VirtualMouseReads, StageAnswerHoldsAtMostElevenRecords) {
    VirtualMouse mouse(model(GARNET_V3_PRO));
    // The model's default stages are dropped first so that exactly twelve records are stored.
    mouse.state().stages.clear();
    for (std::uint8_t i = 0; i < 12; ++i) mouse.state().stages.push_back({i, 1000, 2000});
    mouse.state().active_stage = 7;

    const ReportBytes answer = mouse.handle(request(0x1f, 0x04, 0x86, 0x26, {0x01}));

    // Argument 1 echoes active_stage 7, and argument 2 is the record count, capped at 11.
    EXPECT_EQ(answer[8 + 1], 7);
    EXPECT_EQ(answer[8 + 2], 11);
    // The eleventh record fills the last seven argument bytes.
    EXPECT_EQ(args_of(answer, 80).back(), 0x00);
    // Record 10 starts at argument 3 + 7 * 10 = 73: index 10, then 1000 as 0x03e8 and 2000 as
    // 0x07d0.
    EXPECT_EQ(Bytes(answer.begin() + 8 + 73, answer.begin() + 8 + 78), (Bytes{10, 0x03, 0xe8, 0x07, 0xd0}));
}

// One write scenario: requests sent in order to a fresh mouse, each expected to succeed, then a
// check on the resulting state.
struct WriteCase {
    const char* name;
    std::uint16_t product_id;
    std::vector<ReportBytes> requests;
    // Runs on the state left after every request has been handled.
    std::function<void(const MouseState&)> check;
};

TEST(VirtualMouseWrites, SettingsCommandsChangeTheState) {
    // Traced values: the dpi arguments 0x0640 and 0x0320 set x to 1600 and y to 800. The stage
    // write has active 2, count 2, and records {0, 1000, 1000} and {1, 2000, 3000} in the same
    // seven-byte form the read answer uses. Idle 0x0258 is 600 seconds. The effect cases keep the
    // argument bytes as sent and set effect_code.
    const std::vector<WriteCase> cases = {
        {"dpi", JASPER_V2, {request(0x3f, 0x04, 0x05, 0x07, {0x01, 0x06, 0x40, 0x03, 0x20, 0x00, 0x00})},
         [](const MouseState& s) {
             EXPECT_EQ(s.dpi_x, 1600);
             EXPECT_EQ(s.dpi_y, 800);
         }},
        {"stages",
         GARNET_V3_PRO,
         {request(0x1f, 0x04, 0x06, 0x26,
                  {0x01, 0x02, 0x02, 0x00, 0x03, 0xe8, 0x03, 0xe8, 0x00, 0x00, 0x01, 0x07, 0xd0, 0x0b, 0xb8, 0x00, 0x00})},
         [](const MouseState& s) {
             EXPECT_EQ(s.stages, (std::vector<StageRecord>{{0, 1000, 1000}, {1, 2000, 3000}}));
             EXPECT_EQ(s.active_stage, 2);
         }},
        {"polling", GARNET_V3_PRO, {request(0x1f, 0x00, 0x05, 0x01, {0x08})},
         [](const MouseState& s) { EXPECT_EQ(s.polling_code, 0x08); }},
        {"idle", GARNET_V3_PRO, {request(0x1f, 0x07, 0x03, 0x02, {0x02, 0x58})},
         [](const MouseState& s) { EXPECT_EQ(s.idle_seconds, 600); }},
        {"threshold", GARNET_V3_PRO, {request(0x1f, 0x07, 0x01, 0x01, {0x33})},
         [](const MouseState& s) { EXPECT_EQ(s.threshold_raw, 0x33); }},
        {"brightness", GARNET_V3_PRO, {request(0x1f, 0x0f, 0x04, 0x03, {0x01, 0x01, 0x40})},
         [](const MouseState& s) { EXPECT_EQ(s.brightness.at(0x01), 0x40); }},
        {"brightness on 0x3f", TOPAZ_TRIAD, {request(0x3f, 0x0f, 0x04, 0x03, {0x01, 0x00, 0x10})},
         [](const MouseState& s) { EXPECT_EQ(s.brightness.at(0x00), 0x10); }},
        {"reactive", JASPER_V2, {request(0x3f, 0x0f, 0x02, 0x09, {0x01, 0x04, 0x05, 0x00, 0x04, 0x01, 0xff, 0x00, 0x00})},
         [](const MouseState& s) {
             EXPECT_EQ(s.effect_code, 6);
             EXPECT_EQ(s.effect, (Bytes{0x01, 0x04, 0x05, 0x00, 0x04, 0x01, 0xff, 0x00, 0x00}));
         }},
        {"breath dual", JASPER_V2,
         {request(0x3f, 0x0f, 0x02, 0x0c, {0x01, 0x04, 0x02, 0x02, 0x00, 0x02, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff})},
         [](const MouseState& s) { EXPECT_EQ(s.effect_code, 5); }},
        {"off", GARNET_V3_PRO, {request(0x1f, 0x0f, 0x02, 0x06, {0x01, 0x01, 0x00})},
         [](const MouseState& s) { EXPECT_EQ(s.effect, (Bytes{0x01, 0x01, 0x00, 0x00, 0x00, 0x00})); }},
        {"two-request static colour",
         TOPAZ_TRIAD,
         {request(0x1f, 0x0f, 0x02, 0x06, {0x00, 0x00, 0x08}),
          request(0x1f, 0x0f, 0x03, 0x0e, {0, 0, 0, 0, 0x02, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30})},
         [](const MouseState& s) {
             // On TOPAZ_TRIAD the first request, on 0x1f, picks the effect and the second carries
             // the colour repeated three times; only after both does static_colour hold 0x10,
             // 0x20, 0x30.
             EXPECT_EQ(s.effect_code, 1);
             EXPECT_EQ(s.static_colour, (Colour{0x10, 0x20, 0x30}));
         }},
    };
    // Each case gets its own mouse, so one case's state cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMouse mouse(model(c.product_id));
        // Every request must be answered OK; otherwise check would test a half-applied state.
        for (const auto& r : c.requests) EXPECT_EQ(mouse.handle(r)[0], STATUS_OK);
        c.check(mouse.state());
        EXPECT_TRUE(mouse.protocol_violations().empty()) << joined(mouse.protocol_violations());
    }
}

// One refused request, and the status its answer must carry.
struct RejectCase {
    const char* name;
    std::uint16_t product_id;
    ReportBytes request;
    std::uint8_t status;
};

// Requests a correct host never sends: the answer's status says no, the state stays, and the
// mistake is on record.
TEST(VirtualMouseWrites, RefusesWhatACorrectHostNeverSends) {
    // Traced values: 0x4e21 is 20001, 0x0063 is 99, and 0x003b is 59 seconds. The stage cases
    // break the count (six), the active stage (0, or 2 with one stage) or the first block index (1
    // instead of 0). Bad values give STATUS_FAILED, while commands or features the model lacks
    // give STATUS_NOT_SUPPORTED.
    const std::vector<RejectCase> cases = {
        {"dpi above the model's maximum", JASPER_V2, request(0x3f, 0x04, 0x05, 0x07, {0x01, 0x4e, 0x21, 0x03, 0x20}),
         STATUS_FAILED},
        {"dpi below 100", JASPER_V2, request(0x3f, 0x04, 0x05, 0x07, {0x01, 0x03, 0x20, 0x00, 0x63}), STATUS_FAILED},
        {"dpi without the leading 01", JASPER_V2, request(0x3f, 0x04, 0x05, 0x07, {0x00, 0x03, 0x20, 0x03, 0x20}),
         STATUS_FAILED},
        {"six stages", GARNET_V3_PRO, request(0x1f, 0x04, 0x06, 0x26, {0x01, 0x01, 0x06, 0x00, 0x01, 0x90, 0x01, 0x90}),
         STATUS_FAILED},
        {"active stage 0", GARNET_V3_PRO, request(0x1f, 0x04, 0x06, 0x26, {0x01, 0x00, 0x01, 0x00, 0x01, 0x90, 0x01, 0x90}),
         STATUS_FAILED},
        {"active stage beyond the count", GARNET_V3_PRO,
         request(0x1f, 0x04, 0x06, 0x26, {0x01, 0x02, 0x01, 0x00, 0x01, 0x90, 0x01, 0x90}), STATUS_FAILED},
        {"stage blocks numbered from 1", GARNET_V3_PRO,
         request(0x1f, 0x04, 0x06, 0x26, {0x01, 0x01, 0x01, 0x01, 0x01, 0x90, 0x01, 0x90}), STATUS_FAILED},
        {"polling code 04", GARNET_V3_PRO, request(0x1f, 0x00, 0x05, 0x01, {0x04}), STATUS_FAILED},
        {"idle 59 s", GARNET_V3_PRO, request(0x1f, 0x07, 0x03, 0x02, {0x00, 0x3b}), STATUS_FAILED},
        {"threshold above 0x3f", GARNET_V3_PRO, request(0x1f, 0x07, 0x01, 0x01, {0x40}), STATUS_FAILED},
        {"reactive speed 0", JASPER_V2, request(0x3f, 0x0f, 0x02, 0x09, {0x01, 0x04, 0x05, 0x00, 0x00, 0x01, 0xff}),
         STATUS_FAILED},
        {"static with the wrong size", JASPER_V2, request(0x3f, 0x0f, 0x02, 0x08, {0x01, 0x04, 0x01, 0x00, 0x00, 0x01, 0xff}),
         STATUS_FAILED},
        {"unknown command", JASPER_V2, request(0x3f, 0x0f, 0x7f, 0x01), STATUS_NOT_SUPPORTED},
        {"battery on a model without", JASPER_V2, request(0x3f, 0x07, 0x80, 0x02), STATUS_NOT_SUPPORTED},
        {"idle on a model without", JASPER_V2, request(0x3f, 0x07, 0x83, 0x02), STATUS_NOT_SUPPORTED},
        {"dpi on a model without", QUARTZ_2011, request(0xff, 0x04, 0x85, 0x07, {0x01}), STATUS_NOT_SUPPORTED},
        {"effect the model lacks", GARNET_V3, request(0x1f, 0x0f, 0x02, 0x06, {0x01, 0x01, 0x00}), STATUS_NOT_SUPPORTED},
        {"unknown effect mode", JASPER_V2, request(0x3f, 0x0f, 0x02, 0x06, {0x01, 0x04, 0x09}), STATUS_NOT_SUPPORTED},
        {"two-request colour on another model", JASPER_V2,
         request(0x3f, 0x0f, 0x03, 0x0e, {0, 0, 0, 0, 0x02, 1, 2, 3, 1, 2, 3, 1, 2, 3}), STATUS_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMouse mouse(model(c.product_id));
        // The whole state is compared, so a refused write that changed any field, not only its
        // own, fails.
        const MouseState before = mouse.state();
        EXPECT_EQ(mouse.handle(c.request)[0], c.status);
        EXPECT_EQ(mouse.state(), before);
        // A refusal is also a host mistake, so it must leave at least one violation on record.
        EXPECT_FALSE(mouse.protocol_violations().empty());
    }
}

// spoil alters a good brightness read; keep_crc skips recomputing the CRC for the cases that must
// keep the CRC as built.
struct FrameCase {
    const char* name;
    std::uint16_t product_id;
    std::function<void(ReportBytes&)> spoil;  // applied to a good request; CRC recomputed unless it says otherwise
    bool keep_crc = false;
};

// A malformed frame is still answered, but each fault leaves exactly one record.
TEST(VirtualMouseFrames, EachFramingMistakeIsRecorded) {
    // For "argument beyond size", the size byte says 3, so a non-zero argument at index 3 lies
    // past it. "wrong size" sets 5 where the command takes 3. The last case sends a TOPAZ_TRIAD
    // brightness read on 0x1f instead of its 0x3f.
    const std::vector<FrameCase> cases = {
        {"wrong txn", JASPER_V2, [](ReportBytes& r) { r[1] = 0x1f; }},
        {"status set", JASPER_V2, [](ReportBytes& r) { r[0] = 0x01; }},
        {"seq set", JASPER_V2, [](ReportBytes& r) { r[3] = 0x01; }},
        {"protocol type set", JASPER_V2, [](ReportBytes& r) { r[4] = 0x01; }},
        {"wrong CRC", JASPER_V2, [](ReportBytes& r) { r[88] ^= 0x01; }, true},
        {"reserved byte set", JASPER_V2, [](ReportBytes& r) { r[89] = 0x01; }, true},
        {"argument beyond size", JASPER_V2, [](ReportBytes& r) { r[8 + 3] = 0x01; }},
        {"wrong size", JASPER_V2, [](ReportBytes& r) { r[5] = 0x05; }},
        {"brightness on the lighting id of 0x0067", TOPAZ_TRIAD, [](ReportBytes& r) { r[1] = 0x1f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMouse mouse(model(c.product_id));
        // The base request is a valid brightness read for the model on 0x3f, using zone 0x00 on
        // TOPAZ_TRIAD and 0x04 otherwise, so any violation comes from the spoiling alone.
        ReportBytes r = c.product_id == TOPAZ_TRIAD ? request(0x3f, 0x0f, 0x84, 0x03, {0x01, 0x00})
                                                    : request(0x3f, 0x0f, 0x84, 0x03, {0x01, 0x04});
        c.spoil(r);
        // Recomputing after spoiling keeps a CRC mismatch from becoming a second record; the two
        // keep_crc cases expect their own fault to be the only record.
        if (!c.keep_crc) r[88] = xor_crc(r);
        const ReportBytes answer = mouse.handle(r);
        // A malformed frame still gets an OK status; the fault shows only in protocol_violations.
        EXPECT_EQ(answer[0], STATUS_OK);
        EXPECT_EQ(mouse.protocol_violations().size(), 1U) << joined(mouse.protocol_violations());
    }
}

// On TOPAZ_TRIAD brightness uses 0x3f but effects go on 0x1f, so an effect sent on 0x3f is
// recorded with "txn 0x3f" in its text.
TEST(VirtualMouseFrames, EffectsOfTheTriadUseTheLightingIdNotTheBrightnessOne) {
    VirtualMouse mouse(model(TOPAZ_TRIAD));
    mouse.handle(request(0x3f, 0x0f, 0x02, 0x06, {0x00, 0x00, 0x08}));
    ASSERT_EQ(mouse.protocol_violations().size(), 1U);
    EXPECT_NE(mouse.protocol_violations()[0].find("txn 0x3f"), std::string::npos) << mouse.protocol_violations()[0];

    // The one-request static form is the host's mistake on this model.
    mouse.clear_protocol_violations();
    mouse.handle(request(0x1f, 0x0f, 0x02, 0x09, {0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00}));
    EXPECT_EQ(mouse.protocol_violations().size(), 1U);
}

// Defaults come from the model. GARNET_V3_PRO gets three stages with active_stage 2, which is the
// 800 DPI record when counted from 1, as the write checks require. It also gets brightness 255 on
// zones 0x04 and 0x01.
TEST(VirtualMouseState, DefaultsFollowTheModel) {
    const VirtualMouse five(model(GARNET_V3_PRO));
    EXPECT_EQ(five.state().stages, (std::vector<StageRecord>{{0, 400, 400}, {1, 800, 800}, {2, 1600, 1600}}));
    EXPECT_EQ(five.state().active_stage, 2);
    EXPECT_EQ(five.state().brightness, (std::map<std::uint8_t, std::uint8_t>{{0x04, 255}, {0x01, 255}}));

    const VirtualMouse one(model(TOPAZ_TRIAD));  // stores a single stage
    EXPECT_EQ(one.state().stages, (std::vector<StageRecord>{{0, 800, 800}}));
    EXPECT_EQ(one.state().active_stage, 1);

    // A model without DPI keeps no stages and has active_stage 0, a value the write path refuses.
    const VirtualMouse none(model(QUARTZ_2011));
    EXPECT_TRUE(none.state().stages.empty());
    EXPECT_EQ(none.state().active_stage, 0);
}

}  // namespace
}  // namespace orvik::sim
