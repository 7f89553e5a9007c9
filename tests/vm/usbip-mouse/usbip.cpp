/*
 * Converts USB/IP headers and setup packets between raw bytes and structs: header words travel
 * big-endian, while the setup packet's 16-bit fields are little-endian as on the bus. Each parse
 * has a matching bytes() that walks the same offsets in the same order, and the header's command
 * decides which command-specific words at offsets 20 to 47 are read or written. The fixed span
 * extents make every caller pass a buffer of exactly the right size.
 */
#include "usbip.hpp"

namespace orvik::vmtest {
namespace {

// Reads the big-endian word at `at`, most significant byte first; e.g. bytes 00 00 00 03 give 3.
// The caller keeps at + 3 inside the span.
std::uint32_t get32(std::span<const std::uint8_t> raw, std::size_t at) {
    return (std::uint32_t{raw[at]} << 24) | (std::uint32_t{raw[at + 1]} << 16) | (std::uint32_t{raw[at + 2]} << 8) |
           std::uint32_t{raw[at + 3]};
}

// Inverse of get32: writes the most significant byte first.
void put32(std::span<std::uint8_t> raw, std::size_t at, std::uint32_t v) {
    raw[at] = static_cast<std::uint8_t>(v >> 24);
    raw[at + 1] = static_cast<std::uint8_t>(v >> 16);
    raw[at + 2] = static_cast<std::uint8_t>(v >> 8);
    raw[at + 3] = static_cast<std::uint8_t>(v);
}

// `lo` fills bits 0 to 7 and `hi` bits 8 to 15; e.g. lo 0x12 and hi 0x34 give 0x3412.
std::uint16_t le16(std::uint8_t lo, std::uint8_t hi) { return static_cast<std::uint16_t>(lo | (hi << 8)); }

}  // namespace

// Two single bytes come first, then value, index and length as little-endian byte pairs.
SetupPacket SetupPacket::parse(std::span<const std::uint8_t, 8> raw) {
    return SetupPacket{raw[0], raw[1], le16(raw[2], raw[3]), le16(raw[4], raw[5]), le16(raw[6], raw[7])};
}

// Mirrors parse, so parse(p.bytes()) gives back p.
std::array<std::uint8_t, 8> SetupPacket::bytes() const {
    return {request_type,
            request,
            static_cast<std::uint8_t>(value & 0xff),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(index & 0xff),
            static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(length & 0xff),
            static_cast<std::uint8_t>(length >> 8)};
}

// Offsets 0 to 16 hold the common words for every command. Fields that do not belong to the
// command keep their zero defaults. A command word outside the four enumerators matches no case,
// so only the common words are set.
UsbipHeader UsbipHeader::parse(std::span<const std::uint8_t, USBIP_HEADER_LEN> raw) {
    UsbipHeader h;
    h.command = static_cast<UsbipCommand>(get32(raw, 0));
    h.seqnum = get32(raw, 4);
    h.devid = get32(raw, 8);
    h.direction = get32(raw, 12);
    h.ep = get32(raw, 16);
    switch (h.command) {
        case UsbipCommand::CmdSubmit:
            h.transfer_flags = get32(raw, 20);
            h.transfer_buffer_length = static_cast<std::int32_t>(get32(raw, 24));
            h.start_frame = static_cast<std::int32_t>(get32(raw, 28));
            h.number_of_packets = static_cast<std::int32_t>(get32(raw, 32));
            h.interval = static_cast<std::int32_t>(get32(raw, 36));
            // The setup bytes are copied as they are; SetupPacket::parse turns them into fields.
            for (std::size_t i = 0; i < 8; ++i) h.setup[i] = raw[40 + i];
            break;
        case UsbipCommand::RetSubmit:
            // The cast keeps the bit pattern, so a negative errno survives the trip; e.g. the word
            // 0xFFFFFFE0 reads as -32, a stall.
            h.status = static_cast<std::int32_t>(get32(raw, 20));
            h.actual_length = static_cast<std::int32_t>(get32(raw, 24));
            h.start_frame = static_cast<std::int32_t>(get32(raw, 28));
            h.number_of_packets = static_cast<std::int32_t>(get32(raw, 32));
            h.error_count = static_cast<std::int32_t>(get32(raw, 36));
            break;
        case UsbipCommand::CmdUnlink: h.unlink_seqnum = get32(raw, 20); break;
        case UsbipCommand::RetUnlink: h.status = static_cast<std::int32_t>(get32(raw, 20)); break;
    }
    return h;
}

std::array<std::uint8_t, USBIP_HEADER_LEN> UsbipHeader::bytes() const {
    // Zero-initialised, so the bytes a command leaves unused (24 to 47 of an unlink, for example)
    // go out as zeros.
    std::array<std::uint8_t, USBIP_HEADER_LEN> raw{};
    put32(raw, 0, static_cast<std::uint32_t>(command));
    put32(raw, 4, seqnum);
    put32(raw, 8, devid);
    put32(raw, 12, direction);
    put32(raw, 16, ep);
    switch (command) {
        case UsbipCommand::CmdSubmit:
            put32(raw, 20, transfer_flags);
            put32(raw, 24, static_cast<std::uint32_t>(transfer_buffer_length));
            put32(raw, 28, static_cast<std::uint32_t>(start_frame));
            put32(raw, 32, static_cast<std::uint32_t>(number_of_packets));
            put32(raw, 36, static_cast<std::uint32_t>(interval));
            for (std::size_t i = 0; i < 8; ++i) raw[40 + i] = setup[i];
            break;
        case UsbipCommand::RetSubmit:
            put32(raw, 20, static_cast<std::uint32_t>(status));
            put32(raw, 24, static_cast<std::uint32_t>(actual_length));
            put32(raw, 28, static_cast<std::uint32_t>(start_frame));
            put32(raw, 32, static_cast<std::uint32_t>(number_of_packets));
            put32(raw, 36, static_cast<std::uint32_t>(error_count));
            break;
        case UsbipCommand::CmdUnlink: put32(raw, 20, unlink_seqnum); break;
        case UsbipCommand::RetUnlink: put32(raw, 20, static_cast<std::uint32_t>(status)); break;
    }
    return raw;
}

}  // namespace orvik::vmtest
