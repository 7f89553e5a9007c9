#pragma once
// A virtual Norvel mouse: an independent model of the device side of the feature-report protocol.
//
// The model works on raw report bytes only. `handle` takes the 90-byte report proper of a request
// and gives the 90-byte answer, changing the mouse's state for settings commands; it never calls
// the protocol library's encoder or its queries and commands, so that it can catch their mistakes.
// Everything a well-behaved host would never send (wrong transaction id, wrong CRC, non-zero
// status/seq/protocol type, stray argument bytes, a command for a feature the model lacks, a value
// out of the model's range, ...) is recorded as a text in `protocol_violations()`.
//
// Around the model sits a hidraw-like feature-report endpoint used by the simulated bus: it logs
// every request buffer with its time points and applies the faults armed by tests.
//
// Not thread-safe: one thread at a time uses a mouse and the bus it is plugged into.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/hid/hid_backend.hpp"
#include "orvik/sim/file_stamp.hpp"

namespace orvik::sim {

class StateFolder;

inline constexpr std::size_t REPORT_LEN = 90;         // the report proper
inline constexpr std::size_t REPORT_BUFFER_LEN = 91;  // report id + report
inline constexpr std::size_t ARGS_LEN = 80;
inline constexpr std::size_t MAX_SERIAL_LEN = 22;
inline constexpr std::size_t MAX_STAGE_RECORDS = 11;  // all that 80 argument bytes hold

// Status bytes of an answer.
inline constexpr std::uint8_t STATUS_OK = 0x02;
inline constexpr std::uint8_t STATUS_FAILED = 0x03;
inline constexpr std::uint8_t STATUS_TIMED_OUT = 0x04;
inline constexpr std::uint8_t STATUS_NOT_SUPPORTED = 0x05;

using Clock = std::chrono::steady_clock;
using ReportBytes = std::array<std::uint8_t, REPORT_LEN>;
using BufferBytes = std::array<std::uint8_t, REPORT_BUFFER_LEN>;
using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// One record of the DPI stage table as the mouse stores and reports it.
struct StageRecord {
    std::uint8_t number = 0;  // as written by the host (0-based in a well-formed write)
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    friend bool operator==(const StageRecord&, const StageRecord&) = default;
};

// Everything the mouse remembers. Tests may read and change it freely between exchanges.
struct MouseState {
    std::uint16_t dpi_x = 800;
    std::uint16_t dpi_y = 800;
    // Up to 5 records come from a write; tests may preload up to 11 (more are not answered).
    std::vector<StageRecord> stages;
    std::uint8_t active_stage = 0;  // 1-based, as reported
    std::uint8_t polling_code = 0x01;  // 0x01 1000 Hz, 0x02 500 Hz, 0x08 125 Hz
    std::map<std::uint8_t, std::uint8_t> brightness;  // zone id -> brightness; a missing zone reads 255
    // Argument bytes args[0..size) of the last accepted effect write (class 0x0f, cmd 0x02);
    // empty before the first one.
    std::vector<std::uint8_t> effect;
    std::optional<hid::EffectCode> effect_code;  // decoded from `effect`
    // Colour of the last class 0x0f cmd 0x03 write (second half of the two-request static form).
    std::optional<Colour> static_colour;
    std::uint16_t idle_seconds = 300;
    std::uint8_t battery_raw = 204;  // 0..255 scale
    bool charging = false;
    std::uint8_t threshold_raw = 0x26;
    std::string serial = "PM0000000001";  // only the first 22 bytes are answered
    std::uint8_t firmware_major = 1;
    std::uint8_t firmware_minor = 5;

    // Defaults for a model: stages 400/800/1600 with stage 2 active when it stores 3 or more,
    // one 800 stage when it stores fewer, none without stage support; brightness 255 per zone.
    static MouseState defaults_for(const hid::DeviceModel& model);

    friend bool operator==(const MouseState&, const MouseState&) = default;
};

// What can go wrong on the way to and from the mouse.
enum class FaultKind : std::uint8_t {
    OpenFails,         // opening a node of the mouse fails with `os_text`
    SendFails,         // the feature-report write fails with `os_text`
    ReadFails,         // the feature-report read fails with `os_text`
    ShortWrite,        // the write reports `length` bytes written; the mouse sees nothing
    VanishBeforeSend,  // the mouse is unplugged just before the write
    VanishBeforeRead,  // the mouse takes the request, then is unplugged before the read
    ShortAnswer,       // the read gives only `length` bytes (0..91)
    AnswerClass,       // the answer carries command class `value`
    AnswerCommand,     // the answer carries command id `value`
    AnswerSeq,         // the answer carries sequence number `value`
    AnswerStatus,      // the answer carries status `value`; a failure status (0x03 and above)
                       // also undoes the request's state change
};

struct Fault {
    FaultKind kind = FaultKind::SendFails;
    std::string os_text;     // OpenFails, SendFails, ReadFails
    std::size_t length = 0;  // ShortWrite, ShortAnswer
    std::uint16_t value = 0;  // AnswerClass, AnswerCommand, AnswerSeq, AnswerStatus

    static Fault open_fails(std::string os_text = "Permission denied");
    static Fault send_fails(std::string os_text = "Broken pipe");
    static Fault read_fails(std::string os_text = "Broken pipe");
    static Fault short_write(std::size_t written);
    static Fault vanish_before_send();
    static Fault vanish_before_read();
    static Fault short_answer(std::size_t length);
    static Fault answer_class(std::uint8_t command_class);
    static Fault answer_command(std::uint8_t command_id);
    static Fault answer_seq(std::uint16_t seq);
    static Fault answer_status(std::uint8_t status);
};

// One feature-report write that reached the mouse's endpoint, and the read that followed it.
struct Exchange {
    BufferBytes request{};           // the bytes written, zero-padded to 91
    std::size_t request_length = 0;  // bytes the host asked to write
    bool delivered = false;          // false: the write failed or was short; the mouse ignored it
    Clock::time_point sent_at{};
    std::optional<Clock::time_point> read_at;  // first read after this write
    std::optional<std::size_t> answer_length;  // bytes that read gave; empty if it failed
};

class VirtualMouse {
public:
    // Starts with MouseState::defaults_for(model). The model must outlive the mouse
    // (catalog entries always do).
    explicit VirtualMouse(const hid::DeviceModel& model);
    VirtualMouse(const hid::DeviceModel& model, MouseState state);

    VirtualMouse(const VirtualMouse&) = delete;
    VirtualMouse& operator=(const VirtualMouse&) = delete;

    const hid::DeviceModel& model() const { return *model_; }
    MouseState& state() { return state_; }
    const MouseState& state() const { return state_; }

    // ---- The device model -------------------------------------------------------------
    // One request (the 90-byte report proper, without report id) in, one answer out.
    // Settings commands change the state; problems in the request are recorded as violations.
    ReportBytes handle(std::span<const std::uint8_t, REPORT_LEN> request);

    // Texts describing every request a correct host would not have sent, oldest first.
    const std::vector<std::string>& protocol_violations() const { return violations_; }
    void clear_protocol_violations() { violations_.clear(); }

    // ---- The feature-report endpoint ----------------------------------------------------
    // Every write that reached the endpoint (also those a fault made fail), oldest first.
    const std::vector<Exchange>& exchanges() const { return exchanges_; }
    // The request buffers of exchanges(), in order.
    std::vector<BufferBytes> requests() const;
    // Number of requests the mouse actually processed.
    std::size_t handled_count() const { return handled_count_; }
    void clear_log() { exchanges_.clear(); }

    // Real hidraw answers with 91 bytes (report id first); off gives the 90-byte report alone.
    void set_answers_include_report_id(bool on) { answers_include_report_id_ = on; }
    bool answers_include_report_id() const { return answers_include_report_id_; }

    // Faults. Exchange faults count feature-report writes, OpenFails counts open attempts on the
    // mouse's nodes. `nth` = 1 is the next one.
    void arm(Fault fault) { arm(std::move(fault), 1); }
    void arm(Fault fault, std::size_t nth);
    void arm_always(Fault fault);  // every exchange (open) from now until disarm()
    void disarm();
    std::size_t armed_fault_count() const { return faults_.size(); }

    // ---- Presence on a bus (managed by SimulatedBus) --------------------------------------
    bool plugged() const { return plugged_; }
    // Node paths of the current plug-in, one per interface, in interface-list order.
    const std::vector<std::string>& paths() const { return paths_; }
    const std::vector<std::int32_t>& interfaces() const { return interfaces_; }
    hid::HidBus bus() const { return bus_; }
    // Changes on every plug-in; open handles of an older plug-in are dead.
    std::uint64_t generation() const { return generation_; }

private:
    friend class SimulatedBus;
    friend class SimHidDevice;

    struct ArmedFault {
        Fault fault;
        std::size_t countdown = 1;  // 1: applies to the next event
        bool always = false;
    };

    // Endpoint operations behind the simulated hidraw handle.
    std::optional<std::string> take_open_fault();
    std::expected<std::size_t, hid::BackendFailure> write_report(std::span<const std::uint8_t> data,
                                                                 bool control_interface);
    std::expected<std::size_t, hid::BackendFailure> read_report(std::span<std::uint8_t> buffer,
                                                                bool control_interface);
    std::vector<Fault> take_exchange_faults();

    void violation(std::string text);
    void vanish();  // leaves the bus: no longer enumerated, open handles dead

    const hid::DeviceModel* model_;
    MouseState state_;
    std::vector<std::string> violations_;

    std::vector<Exchange> exchanges_;
    std::size_t handled_count_ = 0;
    bool answers_include_report_id_ = true;
    std::vector<ArmedFault> faults_;
    std::optional<ReportBytes> pending_answer_;  // answer to the last delivered write, not yet read
    std::vector<Fault> pending_read_faults_;    // faults of the current exchange that act on the read
    std::optional<ReportBytes> last_answer_;    // what the mouse holds after an answer was read
    bool awaiting_read_ = false;                // a write came since the last read

    bool plugged_ = false;
    std::vector<std::string> paths_;
    std::vector<std::int32_t> interfaces_;
    hid::HidBus bus_ = hid::HidBus::Usb;
    std::uint64_t generation_ = 0;

    // Set when the mouse keeps its state in a folder (SimulatedBus::keep_state_in).
    struct Persistence {
        std::shared_ptr<const StateFolder> folder;
        std::string key;
        std::optional<FileStamp> seen;  // the file's stamp when last read or written
    };
    std::optional<Persistence> persistence_;
};

}  // namespace orvik::sim
