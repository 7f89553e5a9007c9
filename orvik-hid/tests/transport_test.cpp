/*
 * Checks the wire form of encode_report and the rules transact applies to an exchange, using the
 * scripted device in place of hardware. The device records each sent buffer and its time, and pops
 * one scripted answer per read. The Transact tests therefore queue answers before calling transact
 * and then check the decoded report, the error, or what was and was not read. Two tests also touch
 * process-wide state: the log filter and a real-time timer with its SIGALRM handler.
 */
#include <csignal>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "orvik/hid/log.hpp"
#include "orvik/hid/transport.hpp"
#include "scripted_hid.hpp"

using namespace orvik::hid;
using orvik::hid::testing::echo;
using orvik::hid::testing::ScriptedHid;
using namespace std::chrono_literals;

namespace {

// Five argument bytes against a size of 7, so the last two counted arguments are zero.
Report dpi_request() {
    Report r = make_request(0x3f, 0x04, 0x05, 0x07);
    const std::uint8_t args[] = {0x01, 0x03, 0x20, 0x03, 0x20};
    std::copy(std::begin(args), std::end(args), r.args.begin());
    return r;
}

TEST(EncodeReport, LaysOutTheRequestWithItsChecksum) {
    const ReportBuffer b = encode_report(dpi_request());
    const std::uint8_t head[] = {0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x07, 0x04, 0x05, 0x01, 0x03, 0x20, 0x03, 0x20};
    ASSERT_EQ(b.size(), 91u);
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), b.begin()));
    for (std::size_t i = 14; i < 89; ++i) EXPECT_EQ(b[i], 0x00) << "byte " << i;
    // The checksum is the XOR of seq, protocol type, size, class, command and arguments:
    // 07^04^05^01^03^20^03^20 = 0x07.
    EXPECT_EQ(b[89], 0x07);
    EXPECT_EQ(b[90], 0x00);
}

// Status and txn leave the checksum unchanged; every other field moves it by its own bytes,
// including argument bytes past size.
TEST(EncodeReport, ChecksumCoversSeqAndEveryArgumentButNotStatusOrTxn) {
    Report r = dpi_request();
    const std::uint8_t crc = encode_report(r)[89];
    r.status = 0x02;
    r.txn = 0xff;
    EXPECT_EQ(encode_report(r)[89], crc);
    r.args[79] = 0x10;  // beyond size still counts
    EXPECT_EQ(encode_report(r)[89], crc ^ 0x10);
    r.seq = 0x0102;
    r.protocol_type = 0x40;
    EXPECT_EQ(encode_report(r)[89], crc ^ 0x10 ^ 0x01 ^ 0x02 ^ 0x40);
    EXPECT_EQ(encode_report(r)[3], 0x01);  // seq high byte first
    EXPECT_EQ(encode_report(r)[4], 0x02);
}

class Transact : public ::testing::Test {
protected:
    ScriptedHid hid;
    // A zero response delay, so these tests do not sleep.
    Transport transport() { return Transport{hid, 0ns}; }
};

// A 90-byte answer is the same layout without the leading report id, and decodes to the same
// report as the 91-byte one.
TEST_F(Transact, AnswersOf90And91BytesDecodeAlike) {
    Report answer = echo(dpi_request(), 0x02);
    answer.args[10] = 0xaa;
    answer.seq = 0;
    hid.answer_with(answer, true);
    hid.answer_with(answer, false);
    auto a = transact(transport(), dpi_request());
    auto b = transact(transport(), dpi_request());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, answer);
    EXPECT_EQ(*b, answer);
    ASSERT_EQ(hid.sent.size(), 2u);
    EXPECT_EQ(hid.sent[0], encode_report(dpi_request()));
}

TEST_F(Transact, OtherAnswerLengthsAreShortReads) {
    // Only 90 or 91 bytes count as an answer; any other length fails and reports 90 as the
    // expected count, even for an empty read.
    for (std::size_t length : {89u, 0u, 1u, 45u}) {
        hid.answers.push_back({std::vector<std::uint8_t>(length, 0x00), std::nullopt});
        auto r = transact(transport(), dpi_request());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DeviceError::short_read(length, 90));
    }
    EXPECT_EQ(DeviceError::short_read(89, 90).message(), "short HID read: got 89 bytes, expected 90");
}

// Each case alters one echoed field; the last one flips only the high byte of seq.
TEST_F(Transact, AnswerMustEchoClassCommandAndSeqBeforeStatusCounts) {
    struct Case {
        void (*alter)(Report&);
    };
    const Case cases[] = {
        {[](Report& r) { r.command_class = 0x05; }},
        {[](Report& r) { r.command_id = 0x85; }},
        {[](Report& r) { r.seq = 0x0001; }},
        {[](Report& r) {
             r.seq = 0x0100;
             r.status = 0x03;  // the mismatch wins over the failure status
         }},
    };
    for (const auto& c : cases) {
        Report answer = echo(dpi_request(), 0x02);
        c.alter(answer);
        hid.answer_with(answer);
        auto r = transact(transport(), dpi_request());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::ResponseMismatch);
    }
}

// Statuses 0x00 to 0x02 succeed; 0x03 to 0x05 map to their own errors; any other byte is reported
// as it is.
TEST_F(Transact, StatusByteDecides) {
    struct Case {
        std::uint8_t status;
        std::optional<DeviceError> error;
    };
    const Case cases[] = {
        {0x00, std::nullopt},
        {0x01, std::nullopt},
        {0x02, std::nullopt},
        {0x03, DeviceError::command_failed()},
        {0x04, DeviceError::command_timed_out()},
        {0x05, DeviceError::command_not_supported()},
        {0x06, DeviceError::unknown_status(0x06)},
        {0xff, DeviceError::unknown_status(0xff)},
    };
    for (const auto& c : cases) {
        hid.answer_with(echo(dpi_request(), c.status));
        auto r = transact(transport(), dpi_request());
        EXPECT_EQ(r.has_value(), !c.error) << int(c.status);
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error) << int(c.status);
        }
    }
    EXPECT_EQ(DeviceError::unknown_status(0x06).message(), "device returned unknown status byte 0x06");
}

// The answer's checksum, txn and protocol type are not checked, and the txn comes back as the
// device sent it.
TEST_F(Transact, WrongChecksumOtherTxnAndProtocolTypeAreAccepted) {
    Report answer = echo(dpi_request(), 0x02);
    answer.txn = 0x1f;
    answer.protocol_type = 0x07;
    ReportBuffer b = encode_report(answer);
    b[89] ^= 0x5a;
    hid.answers.push_back({std::vector<std::uint8_t>(b.begin(), b.end()), std::nullopt});
    auto r = transact(transport(), dpi_request());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->txn, 0x1f);
}

// A send failure naming a missing device is classed as a disconnect, and the read is never tried.
TEST_F(Transact, BackendFailuresAreClassifiedAndAFailedSendReadsNothing) {
    hid.send_failure = BackendFailure{"hidapi error: ioctl (SFEATURE): No such device"};
    auto r = transact(transport(), dpi_request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Disconnected);
    EXPECT_EQ(hid.reads, 0);

    hid.send_failure.reset();
    hid.answers.push_back({{}, BackendFailure{"hidapi error: ioctl (GFEATURE): Broken pipe"}});
    r = transact(transport(), dpi_request());
    ASSERT_FALSE(r);
    // A read failure keeps the backend's text behind a fixed prefix.
    EXPECT_EQ(r.error().message(), "HID I/O error: hidapi error: ioctl (GFEATURE): Broken pipe");
}

TEST_F(Transact, ShortWriteIsABackendFailureAndNothingIsRead) {
    hid.short_write = 50;
    auto r = transact(transport(), dpi_request());
    ASSERT_FALSE(r);
    // Sending 50 of the 91 encoded bytes is a failure, and nothing is read after it.
    EXPECT_EQ(r.error().message(), "HID I/O error: Failed to send all data: only sent 50 out of 91 bytes");
    EXPECT_EQ(hid.reads, 0);
}

TEST_F(Transact, WaitsTheResponseDelayBetweenWriteAndRead) {
    hid.answer_with(echo(dpi_request(), 0x02));
    ASSERT_TRUE(transact(Transport{hid, 800us}, dpi_request()));
    // Both times are stamped by the scripted device, so this measures the gap inside transact.
    EXPECT_GE(hid.read_at - hid.sent_at, 800us);
}

TEST_F(Transact, TraceLinesShowBothDirections) {
    // The filter is process-wide, so the test installs an empty filter again once the output is
    // captured.
    orvik::log::install(orvik::log::Filter::parse("orvik_hid=trace"), orvik::log::ColourMode::Never);
    Report answer = echo(dpi_request(), 0x02);
    answer.size = 0xff;  // more than the argument area holds: the line shows the 80 bytes
    hid.answer_with(answer);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(transact(transport(), dpi_request()));
    std::string out = ::testing::internal::GetCapturedStderr();
    orvik::log::install(orvik::log::Filter{}, orvik::log::ColourMode::Never);
    // The TX line shows as many arguments as size says: seven here.
    EXPECT_NE(out.find("[trace orvik_hid::transport] TX class=04 cmd=05 txn=3f size=7 args=[01, 03, 20, 03, 20, 00, 00]"),
              std::string::npos)
        << out;
    std::string rx = "RX status=02 args=[01, 03, 20, 03, 20";
    // Five set arguments and 75 zeros make the 80 the RX line shows.
    for (int i = 5; i < 80; ++i) rx += ", 00";
    rx += "]\n";
    EXPECT_NE(out.find(rx), std::string::npos) << out;
}

void on_alarm(int) {}

// The timer fires every 500 microseconds, so the 5 ms sleep is interrupted many times and must
// still last at least 5 ms in total.
TEST(SleepFull, ResumesAfterAnInterruption) {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep returns EINTR
    struct sigaction old {};
    sigaction(SIGALRM, &sa, &old);
    itimerval timer{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    auto start = std::chrono::steady_clock::now();
    sleep_full(5ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // The timer and the old handler are restored before the check, so a failure leaves no alarm
    // running.
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE(elapsed, 5ms);
}

}  // namespace
