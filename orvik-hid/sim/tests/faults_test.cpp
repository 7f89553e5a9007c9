// Faults armed on a virtual mouse, seen through the HID seam as the library sees them.
#include <gtest/gtest.h>

#include <memory>

#include "orvik/sim/simulated_bus.hpp"
#include "request_builder.hpp"

namespace orvik::sim {
namespace {

using testing::buffer;
using testing::request;

// Passed to bus->plug to pick the simulated model; the hand-built requests below use the matching
// transaction id.
constexpr std::uint16_t GARNET_V3_PRO = 0x00aa;  // every id 0x1f

const BufferBytes DPI_READ = buffer(request(0x1f, 0x04, 0x85, 0x07, {0x01}));
// The argument bytes 0x06,0x40 make 0x0640, which is 1600, so a delivered write moves dpi_x from
// the mouse's starting 800 to 1600; tests use that change to tell whether the mouse applied the
// request.
const BufferBytes DPI_WRITE = buffer(request(0x1f, 0x04, 0x05, 0x07, {0x01, 0x06, 0x40, 0x06, 0x40}));

// Gives a fixed placeholder on success, so EXPECT_EQ on a result that unexpectedly succeeded
// prints a readable mismatch instead of calling error() on a value.
template <class T>
std::string error_text(const std::expected<T, hid::BackendFailure>& result) {
    return result ? std::string("<no error>") : result.error().text;
}

// One mouse on a bus, opened through a context.
class FaultTest : public ::testing::Test {
protected:
    // A fatal ASSERT here makes gtest skip the test body, so each test may assume an open handle
    // to the one plugged mouse.
    void SetUp() override {
        mouse = bus->plug(GARNET_V3_PRO);
        context = bus->make_context();
        auto opened = context->open_path(mouse->paths().at(0));
        ASSERT_TRUE(opened.has_value());
        hid = std::move(*opened);
    }

    std::expected<std::size_t, hid::BackendFailure> send(const BufferBytes& b) { return hid->send_feature_report(b); }
    // Zeroes the buffer first, so bytes left by an earlier, longer answer cannot satisfy checks
    // after a short or failed read.
    std::expected<std::size_t, hid::BackendFailure> read() {
        answer.fill(0);
        return hid->get_feature_report(answer);
    }

    // gtest builds a new fixture for each test, so every test starts with its own bus and an
    // unarmed mouse.
    std::shared_ptr<SimulatedBus> bus = SimulatedBus::create();
    std::shared_ptr<VirtualMouse> mouse;
    std::unique_ptr<hid::HidContext> context;
    std::unique_ptr<hid::HidDevice> hid;
    BufferBytes answer{};
};

// One send plus one read forms a single logged exchange; read_at is filled only by the read and
// must not precede sent_at.
TEST_F(FaultTest, CleanExchangeIsLoggedWithItsTimes) {
    ASSERT_EQ(send(DPI_WRITE), 91U);
    ASSERT_EQ(read(), 91U);
    EXPECT_EQ(answer[0], 0x00);  // report id
    EXPECT_EQ(answer[1], STATUS_OK);
    EXPECT_EQ(mouse->state().dpi_x, 1600);

    ASSERT_EQ(mouse->exchanges().size(), 1U);
    const Exchange& ex = mouse->exchanges()[0];
    EXPECT_EQ(ex.request, DPI_WRITE);
    EXPECT_TRUE(ex.delivered);
    ASSERT_TRUE(ex.read_at.has_value());
    EXPECT_GE(*ex.read_at, ex.sent_at);
    EXPECT_EQ(ex.answer_length, 91U);
    EXPECT_TRUE(mouse->protocol_violations().empty());
}

// Without the report id every answer byte moves one place left: status is at 0 rather than 1, and
// the echoed class and id are at 6 and 7 rather than 7 and 8.
TEST_F(FaultTest, AnswersWithoutReportIdAreNinetyBytes) {
    mouse->set_answers_include_report_id(false);
    ASSERT_TRUE(send(DPI_READ));
    ASSERT_EQ(read(), 90U);
    EXPECT_EQ(answer[0], STATUS_OK);
    EXPECT_EQ(answer[6], 0x04);
    EXPECT_EQ(answer[7], 0x85);
}

// A failed send is still logged, as undelivered and with no read time, while the mouse handles
// nothing and dpi_x stays 800.
TEST_F(FaultTest, SendFailureKeepsTheRequestFromTheMouse) {
    mouse->arm(Fault::send_fails("Input/output error"));
    const auto sent = send(DPI_WRITE);
    ASSERT_FALSE(sent);
    EXPECT_EQ(error_text(sent), "hidapi error: ioctl (SFEATURE): Input/output error");
    EXPECT_EQ(mouse->state().dpi_x, 800);
    EXPECT_EQ(mouse->handled_count(), 0U);
    ASSERT_EQ(mouse->exchanges().size(), 1U);
    EXPECT_FALSE(mouse->exchanges()[0].delivered);
    EXPECT_FALSE(mouse->exchanges()[0].read_at);

    // Armed for one exchange only.
    EXPECT_TRUE(send(DPI_WRITE));
    // The second, unfaulted send reaches the mouse, so the one-shot fault has cleared.
    EXPECT_EQ(mouse->state().dpi_x, 1600);
}

// The handle reports the armed 40 bytes, and the mouse drops the partial request, so the write has
// no effect.
TEST_F(FaultTest, ShortWriteReportsFewerBytesAndIsIgnored) {
    mouse->arm(Fault::short_write(40));
    EXPECT_EQ(send(DPI_WRITE), 40U);
    EXPECT_EQ(mouse->state().dpi_x, 800);
}

// The mouse has already applied the write before the read fails, so dpi_x is 1600 even though no
// answer arrives.
TEST_F(FaultTest, ReadFailureAfterTheMouseTookTheRequest) {
    mouse->arm(Fault::read_fails("Connection timed out"));
    ASSERT_TRUE(send(DPI_WRITE));
    const auto got = read();
    ASSERT_FALSE(got);
    EXPECT_EQ(error_text(got), "hidapi error: ioctl (GFEATURE): Connection timed out");
    EXPECT_EQ(mouse->state().dpi_x, 1600);
}

TEST_F(FaultTest, ShortAnswersGiveTheArmedLength) {
    // Each fault lasts one exchange, so it is armed again on every pass; the lengths include zero
    // and one.
    for (const std::size_t length : {0U, 1U, 89U}) {
        mouse->arm(Fault::short_answer(length));
        ASSERT_TRUE(send(DPI_READ));
        EXPECT_EQ(read(), length);
    }
}

// Offsets are in the 91-byte buffer, where byte 0 is the report id; seq 0x0001 shows up as 0x01 at
// byte 4, its low byte.
TEST_F(FaultTest, AnswerHeaderFaults) {
    struct Case {
        Fault fault;
        std::size_t byte;  // in the 91-byte answer
        std::uint8_t value;
    };
    const Case cases[] = {
        {Fault::answer_class(0x05), 7, 0x05},
        {Fault::answer_command(0x86), 8, 0x86},
        {Fault::answer_seq(0x0001), 4, 0x01},
        {Fault::answer_status(0x04), 1, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        mouse->arm(c.fault);
        ASSERT_TRUE(send(DPI_READ));
        ASSERT_EQ(read(), 91U);
        EXPECT_EQ(answer[c.byte], c.value);
    }
}

// A status of 0x03 in the answer makes the mouse roll the write back to 800, while 0x01 leaves
// 1600 in place.
TEST_F(FaultTest, FailureStatusUndoesTheWriteButSuccessStatusDoesNot) {
    mouse->arm(Fault::answer_status(0x03));
    ASSERT_TRUE(send(DPI_WRITE));
    EXPECT_EQ(mouse->state().dpi_x, 800);

    mouse->arm(Fault::answer_status(0x01));
    ASSERT_TRUE(send(DPI_WRITE));
    EXPECT_EQ(mouse->state().dpi_x, 1600);
}

// After this fault the mouse is unplugged, every call on the handle fails, a refresh lists no
// devices, and reopening the old path fails with the system's not-found text.
TEST_F(FaultTest, VanishBeforeSend) {
    const std::string path = mouse->paths().at(0);
    mouse->arm(Fault::vanish_before_send());
    const auto sent = send(DPI_WRITE);
    ASSERT_FALSE(sent);
    EXPECT_EQ(error_text(sent), "hidapi error: ioctl (SFEATURE): No such device");
    EXPECT_EQ(mouse->state().dpi_x, 800);

    // Every later call on the handle fails the same way; the node is gone.
    EXPECT_EQ(error_text(read()), "hidapi error: ioctl (GFEATURE): No such device");
    EXPECT_EQ(error_text(send(DPI_READ)), "hidapi error: ioctl (SFEATURE): No such device");
    EXPECT_FALSE(mouse->plugged());
    ASSERT_TRUE(context->refresh());
    EXPECT_TRUE(context->devices().empty());
    EXPECT_EQ(error_text(context->open_path(path)),
              "hidapi error: Failed to open a device with path '" + path + "': No such file or directory");
}

// The write lands first, and only the read that follows sees the device gone.
TEST_F(FaultTest, VanishBetweenSendAndRead) {
    mouse->arm(Fault::vanish_before_read());
    ASSERT_TRUE(send(DPI_WRITE));
    EXPECT_EQ(mouse->state().dpi_x, 1600);
    EXPECT_EQ(error_text(read()), "hidapi error: ioctl (GFEATURE): No such device");
}

TEST_F(FaultTest, ScheduledAndPermanentFaults) {
    // With a count of 3 the fault skips the first two exchanges, fails only the third, and is
    // spent by the fourth.
    mouse->arm(Fault::send_fails(), 3);
    EXPECT_TRUE(send(DPI_READ));
    EXPECT_TRUE(send(DPI_READ));
    EXPECT_FALSE(send(DPI_READ));
    EXPECT_TRUE(send(DPI_READ));

    // Unlike arm, this stays active across exchanges until disarm clears it.
    mouse->arm_always(Fault::answer_status(0x05));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(send(DPI_READ));
        ASSERT_TRUE(read());
        EXPECT_EQ(answer[1], 0x05);
    }
    mouse->disarm();
    ASSERT_TRUE(send(DPI_READ));
    ASSERT_TRUE(read());
    EXPECT_EQ(answer[1], STATUS_OK);
}

// The open fault fires once; the error carries the path and the armed text, and the next open
// succeeds.
TEST_F(FaultTest, OpenFailureCarriesThePathAndTheSystemText) {
    const std::string path = mouse->paths().at(0);
    mouse->arm(Fault::open_fails("Permission denied"));
    const auto opened = context->open_path(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(error_text(opened), "hidapi error: Failed to open a device with path '" + path + "': Permission denied");
    EXPECT_TRUE(context->open_path(path));
}

// The mouse counts each misuse as a protocol violation, and none of them is handled as a request.
TEST_F(FaultTest, EndpointMistakesAreRecorded) {
    // A read with nothing asked, a write without report id, a read into a short buffer.
    ASSERT_TRUE(read());
    // Drops the leading report id, which leaves a 90-byte write.
    const std::vector<std::uint8_t> no_report_id(DPI_READ.begin() + 1, DPI_READ.end());
    ASSERT_TRUE(hid->send_feature_report(no_report_id));
    // 64 bytes is shorter than the 91-byte answer.
    std::array<std::uint8_t, 64> small{};
    ASSERT_TRUE(hid->get_feature_report(small));
    EXPECT_EQ(mouse->protocol_violations().size(), 3U);
    EXPECT_EQ(mouse->handled_count(), 0U);
}

}  // namespace
}  // namespace orvik::sim
