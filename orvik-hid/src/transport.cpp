/*
 * Carries one request and its answer over HID feature reports. encode_report lays a Report into a
 * fixed buffer with an XOR checksum. transact sends that buffer, waits the transport's response
 * delay, reads the answer into a second buffer and decodes it. It then checks that the answer
 * belongs to the request and carries an accepted status. Backend failures become DeviceError
 * through classify_backend_failure, and trace messages are formatted only when trace output is
 * enabled.
 */
#include "orvik/hid/transport.hpp"

#include <cerrno>
#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "byte_list.hpp"
#include "orvik/hid/log.hpp"

namespace orvik::hid {

// XORs the two seq bytes, the remaining header bytes except status and txn, and every argument
// byte whatever size says.
std::uint8_t report_crc(const Report& report) {
    std::uint8_t crc = 0;
    crc ^= static_cast<std::uint8_t>(report.seq >> 8);
    crc ^= static_cast<std::uint8_t>(report.seq & 0xff);
    crc ^= report.protocol_type;
    crc ^= report.size;
    crc ^= report.command_class;
    crc ^= report.command_id;
    for (std::uint8_t b : report.args) crc ^= b;
    return crc;
}

ReportBuffer encode_report(const Report& report) {
    ReportBuffer buf{};
    // Byte 0 is the report id and seq goes high byte first. The arguments start at 9, the checksum
    // sits at 89 and 90 stays zero.
    buf[0] = 0x00;  // report id
    buf[1] = report.status;
    buf[2] = report.txn;
    buf[3] = static_cast<std::uint8_t>(report.seq >> 8);
    buf[4] = static_cast<std::uint8_t>(report.seq & 0xff);
    buf[5] = report.protocol_type;
    buf[6] = report.size;
    buf[7] = report.command_class;
    buf[8] = report.command_id;
    for (std::size_t i = 0; i < ARGS_LEN; ++i) buf[9 + i] = report.args[i];
    buf[89] = report_crc(report);
    buf[90] = 0x00;
    return buf;
}

Report decode_report(const ReportBuffer& buffer, std::size_t length) {
    // 91 bytes start with the report id; 90 bytes are the report alone.
    const std::size_t base = length == REPORT_BUFFER_LEN ? 1 : 0;
    const std::uint8_t* r = buffer.data() + base;
    Report report;
    report.status = r[0];
    report.txn = r[1];
    // seq is read high byte first, matching encode_report.
    report.seq = static_cast<std::uint16_t>((r[2] << 8) | r[3]);
    report.protocol_type = r[4];
    report.size = r[5];
    report.command_class = r[6];
    report.command_id = r[7];
    for (std::size_t i = 0; i < ARGS_LEN; ++i) report.args[i] = r[8 + i];
    return report;
}

void sleep_full(std::chrono::nanoseconds duration) {
    // Zero or negative durations return without a system call.
    if (duration <= std::chrono::nanoseconds::zero()) return;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec remaining{static_cast<time_t>(secs.count()), static_cast<long>((duration - secs).count())};
    // nanosleep writes the unslept time back into remaining, so after a signal the wait resumes
    // for only what is left; any other error ends the wait early.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

namespace {

constexpr auto TARGET = log::HID_TRANSPORT_TARGET;

// Maps a backend failure to a DeviceError and passes a byte count through unchanged.
Result<std::size_t> check_backend(std::expected<std::size_t, BackendFailure> outcome) {
    if (!outcome) return std::unexpected(classify_backend_failure(std::move(outcome.error())));
    return *outcome;
}

}  // namespace

Result<Report> transact(Transport transport, const Report& request) {
    const ReportBuffer out = encode_report(request);

    // Checked first so that neither fmt::format nor byte_list runs unless trace output is on.
    if (log::enabled(TARGET, log::Level::Trace)) {
        log::write(TARGET, log::Level::Trace,
                   fmt::format("TX class={:02x} cmd={:02x} txn={:02x} size={} args={}", request.command_class,
                               request.command_id, request.txn, request.size,
                               byte_list(request.args, request.size)));
    }

    auto sent = check_backend(transport.hid.send_feature_report(out));
    if (!sent) return std::unexpected(std::move(sent.error()));
    // A partial send counts as a failure even though the backend call itself succeeded.
    if (*sent < out.size()) {
        return std::unexpected(classify_backend_failure(BackendFailure{
            fmt::format("Failed to send all data: only sent {} out of {} bytes", *sent, out.size())}));
    }

    sleep_full(transport.response_delay);

    ReportBuffer in{};
    // The report id byte is set before the buffer is handed to the backend for reading.
    in[0] = 0x00;  // report id
    auto read = check_backend(transport.hid.get_feature_report(in));
    if (!read) return std::unexpected(std::move(read.error()));
    // Only the two lengths decode_report handles are taken; any other count is a short read.
    if (*read != REPORT_LEN && *read != REPORT_BUFFER_LEN) {
        return std::unexpected(DeviceError::short_read(*read, REPORT_LEN));
    }

    const Report answer = decode_report(in, *read);

    if (log::enabled(TARGET, log::Level::Trace)) {
        log::write(TARGET, log::Level::Trace,
                   fmt::format("RX status={:02x} args={}", answer.status, byte_list(answer.args, answer.size)));
    }

    // An answer for another command or another sequence number is refused rather than taken as
    // this request's answer.
    if (answer.command_class != request.command_class || answer.command_id != request.command_id ||
        answer.seq != request.seq) {
        return std::unexpected(DeviceError::response_mismatch());
    }

    // Statuses 0x00 to 0x02 all return the answer. 0x03 to 0x05 each map to their own error, and
    // any other value is kept in unknown_status.
    switch (answer.status) {
    case 0x00:
    case 0x01:
    case 0x02: return answer;
    case 0x03: return std::unexpected(DeviceError::command_failed());
    case 0x04: return std::unexpected(DeviceError::command_timed_out());
    case 0x05: return std::unexpected(DeviceError::command_not_supported());
    default: return std::unexpected(DeviceError::unknown_status(answer.status));
    }
}

}  // namespace orvik::hid
