#pragma once
// "[01, 0a, ff]": the first `count` bytes, at most the whole array.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace orvik::hid {

template <std::size_t N>
std::string byte_list(const std::array<std::uint8_t, N>& bytes, std::size_t count) {
    count = std::min(count, N);
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
    }
    out += "]";
    return out;
}

}  // namespace orvik::hid
