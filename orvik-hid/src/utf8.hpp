#pragma once
// Bytes to UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.

#include <cstdint>
#include <span>
#include <string>

namespace orvik::hid {

std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace orvik::hid
