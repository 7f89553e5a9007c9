#pragma once
// Hand-built request reports for the simulator's tests, laid out byte by byte.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::sim::testing {

inline std::uint8_t xor_crc(const ReportBytes& r) {
    std::uint8_t crc = 0;
    for (std::size_t i = 2; i < 88; ++i) crc ^= r[i];
    return crc;
}

// A well-formed request: status 0, seq 0, protocol type 0, the given arguments, correct CRC.
inline ReportBytes request(std::uint8_t txn, std::uint8_t command_class, std::uint8_t command_id, std::uint8_t size,
                           std::initializer_list<std::uint8_t> args = {}) {
    ReportBytes r{};
    r[1] = txn;
    r[5] = size;
    r[6] = command_class;
    r[7] = command_id;
    std::ranges::copy(args, r.begin() + 8);
    r[88] = xor_crc(r);
    return r;
}

// The same request as the 91-byte feature-report buffer (report id 0 first).
inline BufferBytes buffer(const ReportBytes& r) {
    BufferBytes b{};
    std::ranges::copy(r, b.begin() + 1);
    return b;
}

inline std::vector<std::uint8_t> args_of(const ReportBytes& answer, std::size_t count) {
    return {answer.begin() + 8, answer.begin() + 8 + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace orvik::sim::testing
