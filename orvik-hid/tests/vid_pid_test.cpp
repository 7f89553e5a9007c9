/*
 * Checks parse_vid_pid on accepted and rejected text, including the error kind and message, the
 * VID:PID printed form, and model file names, which read back only in the exact form they are
 * written in.
 */
#include <gtest/gtest.h>

#include "orvik/hid/vid_pid.hpp"

using namespace orvik::hid;

namespace {

// Hex digits in either case, an optional 0x or 0X and a single plus on each half, ASCII or Unicode
// white space around the halves and the colon, and any number of leading zeros while the value
// fits 16 bits.
TEST(ParseVidPid, Accepted) {
    struct Case {
        const char* text;
        VidPid id;
    };
    const Case cases[] = {
        {"1532:00a3", {0x1532, 0x00a3}},
        {"1532:00A3", {0x1532, 0x00a3}},
        {"0x1532:0x00a3", {0x1532, 0x00a3}},
        {"0X1532:00a3", {0x1532, 0x00a3}},
        {" \t1532 : 00a3\t ", {0x1532, 0x00a3}},
        {"\xc2\xa0" "1532\xe3\x80\x80:\xe3\x80\x80" "00a3\xc2\xa0", {0x1532, 0x00a3}},  // U+00A0, U+3000
        {"\xe2\x80\xa8" "1532:00a3\xe2\x81\x9f", {0x1532, 0x00a3}},                      // U+2028, U+205F
        {"1532:a3", {0x1532, 0x00a3}},
        {"01532:000a3", {0x1532, 0x00a3}},
        {"000000001532:0", {0x1532, 0}},
        {"+1532:+00a3", {0x1532, 0x00a3}},
        {"ffff:FFFF", {0xffff, 0xffff}},
        {"0x0ffff:1", {0xffff, 1}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_vid_pid(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.id) << c.text;
    }
}

// Text without a colon gives EXPECTED_VID_PID; once there is a colon, any bad half gives
// EXPECTED_HEX_VID_PID.
TEST(ParseVidPid, Rejected) {
    struct Case {
        const char* text;
        std::string_view message;
    };
    const Case cases[] = {
        {"153200a3", EXPECTED_VID_PID},
        {"", EXPECTED_VID_PID},
        {"1532", EXPECTED_VID_PID},
        {":", EXPECTED_HEX_VID_PID},
        {"1532:", EXPECTED_HEX_VID_PID},
        {"1532:00a3:1", EXPECTED_HEX_VID_PID},
        {"-1532:00a3", EXPECTED_HEX_VID_PID},
        {"+:00a3", EXPECTED_HEX_VID_PID},
        {"1532:-", EXPECTED_HEX_VID_PID},
        {"++1532:00a3", EXPECTED_HEX_VID_PID},
        {"10000:0001", EXPECTED_HEX_VID_PID},
        {"1532:fffff", EXPECTED_HEX_VID_PID},
        {"0x:00a3", EXPECTED_HEX_VID_PID},
        {"0x0x1532:00a3", EXPECTED_HEX_VID_PID},
        {"1532:0xx1", EXPECTED_HEX_VID_PID},
        {"15 32:00a3", EXPECTED_HEX_VID_PID},
        {"1532:00g3", EXPECTED_HEX_VID_PID},
        {"\xc2" "1532:00a3", EXPECTED_HEX_VID_PID},  // a broken UTF-8 byte is not white space
    };
    for (const auto& c : cases) {
        auto parsed = parse_vid_pid(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().kind(), ErrorKind::InvalidArgument) << c.text;
        EXPECT_EQ(parsed.error().invalid_text(), c.message) << c.text;
    }
    // The full message puts "invalid argument: " before the invalid text.
    EXPECT_EQ(parse_vid_pid("1532").error().message(), "invalid argument: expected VID:PID");
}

TEST(VidPidText, PrintedForm) {
    // Always four lowercase hex digits per half, zero-padded.
    EXPECT_EQ(to_string(VidPid{0x1532, 0x0067}), "1532:0067");
    EXPECT_EQ(to_string(VidPid{0x1532, 0x00a3}), "1532:00a3");
    EXPECT_EQ(to_string(VidPid{0, 0}), "0000:0000");
}

// A model's file name reads back only in the one form it is written in: "1532-00A8.json" is not
// the file of 1532:00a8, so a list must not offer it as that model's.
TEST(ModelFileName, RoundTripsAndRefusesOtherForms) {
    for (const VidPid id : {VidPid{0x1532, 0x0088}, VidPid{0, 0}, VidPid{0xffff, 0x00a8}}) {
        EXPECT_EQ(parse_model_file_name(model_file_name(id)), id) << model_file_name(id);
    }
    // Halves joined by a dash, in four lowercase digits each; any other spelling parses to
    // nothing.
    EXPECT_EQ(model_file_name(VidPid{0x1532, 0x00a8}), "1532-00a8");
    for (const char* other : {"1532-00A8", "1532:00a8", "1532-0a8", "1532-00a80", "1532-00g8", "+532-00a8", " 532-00a8",
                              "153200a8", "", "1532-"}) {
        EXPECT_EQ(parse_model_file_name(other), std::nullopt) << other;
    }
}

}  // namespace
