/*
 * Validates and converts UTF-8. lead_of classifies a lead byte into a sequence length and the
 * allowed range of the following byte, and valid_prefix counts how far a sequence stays valid from
 * there. utf8_sequence_length and utf8_lossy both build on those two, while append_utf8 encodes a
 * single code point.
 */
#include "orvik/hid/utf8.hpp"

namespace orvik::hid {
namespace {

constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

// Bounds of the second byte after a lead byte; later continuation bytes are always 80..bf.
struct Lead {
    // 0 marks a byte that cannot start a sequence.
    std::size_t length;
    std::uint8_t lo;
    std::uint8_t hi;
};

// Bytes 0x80..0xc1 and 0xf5..0xff fall through to length 0. The narrower second-byte ranges after
// e0, ed, f0 and f4 keep out overlong forms, surrogates and code points above U+10FFFF, as the
// UTF-8 standard requires.
Lead lead_of(std::uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
    if (b == 0xe0) return {3, 0xa0, 0xbf};
    if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) return {3, 0x80, 0xbf};
    if (b == 0xed) return {3, 0x80, 0x9f};
    if (b == 0xf0) return {4, 0x90, 0xbf};
    if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
    if (b == 0xf4) return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

// How many bytes from `at` form the start of a valid sequence (all of it when complete).
std::size_t valid_prefix(const std::uint8_t* bytes, std::size_t size, const Lead& lead) {
    // Starts at 1 because lead_of already judged the lead byte. It stops at the first bad byte or
    // at the end of input, so e0 a0 41 gives 2.
    std::size_t valid = 1;
    while (valid < lead.length && valid < size) {
        const std::uint8_t c = bytes[valid];
        const bool ok = valid == 1 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xbf);
        if (!ok) break;
        ++valid;
    }
    return valid;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const Lead lead = lead_of(bytes[0]);
    if (lead.length <= 1) return lead.length;
    // A truncated or broken sequence gives 0, the same as an invalid lead.
    return valid_prefix(bytes, text.size(), lead) == lead.length ? lead.length : 0;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // One byte is reserved per input byte; each replacement can grow the string past that.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Lead lead = lead_of(bytes[i]);
        if (lead.length == 1) {
            out += static_cast<char>(bytes[i++]);
            continue;
        }
        if (lead.length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // A broken sequence is replaced as one unit.
        const std::size_t valid = valid_prefix(bytes.data() + i, bytes.size() - i, lead);
        if (valid == lead.length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), valid);
        } else {
            out += REPLACEMENT;
        }
        i += valid;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Branches on how many bits cp needs, so 0xe9 becomes c3 a9. Values from 0x110000 up get the
    // replacement bytes.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += "\xef\xbf\xbd";
    }
}

}  // namespace orvik::hid
