// The answer path: a HID device whose every answer comes from the fuzzer (length, status, class,
// command, sequence, arguments; failed writes and reads with fuzzer-chosen texts; short writes)
// drives transact, every query and every settings command for a fuzzer-chosen catalog model.
//
// Each operation's outcome is checked against what the protocol rules give for the exchanges the
// device saw, worked out here independently of the library:
//   - the request bytes: header, arguments, CRC, zero padding, transaction id of the capability;
//   - a capability the model lacks or an argument out of bounds: the error, and nothing sent;
//   - per exchange: send failure / short write / read failure -> classified backend error,
//     a length other than 90 or 91 -> ShortRead with that count, class/cmd/seq differing ->
//     ResponseMismatch, status 0..2 success, 3/4/5 the command errors, above 5 UnknownStatus;
//   - the first failing exchange ends the operation: nothing is sent after it, nothing is read
//     after a failed write;
//   - on success, the decoded values, within their types (serial valid UTF-8, percentages <= 100).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "check.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/log.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/hid/transport.hpp"

namespace hid = orvik::hid;
using hid::DeviceError;
using hid::Report;

namespace {

using Buffer = std::array<std::uint8_t, 91>;

// ---------------------------------------------------------------------------------------------
// The scripted device

struct Record {
    Buffer sent{};
    std::size_t sent_len = 0;
    std::optional<std::string> send_failure;
    std::size_t written = 0;
    bool read_called = false;
    std::optional<std::string> read_failure;
    Buffer answer{};
    std::size_t answer_len = 0;
};

constexpr std::string_view OS_TEXTS[] = {
    "No such device", "Permission denied", "Broken pipe", "Input/output error", "No such file or directory",
    "Connection timed out", "Device or resource busy", "Access is denied", "device not connected",
};

class ScriptedHid final : public hid::HidDevice {
public:
    explicit ScriptedHid(FuzzedDataProvider& fdp) : fdp_(fdp) {}

    std::vector<Record> records;

    std::expected<std::size_t, hid::BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        Record& r = records.emplace_back();
        std::copy_n(data.begin(), std::min(data.size(), r.sent.size()), r.sent.begin());
        r.sent_len = data.size();
        // One byte picks the outcome: 244 to 255 fail the write, 232 to 243 write fewer bytes than
        // asked, anything lower writes all of them. Once the input is used up, FuzzedDataProvider
        // returns 0 here, so late exchanges become clean full writes.
        const auto choice = fdp_.ConsumeIntegral<std::uint8_t>();
        // The failure text is kept in the record, so expected_step can classify exactly the text
        // the library received.
        if (choice >= 244) {
            r.send_failure = failure_text("SFEATURE");
            return std::unexpected(hid::BackendFailure{*r.send_failure});
        }
        // The empty-data guard keeps the range 0..size-1 from wrapping. A choice in 232..243 on an
        // empty write falls through to a full write of 0 bytes.
        if (choice >= 232 && !data.empty()) {
            r.written = fdp_.ConsumeIntegralInRange<std::size_t>(0, data.size() - 1);
            return r.written;
        }
        r.written = data.size();
        return r.written;
    }

    // Checks how the library reads before answering: exactly one read per record, only after a
    // full write, into a 91-byte buffer that is all zero, so the report id is 0.
    std::expected<std::size_t, hid::BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        FUZZ_CHECK(!records.empty() && !records.back().read_called, "a read without a write before it");
        Record& r = records.back();
        FUZZ_CHECK(!r.send_failure && r.written == r.sent_len, "a read after a failed or short write");
        r.read_called = true;
        FUZZ_CHECK(buffer.size() == 91, fmt::format("read buffer of {} bytes", buffer.size()));
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }),
                   "read buffer not cleared to zero with report id 0");

        // 240 to 255 make the read fail. Nothing else is consumed for this read then, and
        // answer_len stays 0.
        if (fdp_.ConsumeIntegral<std::uint8_t>() >= 240) {
            r.read_failure = failure_text("GFEATURE");
            return std::unexpected(hid::BackendFailure{*r.read_failure});
        }

        // Below 200 gives 91, 200..229 gives 90, and 230 or more gives any count 0..300. That
        // count can still land on 90 or 91, so expected_step treats it by value, not by this
        // choice.
        const auto length_choice = fdp_.ConsumeIntegral<std::uint8_t>();
        std::size_t length = 91;
        if (length_choice >= 230) length = fdp_.ConsumeIntegralInRange<std::size_t>(0, 300);
        else if (length_choice >= 200) length = 90;

        // The report proper: by default an answer to the request that was sent.
        std::array<std::uint8_t, 90> report{};
        // Copies bytes 1..90 of the request, dropping the report id. By default the answer
        // therefore echoes the class, command and sequence that were sent.
        std::copy_n(r.sent.begin() + 1, 90, report.begin());
        // 232+ rewrites the class byte, 216..231 the command byte, 200..215 both sequence bytes.
        // The new value may equal the old one. expected_step compares the bytes actually stored,
        // so that case counts as a match.
        const auto mismatch = fdp_.ConsumeIntegral<std::uint8_t>();
        if (mismatch >= 232) report[6] = fdp_.ConsumeIntegral<std::uint8_t>();
        else if (mismatch >= 216) report[7] = fdp_.ConsumeIntegral<std::uint8_t>();
        else if (mismatch >= 200) {
            const auto seq = fdp_.ConsumeIntegral<std::uint16_t>();
            report[2] = static_cast<std::uint8_t>(seq >> 8);
            report[3] = static_cast<std::uint8_t>(seq);
        }
        const auto status_choice = fdp_.ConsumeIntegral<std::uint8_t>();
        // Below 160 gives status 0..2, 160..219 gives 3..5, and above that any byte, which may
        // itself fall in 0..5.
        report[0] = status_choice < 160   ? status_choice % 3
                    : status_choice < 220 ? 3 + status_choice % 3
                                          : fdp_.ConsumeIntegral<std::uint8_t>();
        report[1] = fdp_.ConsumeIntegral<std::uint8_t>();  // txn: not compared
        report[4] = fdp_.ConsumeIntegral<std::uint8_t>();  // protocol type: not compared
        report[5] = fdp_.ConsumeIntegral<std::uint8_t>();  // size: only the trace line reads it
        const auto args = fdp_.ConsumeBytes<std::uint8_t>(80);
        // Fewer than 80 bytes come back when the input runs short. Zeroing first keeps the
        // request's own arguments from showing through in the answer.
        std::fill(report.begin() + 8, report.begin() + 88, 0);
        std::copy(args.begin(), args.end(), report.begin() + 8);
        report[88] = fdp_.ConsumeIntegral<std::uint8_t>();  // CRC: not verified
        report[89] = fdp_.ConsumeIntegral<std::uint8_t>();

        // A 90-byte answer has no report id and starts at byte 0. Every other length puts a zero
        // report id first, then the 90 report bytes.
        Buffer out{};
        if (length == 90) {
            std::copy(report.begin(), report.end(), out.begin());
        } else {
            std::copy(report.begin(), report.end(), out.begin() + 1);  // after the report id
        }
        // Only min(length, 91) bytes reach the caller, but the returned count is length itself.
        // For example 300 returns 300 with 91 bytes filled, and 10 fills just the first 10 bytes
        // of the 91-byte layout.
        std::copy_n(out.begin(), std::min(length, buffer.size()), buffer.begin());
        // The full layout is kept whatever the length. expected_step decodes it only for lengths
        // 90 and 91.
        r.answer = out;
        r.answer_len = length;
        return length;
    }

private:
    // Builds a prefix (the ioctl form naming the call, the bare prefix, or none), then either a
    // listed OS text or up to 48 arbitrary characters. Arbitrary text can still hold words that
    // expected_backend maps to permission or disconnect.
    std::string failure_text(std::string_view which) {
        std::string text;
        switch (fdp_.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: text = fmt::format("hidapi error: ioctl ({}): ", which); break;
        case 1: text = "hidapi error: "; break;
        default: break;
        }
        if (fdp_.ConsumeBool()) {
            text += fdp_.PickValueInArray(OS_TEXTS);
        } else {
            text += fdp_.ConsumeRandomLengthString(48);
        }
        return text;
    }

    FuzzedDataProvider& fdp_;
};

// ---------------------------------------------------------------------------------------------
// The rules, written out independently

Buffer encode(const Report& r) {
    // Wire form of a request: byte 0 is report id 0, then status, txn, big-endian seq, protocol
    // type, size, class and command. The 80 arguments start at byte 9, the CRC sits at byte 89,
    // and byte 90 stays zero.
    Buffer b{};
    b[1] = r.status;
    b[2] = r.txn;
    b[3] = static_cast<std::uint8_t>(r.seq >> 8);
    b[4] = static_cast<std::uint8_t>(r.seq);
    b[5] = r.protocol_type;
    b[6] = r.size;
    b[7] = r.command_class;
    b[8] = r.command_id;
    std::copy(r.args.begin(), r.args.end(), b.begin() + 9);
    // XOR over bytes 3..88, so status and txn are left out. For read_serial's request (size 0x16,
    // class 0x00, cmd 0x82) with seq, protocol type and arguments all zero: 0x16 ^ 0x82 = 0x94.
    std::uint8_t crc = 0;
    for (std::size_t i = 3; i <= 88; ++i) crc ^= b[i];
    b[89] = crc;
    return b;
}

Report request(std::uint8_t txn, std::uint8_t cls, std::uint8_t cmd, std::uint8_t size,
               std::initializer_list<std::uint8_t> args = {}) {
    // Status, seq, protocol type and any arguments past the list keep whatever Report's default
    // gives them.
    Report r;
    r.txn = txn;
    r.command_class = cls;
    r.command_id = cmd;
    r.size = size;
    std::copy(args.begin(), args.end(), r.args.begin());
    return r;
}

// Lowercases only ASCII letters, then tests permission words before disconnect words. A text
// holding both "permission" and "not connected" therefore gives permission_denied. Anything
// unmatched becomes Backend carrying the original, un-lowered text. Example: "hidapi error: Access
// is denied" gives permission_denied, "Broken pipe" gives Backend.
DeviceError expected_backend(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("permission") || has("eacces") || has("access is denied")) return DeviceError::permission_denied();
    if (has("no such device") || has("disconnect") || has("not connected") || has("enoent"))
        return DeviceError::disconnected();
    return DeviceError::backend(hid::BackendFailure{text});
}

struct Step {
    // Either an error, or the decoded answer with the error empty.
    std::optional<DeviceError> error;
    Report answer;
};

// Replays one exchange in the order the rules give: send failure, short write, read failure,
// length, echo match, then status. The earliest of these that applies decides the result.
Step expected_step(const Record& r) {
    if (r.send_failure) return {expected_backend(*r.send_failure), {}};
    // The short-write text contains none of the classifying words, so for example "only sent 40
    // out of 91 bytes" always yields a Backend error carrying that text.
    if (r.written < r.sent_len) {
        return {expected_backend(fmt::format("Failed to send all data: only sent {} out of {} bytes", r.written, r.sent_len)), {}};
    }
    FUZZ_CHECK(r.read_called, "no read after a successful write");
    if (r.read_failure) return {expected_backend(*r.read_failure), {}};
    // Reports the count received and 90 as wanted. Counts of 0, 89, 92 and 300 all land here.
    if (r.answer_len != 90 && r.answer_len != 91) return {DeviceError::short_read(r.answer_len, 90), {}};

    // A 91-byte answer skips the report id, while a 90-byte answer is decoded from byte 0.
    const std::uint8_t* p = r.answer.data() + (r.answer_len == 91 ? 1 : 0);
    Report a;
    a.status = p[0];
    a.txn = p[1];
    a.seq = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    a.protocol_type = p[4];
    a.size = p[5];
    a.command_class = p[6];
    a.command_id = p[7];
    std::copy_n(p + 8, 80, a.args.begin());

    // Only class, command and sequence are compared with the request's bytes 7, 8 and 3..4. The
    // answer's txn, protocol type and size are never compared.
    const std::uint16_t sent_seq = static_cast<std::uint16_t>(r.sent[3] << 8 | r.sent[4]);
    if (a.command_class != r.sent[7] || a.command_id != r.sent[8] || a.seq != sent_seq)
        return {DeviceError::response_mismatch(), {}};
    // Status is only looked at after the echo matched, so a mismatched answer with status 3 gives
    // ResponseMismatch, not CommandFailed.
    switch (a.status) {
    case 0: case 1: case 2: return {std::nullopt, a};
    case 3: return {DeviceError::command_failed(), {}};
    case 4: return {DeviceError::command_timed_out(), {}};
    case 5: return {DeviceError::command_not_supported(), {}};
    default: return {DeviceError::unknown_status(a.status), {}};
    }
}

// Kind number plus message, for check failure details.
std::string describe(const DeviceError& e) { return fmt::format("kind {} '{}'", static_cast<int>(e.kind()), e.message()); }

// What an operation should do before any exchange: refuse, or send these requests in order.
struct Plan {
    // Set when the operation must fail before any write. requests then stays empty.
    std::optional<DeviceError> refusal;
    std::vector<Report> requests;
};

// Small builders so each case in run_operation states its plan in one expression.
Plan refuse(DeviceError e) { return Plan{std::move(e), {}}; }
Plan invalid(std::string_view text) { return refuse(DeviceError::invalid_argument(text)); }
Plan send(std::vector<Report> requests) { return Plan{std::nullopt, std::move(requests)}; }

// Big-endian 16 bits from two argument bytes. Arguments 0x03, 0x20 give 800.
std::uint16_t be16(const Report& r, std::size_t at) { return static_cast<std::uint16_t>(r.args[at] << 8 | r.args[at + 1]); }
// Rounds raw*100/255 to the nearest whole number. 255 gives 100, 128 gives 12927/255 = 50, and 0
// gives 0, so the result never exceeds 100.
std::uint8_t percent(std::uint8_t raw) { return static_cast<std::uint8_t>((raw * 100 + 127) / 255); }
// Callers only use this when the model has lighting. For product 0x0067 it returns the fixed 0x3f
// without touching lighting.
std::uint8_t brightness_txn(const hid::DeviceModel& m) { return m.product_id == 0x0067 ? 0x3f : m.lighting->txn_id; }
// Big-endian, matching be16. 800 is stored as 0x03, 0x20.
void put16(Report& r, std::size_t at, unsigned v) {
    r.args[at] = static_cast<std::uint8_t>(v >> 8);
    r.args[at + 1] = static_cast<std::uint8_t>(v);
}

// Checks `got` against the plan and the exchanges the device saw. On success, `check_value`
// receives the answers.
template <class T, class CheckValue>
void verify(const char* op, const hid::Result<T>& got, const Plan& plan, const ScriptedHid& hid,
            CheckValue&& check_value) {
    // Runs before the plan is consulted, on every non-Backend error, whether planned or not.
    // Backend messages carry OS text, so they are left out of the format rule.
    if (!got && got.error().kind() != hid::ErrorKind::Backend) {
        // Fixed display texts: no trailing full stop, no line break.
        const std::string text = got.error().message();
        FUZZ_CHECK(!text.empty() && text.back() != '.' && text.find('\n') == std::string::npos, text);
    }
    // A refusal must match exactly and must come with no exchange at all.
    if (plan.refusal) {
        FUZZ_CHECK(!got && got.error() == *plan.refusal,
                   fmt::format("{}: expected {} before sending, got {}", op, describe(*plan.refusal),
                               got ? "success" : describe(got.error())));
        FUZZ_CHECK(hid.records.empty(), fmt::format("{}: {} exchanges although refused", op, hid.records.size()));
        return;
    }
    // At least one write, and never more than planned. The upper bound stops indexing
    // plan.requests past its end below.
    FUZZ_CHECK(!hid.records.empty() && hid.records.size() <= plan.requests.size(),
               fmt::format("{}: {} writes, plan has {}", op, hid.records.size(), plan.requests.size()));
    std::vector<Report> answers;
    for (std::size_t i = 0; i < hid.records.size(); ++i) {
        const Record& r = hid.records[i];
        // Every write must be the full 91 bytes and byte-for-byte the encoded planned request.
        FUZZ_CHECK(r.sent_len == 91, fmt::format("{}: write of {} bytes", op, r.sent_len));
        FUZZ_CHECK(r.sent == encode(plan.requests[i]),
                   fmt::format("{}: request {} bytes differ from the rules (class {:02x} cmd {:02x})", op, i,
                               plan.requests[i].command_class, plan.requests[i].command_id));
        // A failing exchange must be the last one recorded, and the operation must return exactly
        // that error.
        Step step = expected_step(r);
        if (step.error) {
            FUZZ_CHECK(i + 1 == hid.records.size(), fmt::format("{}: write {} after a failed exchange", op, i + 1));
            FUZZ_CHECK(!got && got.error() == *step.error,
                       fmt::format("{}: exchange {} should give {}, got {}", op, i, describe(*step.error),
                                   got ? "success" : describe(got.error())));
            return;
        }
        answers.push_back(step.answer);
    }
    // Reached only when every recorded exchange succeeded. A library that stopped early without an
    // error fails here.
    FUZZ_CHECK(answers.size() == plan.requests.size(),
               fmt::format("{}: stopped after {} of {} exchanges", op, answers.size(), plan.requests.size()));
    FUZZ_CHECK(got.has_value(), fmt::format("{}: every exchange succeeded, got {}", op, got ? "" : describe(got.error())));
    // Answers arrive in request order, so a[0] belongs to the first planned request.
    check_value(answers);
}

// ---------------------------------------------------------------------------------------------
// UTF-8 checks for the serial text

bool valid_utf8(std::string_view s) {
    // Rejects lead bytes 0x80..0xc1 and above 0xf4, which rules out stray continuations and
    // overlong two-byte forms. After decoding it rejects overlong three- and four-byte forms,
    // values above 0x10ffff and surrogates. For example ED A0 80 decodes to 0xd800 and is
    // rejected.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >= 0xc2 && b <= 0xdf) ? 2 : (b >= 0xe0 && b <= 0xef) ? 3 : (b >= 0xf0 && b <= 0xf4) ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3f);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// Keeps the bytes below 0x80, in order.
std::string ascii_only(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    }
    return out;
}

// The raw serial is the arguments up to the first zero within the first 22 bytes. Valid raw bytes
// must come back unchanged. Otherwise the plain ASCII must survive in order, U+FFFD must appear,
// and each raw byte may grow to at most three bytes. For example raw "AB\xff" must keep "AB", hold
// EF BF BD, and be at most 9 bytes long.
void check_serial(const std::string& serial, const Report& answer) {
    const auto* first = answer.args.data();
    const auto* end = std::find(first, first + 22, std::uint8_t{0});
    const std::string raw(reinterpret_cast<const char*>(first), static_cast<std::size_t>(end - first));
    FUZZ_CHECK(valid_utf8(serial), "serial is not valid UTF-8");
    FUZZ_CHECK(serial.find('\0') == std::string::npos, "serial holds a zero byte");
    FUZZ_CHECK(ascii_only(serial) == ascii_only(raw), "serial lost or gained plain characters");
    if (valid_utf8(raw)) {
        FUZZ_CHECK(serial == raw, "valid serial bytes changed");
    } else {
        FUZZ_CHECK(serial.find("\xef\xbf\xbd") != std::string::npos, "invalid serial bytes without U+FFFD");
        FUZZ_CHECK(serial.size() <= 3 * raw.size(), "serial text too long");
    }
}

// ---------------------------------------------------------------------------------------------
// Fuzzer-chosen arguments

std::uint16_t pick_dpi(FuzzedDataProvider& fdp) {
    // Below 200 stays within 100..45000. Otherwise any 16-bit value is possible, including 0 and
    // values above 45000.
    return fdp.ConsumeIntegral<std::uint8_t>() < 200 ? fdp.ConsumeIntegralInRange<std::uint16_t>(100, 45000)
                                                     : fdp.ConsumeIntegral<std::uint16_t>();
}

hid::Rgb pick_rgb(FuzzedDataProvider& fdp) {
    // Braced initialisers evaluate in order, so red, green and blue are consumed in that order.
    return hid::Rgb{fdp.ConsumeIntegral<std::uint8_t>(), fdp.ConsumeIntegral<std::uint8_t>(),
                    fdp.ConsumeIntegral<std::uint8_t>()};
}

hid::LedZone pick_zone(FuzzedDataProvider& fdp, const hid::DeviceModel& m) {
    // Either the model's first zone or a made-up zone with an arbitrary id. The operations are
    // expected to pass that id through unchecked.
    if (m.lighting && !m.lighting->zones.empty() && fdp.ConsumeBool()) return m.lighting->zones.front();
    return hid::LedZone{"fuzz", fdp.ConsumeIntegral<std::uint8_t>()};
}

hid::Effect pick_effect(FuzzedDataProvider& fdp) {
    // Case order follows the variant order, because effect_plan uses effect.index() as the effect
    // code.
    switch (fdp.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return hid::effect::Off{};
    case 1: return hid::effect::Static{pick_rgb(fdp)};
    case 2: return hid::effect::Spectrum{};
    case 3: return hid::effect::BreathRandom{};
    case 4: return hid::effect::BreathSingle{pick_rgb(fdp)};
    case 5: {
        // Taken first so the two colours are consumed in a fixed order.
        auto first = pick_rgb(fdp);
        return hid::effect::BreathDual{first, pick_rgb(fdp)};
    }
    default: {
        auto speed = fdp.ConsumeIntegral<std::uint8_t>();
        return hid::effect::Reactive{speed, pick_rgb(fdp)};
    }
    }
}

Plan effect_plan(const hid::DeviceModel& m, const hid::LedZone& zone, const hid::Effect& effect) {
    // Refuses without lighting, and also when the variant index is missing from the model's effect
    // list, before anything is sent.
    if (!m.lighting) return refuse(DeviceError::command_not_supported());
    const auto code = static_cast<std::uint8_t>(effect.index());
    if (std::find(m.lighting->effects.begin(), m.lighting->effects.end(), code) == m.lighting->effects.end())
        return refuse(DeviceError::command_not_supported());
    const std::uint8_t txn = m.lighting->txn_id;
    // Static on product 0x0067 sends two requests and ignores the zone. The second request repeats
    // the colour three times.
    if (const auto* s = std::get_if<hid::effect::Static>(&effect); s && m.product_id == 0x0067) {
        const auto c = s->colour;
        return send({request(txn, 0x0f, 0x02, 0x06, {0x00, 0x00, 0x08}),
                     request(txn, 0x0f, 0x03, 0x0e, {0, 0, 0, 0, 0x02, c.r, c.g, c.b, c.r, c.g, c.b, c.r, c.g, c.b})});
    }
    const std::uint8_t z = zone.id;
    Report r;
    if (std::holds_alternative<hid::effect::Off>(effect)) r = request(txn, 0x0f, 0x02, 0x06, {1, z, 0x00});
    else if (const auto* e = std::get_if<hid::effect::Static>(&effect))
        r = request(txn, 0x0f, 0x02, 0x09, {1, z, 1, 0, 0, 1, e->colour.r, e->colour.g, e->colour.b});
    else if (std::holds_alternative<hid::effect::Spectrum>(effect)) r = request(txn, 0x0f, 0x02, 0x06, {1, z, 0x03});
    else if (std::holds_alternative<hid::effect::BreathRandom>(effect)) r = request(txn, 0x0f, 0x02, 0x06, {1, z, 0x02});
    else if (const auto* e = std::get_if<hid::effect::BreathSingle>(&effect))
        r = request(txn, 0x0f, 0x02, 0x09, {1, z, 2, 1, 0, 1, e->colour.r, e->colour.g, e->colour.b});
    else if (const auto* e = std::get_if<hid::effect::BreathDual>(&effect))
        r = request(txn, 0x0f, 0x02, 0x0c,
                    {1, z, 2, 2, 0, 2, e->first.r, e->first.g, e->first.b, e->second.r, e->second.g, e->second.b});
    else if (const auto* e = std::get_if<hid::effect::Reactive>(&effect)) {
        // Speed is clamped to 1..4, so 0 becomes 1 and 9 becomes 4.
        const std::uint8_t s = e->speed == 0 ? 1 : e->speed > 4 ? 4 : e->speed;
        r = request(txn, 0x0f, 0x02, 0x09, {1, z, 5, 0, s, 1, e->colour.r, e->colour.g, e->colour.b});
    }
    return send({r});
}

// Both bounds count as inside.
bool in(std::uint16_t v, std::uint16_t lo, std::uint16_t hi) { return v >= lo && v <= hi; }

// ---------------------------------------------------------------------------------------------

void run_operation(FuzzedDataProvider& fdp, const hid::Device& device, ScriptedHid& hid) {
    // Records are cleared first, so verify sees only this operation's exchanges.
    const hid::DeviceModel& m = device.model();
    hid.records.clear();
    const auto none = [](const std::vector<Report>&) {};
    const auto not_supported = refuse(DeviceError::command_not_supported());

    // Sixteen operations; 15 falls to the default, set_effect.
    switch (fdp.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: {  // transact with an arbitrary request
        Report req;
        // Status, seq and protocol type are arbitrary too. Since the plan is this request itself,
        // verify requires them on the wire exactly as given.
        req.status = fdp.ConsumeIntegral<std::uint8_t>();
        req.txn = fdp.ConsumeIntegral<std::uint8_t>();
        req.seq = fdp.ConsumeIntegral<std::uint16_t>();
        req.protocol_type = fdp.ConsumeIntegral<std::uint8_t>();
        req.size = fdp.ConsumeIntegral<std::uint8_t>();
        req.command_class = fdp.ConsumeIntegral<std::uint8_t>();
        req.command_id = fdp.ConsumeIntegral<std::uint8_t>();
        const auto args = fdp.ConsumeBytes<std::uint8_t>(fdp.ConsumeIntegralInRange<std::size_t>(0, 80));
        std::copy(args.begin(), args.end(), req.args.begin());
        const Report before = req;
        // Zero timeout over the device's own HID handle.
        auto got = hid::transact(hid::Transport{*device.hid, std::chrono::nanoseconds::zero()}, req);
        FUZZ_CHECK(req == before, "transact changed the request");
        verify("transact", got, send({before}), hid, [&](const std::vector<Report>& a) {
            FUZZ_CHECK(*got == a[0], "transact returned another report than the one read");
        });
        break;
    }
    case 1: {
        auto got = hid::read_serial(device);
        verify("read_serial", got, send({request(m.serial_txn_id, 0x00, 0x82, 0x16)}), hid,
               [&](const std::vector<Report>& a) { check_serial(*got, a[0]); });
        break;
    }
    case 2: {
        auto got = hid::read_firmware(device);
        verify("read_firmware", got, send({request(m.firmware_txn_id, 0x00, 0x81, 0x02)}), hid,
               [&](const std::vector<Report>& a) {
                   FUZZ_CHECK(got->major == a[0].args[0] && got->minor == a[0].args[1], "firmware bytes");
               });
        break;
    }
    case 3: {
        auto got = hid::read_dpi(device);
        // A model without DPI support must refuse with command_not_supported and write nothing.
        verify("read_dpi", got, m.dpi ? send({request(m.dpi->txn_id, 0x04, 0x85, 0x07, {0x01})}) : not_supported, hid,
               [&](const std::vector<Report>& a) {
                   FUZZ_CHECK(got->x == be16(a[0], 1) && got->y == be16(a[0], 3), "DPI decoding");
               });
        break;
    }
    case 4: {
        auto got = hid::read_polling_rate(device);
        verify("read_polling_rate", got, m.polling ? send({request(m.polling->txn_id, 0x00, 0x85, 0x01)}) : not_supported,
               hid, [&](const std::vector<Report>& a) {
                   const auto code = a[0].args[0];
                   // Only three codes map to a rate. Any other code must give an empty optional
                   // rather than an error.
                   const std::optional<std::uint16_t> want = code == 0x01   ? std::optional<std::uint16_t>(1000)
                                                             : code == 0x02 ? std::optional<std::uint16_t>(500)
                                                             : code == 0x08 ? std::optional<std::uint16_t>(125)
                                                                            : std::nullopt;
                   FUZZ_CHECK(*got == want, fmt::format("rate code {:02x}", code));
               });
        break;
    }
    case 5: {
        const auto zone = pick_zone(fdp, m);
        auto got = hid::read_brightness(device, zone);
        verify("read_brightness", got,
               m.lighting ? send({request(brightness_txn(m), 0x0f, 0x84, 0x03, {0x01, zone.id})}) : not_supported, hid,
               [&](const std::vector<Report>& a) { FUZZ_CHECK(*got == a[0].args[2], "brightness byte"); });
        break;
    }
    case 6: {
        auto got = hid::read_dpi_stages(device);
        verify("read_dpi_stages", got, m.dpi ? send({request(m.dpi->txn_id, 0x04, 0x86, 0x26, {0x01})}) : not_supported,
               hid, [&](const std::vector<Report>& a) {
                   const Report& r = a[0];
                   // The count byte is capped at 11. Stage i has x at arguments 4+7i and y at
                   // 6+7i, so stage 10's y is at 76..77, inside the 80 argument bytes.
                   const std::size_t n = std::min<std::size_t>(r.args[2], 11);
                   FUZZ_CHECK(got->active_stage == r.args[1], "active stage");
                   FUZZ_CHECK(got->stages.size() == n, fmt::format("{} stages for count {}", got->stages.size(), r.args[2]));
                   for (std::size_t i = 0; i < n; ++i) {
                       FUZZ_CHECK(got->stages[i].x == be16(r, 4 + 7 * i) && got->stages[i].y == be16(r, 6 + 7 * i),
                                  fmt::format("stage {}", i));
                   }
               });
        break;
    }
    case 7: {
        auto got = hid::read_battery(device);
        Plan plan = not_supported;
        if (m.battery_txn_id) {
            const auto t = *m.battery_txn_id;
            // Three exchanges in order: level, charging, threshold. A failure in the first means
            // the other two are never written.
            plan = send({request(t, 0x07, 0x80, 0x02), request(t, 0x07, 0x84, 0x02), request(t, 0x07, 0x81, 0x01)});
        }
        verify("read_battery", got, plan, hid, [&](const std::vector<Report>& a) {
            // Level uses the second argument of the first answer, charging the second argument of
            // the second answer, and the threshold the first argument of the third answer.
            FUZZ_CHECK(got->level == percent(a[0].args[1]) && got->level <= 100, "battery level");
            FUZZ_CHECK(got->charging == (a[1].args[1] != 0), "charging flag");
            FUZZ_CHECK(got->low_threshold == percent(a[2].args[0]) && got->low_threshold <= 100, "threshold");
        });
        break;
    }
    case 8: {
        auto got = hid::read_idle_time(device);
        verify("read_idle_time", got, m.idle ? send({request(m.idle->txn_id, 0x07, 0x83, 0x02)}) : not_supported, hid,
               [&](const std::vector<Report>& a) { FUZZ_CHECK(*got == be16(a[0], 0), "idle seconds"); });
        break;
    }
    case 9: {
        const auto x = pick_dpi(fdp);
        // Half the time y repeats x.
        const auto y = fdp.ConsumeBool() ? x : pick_dpi(fdp);
        Plan plan = not_supported;
        if (m.dpi) {
            // The range check against the model comes before the clamp. The clamp only changes a
            // value if the model's range reaches past 100..45000. For example 800 by 800 sends
            // arguments 01 03 20 03 20.
            if (!in(x, m.dpi->min_dpi, m.dpi->max_dpi) || !in(y, m.dpi->min_dpi, m.dpi->max_dpi)) {
                plan = invalid(hid::DPI_OUT_OF_RANGE);
            } else {
                Report r = request(m.dpi->txn_id, 0x04, 0x05, 0x07, {0x01});
                put16(r, 1, std::clamp<unsigned>(x, 100, 45000));
                put16(r, 3, std::clamp<unsigned>(y, 100, 45000));
                plan = send({r});
            }
        }
        verify("set_dpi", hid::set_dpi(device, x, y), plan, hid, none);
        break;
    }
    case 10: {
        // Half the time the active stage is drawn from 0..7, which often makes it valid.
        const auto active = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<std::uint8_t>(0, 7) : fdp.ConsumeIntegral<std::uint8_t>();
        std::vector<hid::DpiStage> stages(fdp.ConsumeIntegralInRange<std::size_t>(0, 12));
        for (auto& s : stages) {
            s.x = pick_dpi(fdp);
            s.y = fdp.ConsumeBool() ? s.x : pick_dpi(fdp);
        }
        Plan plan = not_supported;
        if (m.dpi) {
            const auto& d = *m.dpi;
            // The checks run in order: stage count, then active stage (1-based, so three stages
            // allow 1..3), then each stage's DPI. The first failing check decides the error.
            if (stages.empty() || stages.size() > d.max_stages) {
                plan = invalid(hid::STAGE_COUNT_OUT_OF_RANGE);
            } else if (active < 1 || active > stages.size()) {
                plan = invalid(hid::ACTIVE_STAGE_OUT_OF_RANGE);
            } else if (std::any_of(stages.begin(), stages.end(), [&](const hid::DpiStage& s) {
                           return !in(s.x, d.min_dpi, d.max_dpi) || !in(s.y, d.min_dpi, d.max_dpi);
                       })) {
                plan = invalid(hid::STAGE_DPI_OUT_OF_RANGE);
            } else {
                // At most five stages are encoded, whatever max_stages allows. Each takes 7 bytes:
                // index, x, y, and two bytes left as they were.
                const std::size_t count = std::min<std::size_t>(stages.size(), 5);
                Report r = request(d.txn_id, 0x04, 0x06, 0x26, {0x01, active, static_cast<std::uint8_t>(count)});
                for (std::size_t i = 0; i < count; ++i) {
                    r.args[3 + 7 * i] = static_cast<std::uint8_t>(i);
                    put16(r, 4 + 7 * i, stages[i].x);
                    put16(r, 6 + 7 * i, stages[i].y);
                }
                plan = send({r});
            }
        }
        verify("set_dpi_stages", hid::set_dpi_stages(device, active, stages), plan, hid, none);
        break;
    }
    case 11: {
        // 0, 250 and 8000 are included so that rates a model may lack get tried.
        static constexpr std::uint16_t RATES[] = {125, 500, 1000, 250, 0, 8000};
        const auto rate = fdp.ConsumeBool() ? fdp.PickValueInArray(RATES) : fdp.ConsumeIntegral<std::uint16_t>();
        Plan plan = not_supported;
        if (m.polling) {
            const auto& rates = m.polling->rates;
            if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
                plan = invalid(hid::POLLING_RATE_NOT_SUPPORTED);
            } else {
                // 1000 maps to 0x01 and 125 to 0x08. Any other rate the model lists, 500 included,
                // maps to 0x02.
                const std::uint8_t code = rate == 1000 ? 0x01 : rate == 125 ? 0x08 : 0x02;
                plan = send({request(m.polling->txn_id, 0x00, 0x05, 0x01, {code})});
            }
        }
        verify("set_polling_rate", hid::set_polling_rate(device, rate), plan, hid, none);
        break;
    }
    case 12: {
        // Checked against the model's bounds first, then clamped to 60..900 for the wire.
        const auto seconds = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<std::uint16_t>(0, 1000) : fdp.ConsumeIntegral<std::uint16_t>();
        Plan plan = not_supported;
        if (m.idle) {
            if (!in(seconds, m.idle->min_seconds, m.idle->max_seconds)) {
                plan = invalid(hid::IDLE_OUT_OF_RANGE);
            } else {
                Report r = request(m.idle->txn_id, 0x07, 0x03, 0x02);
                put16(r, 0, std::clamp<unsigned>(seconds, 60, 900));
                plan = send({r});
            }
        }
        verify("set_idle_time", hid::set_idle_time(device, seconds), plan, hid, none);
        break;
    }
    case 13: {
        // Values above 100 are refused. Otherwise the code is round(pct*255/100) clamped to
        // 0x0c..0x3f: 10 gives 26 (0x1a), 0 gives 0x0c, and 50 gives 128, clamped to 0x3f.
        const auto pct = fdp.ConsumeIntegral<std::uint8_t>();
        Plan plan = not_supported;
        if (m.battery_txn_id) {
            if (pct > 100) {
                plan = invalid(hid::THRESHOLD_OUT_OF_RANGE);
            } else {
                const auto code = static_cast<std::uint8_t>(std::clamp<unsigned>((pct * 255u + 50u) / 100u, 0x0c, 0x3f));
                plan = send({request(*m.battery_txn_id, 0x07, 0x01, 0x01, {code})});
            }
        }
        verify("set_low_battery_threshold", hid::set_low_battery_threshold(device, pct), plan, hid, none);
        break;
    }
    case 14: {
        const auto zone = pick_zone(fdp, m);
        const auto value = fdp.ConsumeIntegral<std::uint8_t>();
        // Any byte value is accepted. Only a missing lighting capability refuses.
        Plan plan = m.lighting ? send({request(brightness_txn(m), 0x0f, 0x04, 0x03, {0x01, zone.id, value})}) : not_supported;
        verify("set_brightness", hid::set_brightness(device, zone, value), plan, hid, none);
        break;
    }
    default: {
        const auto zone = pick_zone(fdp, m);
        const auto effect = pick_effect(fdp);
        // effect_plan refuses, or supplies the one or two requests that set_effect must send.
        verify("set_effect", hid::set_effect(device, zone, effect), effect_plan(m, zone, effect), hid, none);
        break;
    }
    }
}

void set_tracing(bool on) {
    // Remembers the last setting, so the logger is only reinstalled when the first input byte
    // flips it.
    static std::optional<bool> current;
    if (current == on) return;
    current = on;
    // Colour off, so trace lines stay plain text.
    orvik::log::install(orvik::log::Filter::parse(on ? "orvik_hid=trace" : "off"), orvik::log::ColourMode::Never);
}

}  // namespace

// Runs once, before any input, so check messages keep a copy of standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvik::fuzz::keep_report_stream();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    // The first byte sets tracing, and the next chooses the catalog model.
    set_tracing(fdp.ConsumeBool());
    const auto catalog = hid::device_catalog();
    const hid::DeviceModel& model = catalog[fdp.ConsumeIntegralInRange<std::size_t>(0, catalog.size() - 1)];

    auto owned = std::make_unique<ScriptedHid>(fdp);
    // The reference stays usable for reading records after ownership moves into the device.
    ScriptedHid& scripted = *owned;
    const hid::Device device(model, hid::OpenedHid{std::move(owned), std::chrono::nanoseconds::zero()});

    // Up to 24 operations share one device. Each one starts from cleared records.
    for (int ops = 0; ops < 24 && fdp.remaining_bytes() > 0; ++ops) run_operation(fdp, device, scripted);
    return 0;
}
