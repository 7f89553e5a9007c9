#pragma once
// The USB/IP wire format, as the kernel's vhci-hcd speaks it over the attached socket.
//
// Every message starts with a 48-byte header in network byte order: five common words
// (command, seqnum, devid, direction, ep) and a 28-byte command-specific part. A CMD_SUBMIT of
// direction OUT is followed by its transfer buffer; a RET_SUBMIT of direction IN by the data read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvik::vmtest {

inline constexpr std::size_t USBIP_HEADER_LEN = 48;

enum class UsbipCommand : std::uint32_t {
    CmdSubmit = 0x0001,
    CmdUnlink = 0x0002,
    RetSubmit = 0x0003,
    RetUnlink = 0x0004,
};

inline constexpr std::uint32_t USBIP_DIR_OUT = 0;
inline constexpr std::uint32_t USBIP_DIR_IN = 1;

// The 8-byte setup packet of a control transfer (little-endian words, as on the bus).
struct SetupPacket {
    std::uint8_t request_type = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    static SetupPacket parse(std::span<const std::uint8_t, 8> raw);
    std::array<std::uint8_t, 8> bytes() const;
};

struct UsbipHeader {
    UsbipCommand command = UsbipCommand::CmdSubmit;
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = USBIP_DIR_OUT;
    std::uint32_t ep = 0;

    // CMD_SUBMIT
    std::uint32_t transfer_flags = 0;
    std::int32_t transfer_buffer_length = 0;
    std::int32_t start_frame = 0;
    std::int32_t number_of_packets = 0;
    std::int32_t interval = 0;
    std::array<std::uint8_t, 8> setup{};

    // RET_SUBMIT (status is also RET_UNLINK's)
    std::int32_t status = 0;
    std::int32_t actual_length = 0;
    std::int32_t error_count = 0;

    // CMD_UNLINK: the seqnum of the submit to cancel.
    std::uint32_t unlink_seqnum = 0;

    static UsbipHeader parse(std::span<const std::uint8_t, USBIP_HEADER_LEN> raw);
    std::array<std::uint8_t, USBIP_HEADER_LEN> bytes() const;
};

}  // namespace orvik::vmtest
