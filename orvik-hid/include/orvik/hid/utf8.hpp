#pragma once
// UTF-8 checks shared by the library and its programs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvik::hid {

// Bytes to UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when there is none (overlong
// forms, surrogates and code points above U+10FFFF are invalid).
std::size_t utf8_sequence_length(std::string_view text);

// Appends one code point as UTF-8; one beyond U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace orvik::hid
