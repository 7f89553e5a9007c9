// parse_vid_pid on arbitrary bytes, checked against a reference parser written from the rules of
// the VID:PID text form, and for round trips through the printed form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "check.hpp"
#include "orvik/hid/vid_pid.hpp"

using orvik::hid::ErrorKind;
using orvik::hid::VidPid;

namespace {

// Unicode White_Space, as code points.
bool is_white_space(char32_t c) {
    // Membership is checked by code point after decoding; anything outside the listed cases counts
    // only when it falls in the contiguous range below.
    switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200a;
    }
}

// Decodes one well-formed UTF-8 sequence of exactly `s`; nullopt when `s` is not one.
std::optional<char32_t> decode_one(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte fixes the length and keeps its payload bits; 0xc0, 0xc1 and 0xf5 and above are
    // refused because they could only start overlong or out-of-range forms.
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if (b0 >= 0xc2 && b0 <= 0xdf) { len = 2; cp = b0 & 0x1f; }
    else if (b0 >= 0xe0 && b0 <= 0xef) { len = 3; cp = b0 & 0x0f; }
    else if (b0 >= 0xf0 && b0 <= 0xf4) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    // The view must be exactly one sequence, so a caller probing lengths 1 to 4 gets a hit only at
    // the length the lead byte announces.
    if (s.size() != len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xc0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: for c2 a0 the lead leaves 0x02 and the loop gives
        // (0x02 << 6) | 0x20 = 0xa0.
        cp = (cp << 6) | (b & 0x3f);
    }
    // Overlong forms and surrogates are not well-formed.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
        return std::nullopt;
    return cp;
}

// Strips white space from both ends, where each character may be one to four UTF-8 bytes; a
// malformed or non-space character stops the strip on that side, and inner text is never touched.
std::string_view trim(std::string_view s) {
    for (bool again = true; again && !s.empty();) {
        again = false;
        // The shortest prefix is tried first, and after each removal the scan restarts, so a run
        // of spaces goes one character at a time.
        for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
            auto cp = decode_one(s.substr(0, len));
            if (cp && is_white_space(*cp)) {
                s.remove_prefix(len);
                again = true;
                break;
            }
        }
    }
    for (bool again = true; again && !s.empty();) {
        again = false;
        for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
            // From the end, a one-byte suffix that is a lone continuation byte fails to decode, so
            // the loop widens back until it reaches the lead byte.
            auto cp = decode_one(s.substr(s.size() - len));
            if (cp && is_white_space(*cp)) {
                s.remove_suffix(len);
                again = true;
                break;
            }
        }
    }
    return s;
}

// Reference rules for one side: trim, an optional 0x or 0X, an optional '+', then one or more hex
// digits whose value fits in 16 bits; leading zeros are allowed.
std::optional<std::uint16_t> reference_side(std::string_view side) {
    std::string_view rest = trim(side);
    // The prefix is removed before the sign test, so "0x+1f" passes while "+0x1f" fails once 'x'
    // reaches the digit loop.
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.remove_prefix(2);
    // A bare prefix or bare sign leaves no digits; "-5" is not caught here but fails at '-' in the
    // loop.
    if (rest.empty() || rest == "+" || rest == "-") return std::nullopt;
    if (rest[0] == '+') rest.remove_prefix(1);
    std::uint32_t value = 0;
    for (char c : rest) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
        // Checking after every digit keeps the 32-bit value far from overflow; "1ffff" fails on
        // its fifth digit with 0x1ffff.
        if (value > 0xffff) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Renders input for failure messages: printable ASCII stays, any other byte becomes \xNN, so a tab
// between a and b shows as a\x09b.
std::string show(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += (c >= 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvik::fuzz::keep_report_stream();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes are viewed as text without copying and may hold NUL bytes or invalid UTF-8.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = orvik::hid::parse_vid_pid(text);

    // What the rules say: the first colon splits; each side parses on its own, vendor first.
    const auto colon = text.find(':');
    std::optional<VidPid> expected;
    // Without a colon the expected error text is EXPECTED_VID_PID; once a colon exists, any
    // failure must report EXPECTED_HEX_VID_PID instead.
    std::string_view expected_error = orvik::hid::EXPECTED_VID_PID;
    if (colon != std::string_view::npos) {
        expected_error = orvik::hid::EXPECTED_HEX_VID_PID;
        auto vendor = reference_side(text.substr(0, colon));
        // Everything after the first colon is the product side, so "1:2:3" fails because ':' is
        // not a hex digit.
        auto product = reference_side(text.substr(colon + 1));
        if (vendor && product) expected = VidPid{*vendor, *product};
    }

    if (parsed) {
        // Accepted input must give exactly the reference's value, not merely be accepted by both.
        FUZZ_CHECK(expected && *expected == *parsed,
                   fmt::format("'{}' parsed as {}, reference {}", show(text), orvik::hid::to_string(*parsed),
                               expected ? orvik::hid::to_string(*expected) : "failure"));
        const std::string printed = orvik::hid::to_string(*parsed);
        // The printed form is four lower-case hex digits per side: vendor 0x1a and product 0xbeef
        // print as 001a:beef.
        FUZZ_CHECK(printed == fmt::format("{:04x}:{:04x}", parsed->vendor_id, parsed->product_id), printed);
        const auto again = orvik::hid::parse_vid_pid(printed);
        // Reparsing the printed form must give back the same pair.
        FUZZ_CHECK(again && *again == *parsed, fmt::format("reparse of '{}' differs", printed));
    } else {
        const auto& e = parsed.error();
        // Every rejection must be an invalid-argument error whose text is the one the reference
        // chose, with the prefix checked below.
        FUZZ_CHECK(e.kind() == ErrorKind::InvalidArgument, fmt::format("'{}': kind {}", show(text), int(e.kind())));
        FUZZ_CHECK(!expected, fmt::format("'{}' rejected, reference accepts it as {}", show(text),
                                          orvik::hid::to_string(*expected)));
        FUZZ_CHECK(e.invalid_text() == expected_error,
                   fmt::format("'{}': message '{}', expected '{}'", show(text), e.invalid_text(), expected_error));
        FUZZ_CHECK(e.message() == fmt::format("invalid argument: {}", expected_error), e.message());
    }
    return 0;
}
