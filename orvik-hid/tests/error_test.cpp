/*
 * Checks how backend failure texts are sorted into error kinds and what text each DeviceError
 * shows. The parameterised cases show that matching ignores ASCII case, finds its words anywhere
 * in the text, and puts permission before disconnection when both appear. A text matching nothing
 * stays Backend and is kept whole behind an "HID I/O error: " prefix. The display cases fix each
 * message word for word, including zero-padded hex ids and two-digit hex status bytes.
 */
#include <gtest/gtest.h>

#include "orvik/hid/error.hpp"

using namespace orvik::hid;

namespace {

struct ClassifyCase {
    const char* text;
    ErrorKind kind;
};

// Lets gtest name a failing parameter by its text instead of dumping the struct's bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, FailureTextDecidesTheKind) {
    const auto& c = GetParam();
    DeviceError e = classify_backend_failure(BackendFailure{c.text});
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    // Only Backend errors keep the failure text, so only they are checked for it and for the
    // prefixed message.
    if (c.kind == ErrorKind::Backend) {
        EXPECT_EQ(e.backend_text(), c.text);
        EXPECT_EQ(e.message(), std::string("HID I/O error: ") + c.text);
    }
}

// ENOENT on its own counts as disconnected, yet the full "No such file or directory" text stays
// Backend, so the result depends on the words in the text and not on an errno meaning.
INSTANTIATE_TEST_SUITE_P(
    Texts, Classify,
    ::testing::ValuesIn(std::vector<ClassifyCase>{
        ClassifyCase{"hidapi error: Failed to open a device with path '/dev/hidraw3': Permission denied",
                     ErrorKind::PermissionDenied},
        ClassifyCase{"hidapi error: Failed to open a device with path '/dev/hidraw3': No such device",
                     ErrorKind::Disconnected},
        ClassifyCase{"hidapi error: Failed to open a device with path '/dev/hidraw3': No such file or directory",
                     ErrorKind::Backend},
        ClassifyCase{"ACCESS IS DENIED", ErrorKind::PermissionDenied},
        ClassifyCase{"error EACCES", ErrorKind::PermissionDenied},
        ClassifyCase{"device disconnected; permission lost", ErrorKind::PermissionDenied},
        ClassifyCase{"Device DISCONNECTED", ErrorKind::Disconnected},
        ClassifyCase{"not connected", ErrorKind::Disconnected},
        ClassifyCase{"ENOENT", ErrorKind::Disconnected},
        ClassifyCase{"hidapi error: ioctl (GFEATURE): Broken pipe", ErrorKind::Backend},
        // Only ASCII letters fold: a non-ASCII byte must not break the search or the kept text.
        ClassifyCase{"\xc3\x84 Permission", ErrorKind::PermissionDenied},
        ClassifyCase{"", ErrorKind::Backend}}));

// Ids print as lowercase four-digit hex, so PID 0 shows as 0000, and status bytes print as 0x
// followed by two hex digits.
TEST(DeviceErrorMessage, DisplayTexts) {
    struct Case {
        DeviceError error;
        const char* text;
    };
    const Case cases[] = {
        {DeviceError::permission_denied(),
         "permission denied opening Norvel HID device. Run `orvik udev install` to grant the local user access on "
         "Linux, or run with sudo"},
        {DeviceError::disconnected(), "Norvel device disconnected"},
        {DeviceError::device_not_found(0x1532, 0x00a3),
         "no Norvel device with VID:PID 1532:00a3 found on this system"},
        {DeviceError::device_not_found(0x1532, 0), "no Norvel device with VID:PID 1532:0000 found on this system"},
        {DeviceError::unsupported_device(0x046d, 0xc077), "device 046d:c077 is not yet supported by orvik-hid"},
        {DeviceError::short_read(0, 90), "short HID read: got 0 bytes, expected 90"},
        {DeviceError::response_mismatch(), "response did not match request (class/cmd/seq mismatch)"},
        {DeviceError::command_failed(), "device reported the command failed"},
        {DeviceError::command_timed_out(), "device timed out responding to command"},
        {DeviceError::command_not_supported(), "device reports the command is not supported"},
        {DeviceError::unknown_status(0xa0), "device returned unknown status byte 0xa0"},
        {DeviceError::unknown_status(0x06), "device returned unknown status byte 0x06"},
        {DeviceError::invalid_argument("stage DPI out of range"), "invalid argument: stage DPI out of range"},
        {DeviceError::backend(BackendFailure{"x"}), "HID I/O error: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
