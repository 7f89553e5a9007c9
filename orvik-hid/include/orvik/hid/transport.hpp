#pragma once
// The 90-byte report frame and the one blocking exchange that every query and command uses.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"

namespace orvik::hid {

inline constexpr std::size_t REPORT_LEN = 90;        // the report proper
inline constexpr std::size_t REPORT_BUFFER_LEN = 91;  // report id + report
inline constexpr std::size_t ARGS_LEN = 80;

struct Report {
    std::uint8_t status = 0;
    std::uint8_t txn = 0;
    std::uint16_t seq = 0;
    std::uint8_t protocol_type = 0;
    std::uint8_t size = 0;
    std::uint8_t command_class = 0;
    std::uint8_t command_id = 0;
    std::array<std::uint8_t, ARGS_LEN> args{};

    friend bool operator==(const Report&, const Report&) = default;
};

using ReportBuffer = std::array<std::uint8_t, REPORT_BUFFER_LEN>;

// A request with every field but the ones given set to zero.
constexpr Report make_request(std::uint8_t txn, std::uint8_t command_class, std::uint8_t command_id,
                              std::uint8_t size) {
    Report r;
    r.txn = txn;
    r.command_class = command_class;
    r.command_id = command_id;
    r.size = size;
    return r;
}

// XOR of report bytes 2..87 (seq, protocol type, size, class, id and all 80 arguments).
std::uint8_t report_crc(const Report& report);

// The request laid out as the 91-byte feature-report buffer, CRC and reserved byte included.
ReportBuffer encode_report(const Report& report);

// Decodes `length` bytes (90: no report id, 91: report id first). Other lengths are the caller's to reject.
Report decode_report(const ReportBuffer& buffer, std::size_t length);

// What an exchange needs from the device handle.
struct Transport {
    HidDevice& hid;
    std::chrono::nanoseconds response_delay;
};

// Sleeps the whole duration, resuming after a signal interrupts the sleep; zero returns at once.
void sleep_full(std::chrono::nanoseconds duration);

// Send, wait, read, check. The request is not changed.
Result<Report> transact(Transport transport, const Report& request);

}  // namespace orvik::hid
