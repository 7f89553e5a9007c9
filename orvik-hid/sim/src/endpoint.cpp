// The virtual mouse's feature-report endpoint: request log, armed faults, hidraw-like results.
#include <algorithm>
#include <fmt/format.h>

#include "orvik/sim/virtual_mouse.hpp"

namespace orvik::sim {
namespace {

// Builds an error text in hidapi's wording; `which` is SFEATURE for writes and GFEATURE for reads.
hid::BackendFailure ioctl_failure(const char* which, const std::string& os_text) {
    return hid::BackendFailure{fmt::format("hidapi error: ioctl ({}): {}", which, os_text)};
}

// Anything above STATUS_OK counts as failure: failed, timed out, not supported, and any larger
// value.
bool is_failure_status(std::uint16_t status) { return status > 0x02; }

}  // namespace

// Each factory fills only the field its kind uses and leaves the others zero.
Fault Fault::open_fails(std::string os_text) { return Fault{FaultKind::OpenFails, std::move(os_text), 0, 0}; }
Fault Fault::send_fails(std::string os_text) { return Fault{FaultKind::SendFails, std::move(os_text), 0, 0}; }
Fault Fault::read_fails(std::string os_text) { return Fault{FaultKind::ReadFails, std::move(os_text), 0, 0}; }
Fault Fault::short_write(std::size_t written) { return Fault{FaultKind::ShortWrite, {}, written, 0}; }
Fault Fault::vanish_before_send() { return Fault{FaultKind::VanishBeforeSend, {}, 0, 0}; }
Fault Fault::vanish_before_read() { return Fault{FaultKind::VanishBeforeRead, {}, 0, 0}; }
Fault Fault::short_answer(std::size_t length) { return Fault{FaultKind::ShortAnswer, {}, length, 0}; }
Fault Fault::answer_class(std::uint8_t command_class) { return Fault{FaultKind::AnswerClass, {}, 0, command_class}; }
Fault Fault::answer_command(std::uint8_t command_id) { return Fault{FaultKind::AnswerCommand, {}, 0, command_id}; }
// The full 16 bits are kept; write_report splits them big-endian. For example, 0x1234 gives
// answer[2]=0x12 and answer[3]=0x34.
Fault Fault::answer_seq(std::uint16_t seq) { return Fault{FaultKind::AnswerSeq, {}, 0, seq}; }
Fault Fault::answer_status(std::uint8_t status) { return Fault{FaultKind::AnswerStatus, {}, 0, status}; }

// Copies only the buffers; request_length and delivered are dropped.
std::vector<BufferBytes> VirtualMouse::requests() const {
    std::vector<BufferBytes> out;
    out.reserve(exchanges_.size());
    for (const auto& e : exchanges_) out.push_back(e.request);
    return out;
}

// nth 0 is treated as 1, meaning the next event.
void VirtualMouse::arm(Fault fault, std::size_t nth) {
    faults_.push_back(ArmedFault{std::move(fault), std::max<std::size_t>(nth, 1), false});
}

// Always-faults keep countdown 1 and are never erased here; only disarm() removes them.
void VirtualMouse::arm_always(Fault fault) { faults_.push_back(ArmedFault{std::move(fault), 1, true}); }

void VirtualMouse::disarm() { faults_.clear(); }

// Every non-always OpenFails entry counts down on each open attempt, even after another entry has
// fired. The first due entry in arm order supplies the text. Example: arm(open_fails("A"),2) then
// arm(open_fails("B")): the first open fails with B, and the second with A.
std::optional<std::string> VirtualMouse::take_open_fault() {
    std::optional<std::string> text;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->fault.kind != FaultKind::OpenFails) {
            ++it;
            continue;
        }
        const bool due = it->always || --it->countdown == 0;
        if (due && !text) text = it->fault.os_text;
        if (due && !it->always) {
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    return text;
}

// Same countdown as for opens, but every due fault is returned, so several can act on one
// exchange.
std::vector<Fault> VirtualMouse::take_exchange_faults() {
    std::vector<Fault> due_faults;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->fault.kind == FaultKind::OpenFails) {
            ++it;
            continue;
        }
        const bool due = it->always || --it->countdown == 0;
        if (due) due_faults.push_back(it->fault);
        if (due && !it->always) {
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    return due_faults;
}

std::expected<std::size_t, hid::BackendFailure> VirtualMouse::write_report(std::span<const std::uint8_t> data,
                                                                           bool control_interface) {
    // Feature reports on the other interfaces of the mouse stall, as on the real device.
    if (!control_interface) return std::unexpected(ioctl_failure("SFEATURE", "Broken pipe"));

    // Logged before faults act, so failed writes are listed too. Data longer than 91 bytes is cut
    // off, but request_length keeps the true size.
    Exchange& ex = exchanges_.emplace_back();
    std::copy_n(data.begin(), std::min(data.size(), REPORT_BUFFER_LEN), ex.request.begin());
    ex.request_length = data.size();
    ex.sent_at = Clock::now();

    // A new write discards any unread answer and the previous exchange's read faults, even if this
    // write then fails.
    pending_answer_.reset();
    pending_read_faults_.clear();
    awaiting_read_ = true;

    // Priority order is vanish, then send failure, then short write. A one-shot answer or read
    // fault taken together with one of these is used up without effect.
    const auto faults = take_exchange_faults();
    auto has = [&](FaultKind kind) {
        return std::ranges::find(faults, kind, &Fault::kind) != faults.end();
    };
    if (has(FaultKind::VanishBeforeSend)) {
        vanish();
        return std::unexpected(ioctl_failure("SFEATURE", "No such device"));
    }
    for (const auto& f : faults) {
        if (f.kind == FaultKind::SendFails) return std::unexpected(ioctl_failure("SFEATURE", f.os_text));
    }
    for (const auto& f : faults) {
        // The host is told fewer bytes were written. handle() is never called, so the state is
        // unchanged and `delivered` stays false.
        if (f.kind == FaultKind::ShortWrite) return std::min(f.length, data.size());
    }

    bool well_formed = true;
    if (data.size() != REPORT_BUFFER_LEN) {
        violation(fmt::format("feature report write of {} bytes, expected {}", data.size(), REPORT_BUFFER_LEN));
        well_formed = false;
    } else if (data[0] != 0x00) {
        violation(fmt::format("feature report write with report id 0x{:02x}, expected 0x00", data[0]));
        well_formed = false;
    }
    // A malformed buffer is reported as fully written but never handled, so no answer is prepared
    // for the read.
    if (!well_formed) return data.size();

    // Snapshot so that a failure status fault can restore it afterwards.
    const MouseState before = state_;
    ReportBytes answer = handle(data.subspan<1, REPORT_LEN>());
    ex.delivered = true;

    bool undo = false;
    for (const auto& f : faults) {
        // Answer bytes touched: [0] status, [2..3] sequence, [6] class, [7] command. Fault values
        // are cut to bytes.
        switch (f.kind) {
            case FaultKind::AnswerClass: answer[6] = static_cast<std::uint8_t>(f.value); break;
            case FaultKind::AnswerCommand: answer[7] = static_cast<std::uint8_t>(f.value); break;
            case FaultKind::AnswerSeq:
                answer[2] = static_cast<std::uint8_t>(f.value >> 8);
                answer[3] = static_cast<std::uint8_t>(f.value & 0xff);
                break;
            case FaultKind::AnswerStatus:
                answer[0] = static_cast<std::uint8_t>(f.value);
                undo = undo || is_failure_status(f.value);
                break;
            case FaultKind::ReadFails:
            case FaultKind::ShortAnswer:
            // Kept for the next read_report() call, which consumes them.
            case FaultKind::VanishBeforeRead: pending_read_faults_.push_back(f); break;
            default: break;
        }
    }
    // For example, answer_status(0x03) on a DPI write sends the failure status and leaves
    // dpi_x/dpi_y as they were.
    if (undo) state_ = before;
    pending_answer_ = answer;
    // Vanishes after the answer is stored: the request took effect, but the read that follows is
    // made on a mouse no longer plugged.
    if (has(FaultKind::VanishBeforeRead)) vanish();
    return data.size();
}

std::expected<std::size_t, hid::BackendFailure> VirtualMouse::read_report(std::span<std::uint8_t> buffer,
                                                                          bool control_interface) {
    if (!control_interface) return std::unexpected(ioctl_failure("GFEATURE", "Broken pipe"));

    // Both checks only record violations; the read still proceeds.
    if (buffer.size() != REPORT_BUFFER_LEN) {
        violation(fmt::format("feature report read into {} bytes, expected {}", buffer.size(), REPORT_BUFFER_LEN));
    }
    if (!buffer.empty() && buffer[0] != 0x00) {
        violation(fmt::format("feature report read with report id 0x{:02x}, expected 0x00", buffer[0]));
    }
    // Only the first read after a write is tied to an exchange. A second read records a violation
    // and gets the previous answer again.
    Exchange* ex = nullptr;
    if (awaiting_read_ && !exchanges_.empty()) {
        ex = &exchanges_.back();
        ex->read_at = Clock::now();
    } else {
        violation("feature report read without a request before it");
    }
    awaiting_read_ = false;

    // The vector is cleared after the move because a moved-from vector's contents are unspecified.
    // Read faults apply to this read only, whatever its outcome.
    const auto faults = std::move(pending_read_faults_);
    pending_read_faults_.clear();
    for (const auto& f : faults) {
        if (f.kind == FaultKind::ReadFails) {
            // Dropping the pending answer makes a later read return the older last_answer_.
            pending_answer_.reset();
            return std::unexpected(ioctl_failure("GFEATURE", f.os_text));
        }
    }

    // The mouse answers with what it holds: the answer to the last request, else the last answer.
    if (pending_answer_) last_answer_ = *pending_answer_;
    pending_answer_.reset();
    // Before any answer has been read, a read gives all zero bytes.
    const ReportBytes answer = last_answer_.value_or(ReportBytes{});

    BufferBytes out{};
    // Length is 91 with the report id (out[0] stays 0x00) or 90 without, then capped by
    // ShortAnswer and by the buffer. Example: id on, short_answer(40), 91-byte buffer gives 40
    // bytes: the id plus the first 39 answer bytes.
    std::size_t length = REPORT_LEN;
    if (answers_include_report_id_) {
        std::ranges::copy(answer, out.begin() + 1);
        length = REPORT_BUFFER_LEN;
    } else {
        std::ranges::copy(answer, out.begin());
    }
    for (const auto& f : faults) {
        if (f.kind == FaultKind::ShortAnswer) length = std::min(length, f.length);
    }
    length = std::min(length, buffer.size());
    std::copy_n(out.begin(), length, buffer.begin());
    if (ex != nullptr) ex->answer_length = length;
    return length;
}

// Only plugged_ and paths_ change; interfaces_ and generation_ keep their values.
void VirtualMouse::vanish() {
    plugged_ = false;
    paths_.clear();
}

}  // namespace orvik::sim
