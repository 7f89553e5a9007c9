// The virtual mouse's device model: one raw request report in, one raw answer report out.
#include "orvik/sim/virtual_mouse.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace orvik::sim {
namespace {

// Offsets within the 90-byte report proper.
constexpr std::size_t STATUS = 0;
constexpr std::size_t TXN = 1;
constexpr std::size_t SEQ_HI = 2;
constexpr std::size_t SEQ_LO = 3;
constexpr std::size_t PROTOCOL_TYPE = 4;
constexpr std::size_t SIZE = 5;
constexpr std::size_t CLASS = 6;
constexpr std::size_t COMMAND = 7;
// The arguments run from byte 8 up to the CRC at 88, which gives the 80 argument bytes.
constexpr std::size_t ARGS = 8;
// The CRC is the XOR of bytes 2 to 87 (see crc_of), and the byte after it must be zero.
constexpr std::size_t CRC = 88;
constexpr std::size_t RESERVED = 89;

constexpr std::uint16_t TRIAD_PRODUCT_ID = 0x0067;  // brightness on 0x3f, two-request static colour

// Groups commands by what a model must offer. expected_txn maps each group to the transaction id a
// model wants, or to none.
enum class Feature : std::uint8_t { Serial, Firmware, Dpi, Stages, Polling, Brightness, Effect, TriadColour, Battery, Idle };

enum class Op : std::uint8_t {
    ReadSerial,
    ReadFirmware,
    ReadDpi,
    WriteDpi,
    ReadStages,
    WriteStages,
    ReadPolling,
    WritePolling,
    ReadBrightness,
    WriteBrightness,
    WriteEffect,
    WriteTriadColour,
    ReadBatteryLevel,
    ReadCharging,
    ReadThreshold,
    WriteThreshold,
    ReadIdle,
    WriteIdle,
};

// One row per known (class, id) pair. size is the value the request's SIZE byte must hold.
struct CommandInfo {
    std::uint8_t command_class;
    std::uint8_t command_id;
    std::uint8_t size;  // 0: depends on the request (effect writes)
    Feature feature;
    Op op;
    const char* name;
};

// Lookup needs class and id together, because ids repeat across classes: 0x85 is both the DPI read
// and the polling read. Every read id here has bit 7 set, and every write id has it clear.
constexpr std::array<CommandInfo, 18> COMMANDS{{
    {0x00, 0x82, 0x16, Feature::Serial, Op::ReadSerial, "serial read"},
    {0x00, 0x81, 0x02, Feature::Firmware, Op::ReadFirmware, "firmware read"},
    {0x04, 0x85, 0x07, Feature::Dpi, Op::ReadDpi, "DPI read"},
    {0x04, 0x05, 0x07, Feature::Dpi, Op::WriteDpi, "DPI write"},
    {0x04, 0x86, 0x26, Feature::Stages, Op::ReadStages, "DPI stages read"},
    {0x04, 0x06, 0x26, Feature::Stages, Op::WriteStages, "DPI stages write"},
    {0x00, 0x85, 0x01, Feature::Polling, Op::ReadPolling, "polling rate read"},
    {0x00, 0x05, 0x01, Feature::Polling, Op::WritePolling, "polling rate write"},
    {0x0f, 0x84, 0x03, Feature::Brightness, Op::ReadBrightness, "brightness read"},
    {0x0f, 0x04, 0x03, Feature::Brightness, Op::WriteBrightness, "brightness write"},
    {0x0f, 0x02, 0x00, Feature::Effect, Op::WriteEffect, "effect write"},
    {0x0f, 0x03, 0x0e, Feature::TriadColour, Op::WriteTriadColour, "static colour write"},
    {0x07, 0x80, 0x02, Feature::Battery, Op::ReadBatteryLevel, "battery level read"},
    {0x07, 0x84, 0x02, Feature::Battery, Op::ReadCharging, "charging state read"},
    {0x07, 0x81, 0x01, Feature::Battery, Op::ReadThreshold, "low-battery threshold read"},
    {0x07, 0x01, 0x01, Feature::Battery, Op::WriteThreshold, "low-battery threshold write"},
    {0x07, 0x83, 0x02, Feature::Idle, Op::ReadIdle, "idle time read"},
    {0x07, 0x03, 0x02, Feature::Idle, Op::WriteIdle, "idle time write"},
}};

// A linear scan of the table. An unknown pair gives null, which handle reports as unsupported.
const CommandInfo* find_command(std::uint8_t command_class, std::uint8_t command_id) {
    for (const auto& c : COMMANDS) {
        if (c.command_class == command_class && c.command_id == command_id) return &c;
    }
    return nullptr;
}

// The transaction id the mouse expects for a feature, or none when the model lacks it.
std::optional<std::uint8_t> expected_txn(const hid::DeviceModel& model, Feature feature) {
    switch (feature) {
        case Feature::Serial: return model.serial_txn_id;
        case Feature::Firmware: return model.firmware_txn_id;
        case Feature::Dpi:
            if (model.dpi) return model.dpi->txn_id;
            return std::nullopt;
        case Feature::Stages:
            // Stages also need max_stages above zero, even on a model that has DPI.
            if (model.dpi && model.dpi->max_stages > 0) return model.dpi->txn_id;
            return std::nullopt;
        case Feature::Polling:
            if (model.polling) return model.polling->txn_id;
            return std::nullopt;
        case Feature::Brightness:
            if (!model.lighting) return std::nullopt;
            // The 0x0067 answers brightness on 0x3f, while its effect and colour writes keep the
            // lighting txn id.
            if (model.product_id == TRIAD_PRODUCT_ID) return 0x3f;
            return model.lighting->txn_id;
        case Feature::Effect:
            if (model.lighting) return model.lighting->txn_id;
            return std::nullopt;
        case Feature::TriadColour:
            if (model.lighting && model.product_id == TRIAD_PRODUCT_ID) return model.lighting->txn_id;
            return std::nullopt;
        case Feature::Battery: return model.battery_txn_id;
        case Feature::Idle:
            if (model.idle) return model.idle->txn_id;
            return std::nullopt;
    }
    // Reached only for a Feature value outside the enum's listed values.
    return std::nullopt;
}

// Big-endian: hi 0x03 and lo 0x20 give 0x0320, which is 800.
std::uint16_t be16(std::uint8_t hi, std::uint8_t lo) { return static_cast<std::uint16_t>((hi << 8) | lo); }

// E.g. if the only non-zero bytes from 2 to 87 are SIZE 0x06 and CLASS 0x04, the CRC is 0x02. The
// status and txn bytes are not covered.
std::uint8_t crc_of(std::span<const std::uint8_t, REPORT_LEN> report) {
    std::uint8_t crc = 0;
    for (std::size_t i = SEQ_HI; i < CRC; ++i) crc ^= report[i];
    return crc;
}

// One request being judged: its argument bytes, the answer's argument bytes and the problems found.
class Judge {
public:
    // req_ views only the 80 argument bytes, so arg(i) is request[ARGS + i] and put(i) writes
    // answer[ARGS + i]. The Judge refers to the caller's answer, info and problems, and must not
    // outlive them.
    Judge(std::span<const std::uint8_t, REPORT_LEN> request, ReportBytes& answer, const CommandInfo& info,
              std::vector<std::string>& problems)
        : req_(request.subspan<ARGS, ARGS_LEN>()), answer_(answer), info_(info), problems_(problems) {}

    std::uint8_t arg(std::size_t i) const { return req_[i]; }
    // Reads bytes i and i+1, so i may be at most ARGS_LEN - 2.
    std::uint16_t arg16(std::size_t i) const { return be16(req_[i], req_[i + 1]); }
    void put(std::size_t i, std::uint8_t value) { answer_[ARGS + i] = value; }
    void put16(std::size_t i, std::uint16_t value) {
        put(i, static_cast<std::uint8_t>(value >> 8));
        put(i + 1, static_cast<std::uint8_t>(value & 0xff));
    }
    // The answer begins as a copy of the request. Reads clear the echoed arguments before writing
    // their own, while writes leave the request's arguments echoed.
    void clear_answer_args() { std::fill_n(answer_.begin() + ARGS, ARGS_LEN, std::uint8_t{0}); }

    // Records a problem unless `ok`; gives `ok`.
    bool expect(bool ok, const std::string& what) {
        // E.g. "DPI write (class 0x04 cmd 0x05): x 50 outside 100..16000".
        if (!ok) problems_.push_back(fmt::format("{} (class 0x{:02x} cmd 0x{:02x}): {}", info_.name,
                                                 info_.command_class, info_.command_id, what));
        return ok;
    }
    bool expect_arg(std::size_t i, std::uint8_t value) {
        return expect(arg(i) == value, fmt::format("args[{}] is 0x{:02x}, expected 0x{:02x}", i, arg(i), value));
    }
    // Every argument byte in [from, to) is zero.
    bool expect_zero(std::size_t from, std::size_t to) {
        bool ok = true;
        // expect_arg comes before && ok, so the checks go on after a failure and every bad byte is
        // recorded. `to` is clamped to ARGS_LEN.
        for (std::size_t i = from; i < to && i < ARGS_LEN; ++i) ok = expect_arg(i, 0x00) && ok;
        return ok;
    }

private:
    std::span<const std::uint8_t, ARGS_LEN> req_;
    ReportBytes& answer_;
    const CommandInfo& info_;
    std::vector<std::string>& problems_;
};

// code is the effect's catalog code, and size is the value the SIZE byte must hold for it.
struct EffectLayout {
    hid::EffectCode code;
    std::uint8_t size;
    // Fixed bytes from args[2] on; colour bytes follow them up to `size`.
    std::array<std::uint8_t, 4> fixed;
    std::uint8_t fixed_len;
};

// The effect kind named by the mode byte (args[2]) and, for breathing, args[3].
std::optional<EffectLayout> effect_layout(std::uint8_t mode, std::uint8_t sub) {
    switch (mode) {
        case 0x00: return EffectLayout{0, 0x06, {0x00, 0, 0, 0}, 1};
        case 0x01: return EffectLayout{1, 0x09, {0x01, 0x00, 0x00, 0x01}, 4};
        case 0x03: return EffectLayout{2, 0x06, {0x03, 0, 0, 0}, 1};
        case 0x02:
            if (sub == 0x00) return EffectLayout{3, 0x06, {0x02, 0, 0, 0}, 1};
            if (sub == 0x01) return EffectLayout{4, 0x09, {0x02, 0x01, 0x00, 0x01}, 4};
            if (sub == 0x02) return EffectLayout{5, 0x0c, {0x02, 0x02, 0x00, 0x02}, 4};
            return std::nullopt;
        case 0x05: return EffectLayout{6, 0x09, {0x05, 0x00, 0x00, 0x01}, 4};  // args[4] is the speed
        default: return std::nullopt;
    }
}

// False for a model with no lighting; otherwise true only when the model lists the code among its
// effects.
bool model_offers_effect(const hid::DeviceModel& model, hid::EffectCode code) {
    if (!model.lighting) return false;
    return std::ranges::find(model.lighting->effects, code) != model.lighting->effects.end();
}


// Both ends inclusive.
bool in_range(std::uint16_t v, std::uint16_t lo, std::uint16_t hi) { return v >= lo && v <= hi; }

// Carries out one known command for a model that has its feature; gives the answer's status.
// A settings command whose arguments a correct host would never send changes nothing and fails.
std::uint8_t apply_command(const hid::DeviceModel& model, MouseState& state, const CommandInfo& info,
                           std::span<const std::uint8_t, REPORT_LEN> request, ReportBytes& answer,
                           std::vector<std::string>& problems) {
    // Problems go to the list handle passes in, the mouse's violations_, so argument problems sit
    // beside framing problems.
    Judge j(request, answer, info, problems);
    const std::uint8_t size = request[SIZE];
    // SIZE is capped at ARGS_LEN, so an oversized SIZE, which handle already reports, cannot drive
    // checks or copies past the arguments.
    const std::size_t meaningful = std::min<std::size_t>(size, ARGS_LEN);

    switch (info.op) {
        case Op::ReadSerial: {
            // Reads record non-zero arguments as problems but still answer OK; only writes can
            // fail.
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            // The serial is cut to MAX_SERIAL_LEN bytes, and the answer bytes after it stay zero.
            const std::size_t n = std::min(state.serial.size(), MAX_SERIAL_LEN);
            for (std::size_t i = 0; i < n; ++i) j.put(i, static_cast<std::uint8_t>(state.serial[i]));
            return STATUS_OK;
        }
        case Op::ReadFirmware:
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            j.put(0, state.firmware_major);
            j.put(1, state.firmware_minor);
            return STATUS_OK;

        case Op::ReadDpi:
            j.expect_arg(0, 0x01);
            j.expect_zero(1, meaningful);
            j.clear_answer_args();
            // The answer is args[0] = 1, then x at args[1..2] and y at args[3..4], both
            // big-endian.
            j.put(0, 0x01);
            j.put16(1, state.dpi_x);
            j.put16(3, state.dpi_y);
            return STATUS_OK;
        // All checks run before any result is acted on, so one request can record both an x and a
        // y problem. State changes only if all of them pass. E.g. with a range of 100 to 16000, x
        // 0x3e80 (16000) passes and 0x3e81 fails.
        case Op::WriteDpi: {
            const auto& caps = *model.dpi;
            bool ok = j.expect_arg(0, 0x01);
            const std::uint16_t x = j.arg16(1);
            const std::uint16_t y = j.arg16(3);
            ok = j.expect(in_range(x, caps.min_dpi, caps.max_dpi),
                          fmt::format("x {} outside {}..{}", x, caps.min_dpi, caps.max_dpi)) && ok;
            ok = j.expect(in_range(y, caps.min_dpi, caps.max_dpi),
                          fmt::format("y {} outside {}..{}", y, caps.min_dpi, caps.max_dpi)) && ok;
            ok = j.expect_zero(5, meaningful) && ok;
            if (!ok) return STATUS_FAILED;
            state.dpi_x = x;
            state.dpi_y = y;
            return STATUS_OK;
        }

        // The answer is args[0] = 1, args[1] = active stage, args[2] = count, then seven bytes per
        // stage from args[3]: number, x and y big-endian, and two zero bytes. E.g. stage 2 starts
        // at 3 + 7 * 2 = 17.
        case Op::ReadStages: {
            j.expect_arg(0, 0x01);
            j.expect_zero(1, meaningful);
            j.clear_answer_args();
            const std::size_t n = std::min(state.stages.size(), MAX_STAGE_RECORDS);
            j.put(0, 0x01);
            j.put(1, state.active_stage);
            j.put(2, static_cast<std::uint8_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = 3 + 7 * i;
                j.put(at, state.stages[i].number);
                j.put16(at + 1, state.stages[i].x);
                j.put16(at + 3, state.stages[i].y);
            }
            return STATUS_OK;
        }
        // The limit is the model's max_stages, capped at five blocks. Blocks from `count` on must
        // be all zero, and stages replace the state only if every check passed.
        case Op::WriteStages: {
            const auto& caps = *model.dpi;
            const std::size_t limit = std::min<std::size_t>(caps.max_stages, 5);
            bool ok = j.expect_arg(0, 0x01);
            const std::uint8_t active = j.arg(1);
            const std::uint8_t count = j.arg(2);
            // E.g. with max_stages 3, a count of 0 or 4 fails.
            ok = j.expect(count >= 1 && count <= limit, fmt::format("stage count {} outside 1..{}", count, limit)) && ok;
            // active is counted from 1 and must not exceed count. Block numbers are counted from
            // 0.
            ok = j.expect(active >= 1 && active <= count,
                          fmt::format("active stage {} outside 1..{}", active, count)) && ok;
            std::vector<StageRecord> stages;
            for (std::size_t i = 0; i < 5; ++i) {
                const std::size_t at = 3 + 7 * i;
                if (i >= count) {
                    ok = j.expect_zero(at, at + 7) && ok;
                    continue;
                }
                const StageRecord rec{j.arg(at), j.arg16(at + 1), j.arg16(at + 3)};
                // Blocks must be numbered in order, starting at 0.
                ok = j.expect(rec.number == i, fmt::format("stage block {} numbered {}", i, rec.number)) && ok;
                ok = j.expect(in_range(rec.x, caps.min_dpi, caps.max_dpi) && in_range(rec.y, caps.min_dpi, caps.max_dpi),
                              fmt::format("stage {} DPI {}x{} outside {}..{}", i, rec.x, rec.y, caps.min_dpi,
                                          caps.max_dpi)) && ok;
                // The last two bytes of every stage block must be zero.
                ok = j.expect_zero(at + 5, at + 7) && ok;
                stages.push_back(rec);
            }
            if (!ok) return STATUS_FAILED;
            state.stages = std::move(stages);
            state.active_stage = active;
            return STATUS_OK;
        }

        case Op::ReadPolling:
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            j.put(0, state.polling_code);
            return STATUS_OK;
        case Op::WritePolling: {
            const std::uint8_t code = j.arg(0);
            // Only the three listed codes are accepted, and anything else leaves the rate
            // unchanged.
            if (!j.expect(code == 0x01 || code == 0x02 || code == 0x08,
                          fmt::format("polling code 0x{:02x} is none of 01, 02, 08", code)))
                return STATUS_FAILED;
            state.polling_code = code;
            return STATUS_OK;
        }

        case Op::ReadBrightness: {
            j.expect_arg(0, 0x01);
            j.expect_zero(2, meaningful);
            const std::uint8_t zone = j.arg(1);
            j.clear_answer_args();
            j.put(0, 0x01);
            j.put(1, zone);
            const auto it = state.brightness.find(zone);
            // A zone with no entry in the state reads as 255, the same value defaults_for gives
            // each lighting zone.
            j.put(2, it == state.brightness.end() ? 255 : it->second);
            return STATUS_OK;
        }
        // Only args[0] is checked. Any zone id is stored, even one the model does not list, and so
        // is any brightness value.
        case Op::WriteBrightness:
            if (!j.expect_arg(0, 0x01)) return STATUS_FAILED;
            state.brightness[j.arg(1)] = j.arg(2);
            return STATUS_OK;

        case Op::WriteEffect: {
            // The static colour of the 0x0067 starts with its own short form: 00 00 08.
            if (model.product_id == TRIAD_PRODUCT_ID && j.arg(0) == 0x00) {
                bool ok = j.expect(size == 0x06, fmt::format("static form has size 0x{:02x}, expected 0x06", size));
                ok = j.expect_arg(1, 0x00) && j.expect_arg(2, 0x08) && ok;
                ok = j.expect_zero(3, meaningful) && ok;
                if (!ok) return STATUS_FAILED;
                // The raw argument bytes up to SIZE are stored as the effect, under code 1, the
                // code 0x01 effect writes also get.
                state.effect.assign(request.begin() + ARGS, request.begin() + ARGS + meaningful);
                state.effect_code = 1;
                return STATUS_OK;
            }
            if (!j.expect_arg(0, 0x01)) return STATUS_FAILED;
            // The mode is args[2] and the sub-form is args[3]. args[1] is not checked on this
            // path.
            const auto layout = effect_layout(j.arg(2), j.arg(3));
            if (!j.expect(layout.has_value(), fmt::format("unknown effect mode {:02x} {:02x}", j.arg(2), j.arg(3))))
                return STATUS_NOT_SUPPORTED;
            bool ok = j.expect(size == layout->size, fmt::format("effect {} has size 0x{:02x}, expected 0x{:02x}",
                                                                 layout->code, size, layout->size));
            for (std::size_t i = 0; i < layout->fixed_len; ++i) {
                // For the reactive layout (code 6), the third fixed position, args[4], is a speed
                // from 1 to 4 rather than a fixed byte.
                if (layout->code == 6 && i == 2) {
                    const std::uint8_t speed = j.arg(4);
                    ok = j.expect(speed >= 1 && speed <= 4, fmt::format("reactive speed {} outside 1..4", speed)) && ok;
                    continue;
                }
                ok = j.expect_arg(2 + i, layout->fixed[i]) && ok;
            }
            // Six-byte forms carry no colour bytes, so every argument from args[3] on must be
            // zero.
            if (layout->size == 0x06) ok = j.expect_zero(3, meaningful) && ok;
            if (!ok) return STATUS_FAILED;
            // This is checked only after the layout, so a malformed request fails as FAILED even
            // for an effect the model lacks.
            if (!j.expect(model_offers_effect(model, layout->code),
                          fmt::format("effect {} not offered by {}", layout->code, model.name)))
                return STATUS_NOT_SUPPORTED;
            // Recorded as a problem only; the write still succeeds.
            j.expect(!(model.product_id == TRIAD_PRODUCT_ID && layout->code == 1),
                     "static colour on this model takes the two-request form");
            state.effect.assign(request.begin() + ARGS, request.begin() + ARGS + meaningful);
            state.effect_code = layout->code;
            return STATUS_OK;
        }
        // Expects args[0..3] zero, args[4] = 0x02, then three colours of three bytes at args[5],
        // args[8] and args[11], which must all be equal. E.g. 10 20 30 given three times stores
        // (0x10, 0x20, 0x30).
        case Op::WriteTriadColour: {
            bool ok = j.expect_zero(0, 4);
            ok = j.expect_arg(4, 0x02) && ok;
            const Colour colour{j.arg(5), j.arg(6), j.arg(7)};
            for (std::size_t k = 1; k < 3; ++k) {
                const Colour again{j.arg(5 + 3 * k), j.arg(6 + 3 * k), j.arg(7 + 3 * k)};
                ok = j.expect(again == colour, fmt::format("colour {} differs from the first", k + 1)) && ok;
            }
            if (!ok) return STATUS_FAILED;
            state.static_colour = colour;
            return STATUS_OK;
        }

        case Op::ReadBatteryLevel:
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            // The level goes to args[1], and args[0] stays zero.
            j.put(1, state.battery_raw);
            return STATUS_OK;
        case Op::ReadCharging:
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            j.put(1, state.charging ? 0x01 : 0x00);
            return STATUS_OK;
        case Op::ReadThreshold:
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            j.put(0, state.threshold_raw);
            return STATUS_OK;
        case Op::WriteThreshold: {
            const std::uint8_t code = j.arg(0);
            // E.g. 0x0b and 0x40 fail, while 0x0c and 0x3f pass.
            if (!j.expect(code >= 0x0c && code <= 0x3f, fmt::format("threshold code 0x{:02x} outside 0c..3f", code)))
                return STATUS_FAILED;
            state.threshold_raw = code;
            return STATUS_OK;
        }

        case Op::ReadIdle:
            j.expect_zero(0, meaningful);
            j.clear_answer_args();
            j.put16(0, state.idle_seconds);
            return STATUS_OK;
        case Op::WriteIdle: {
            const auto& caps = *model.idle;
            // A big-endian count of seconds in args[0..1]. E.g. 01 2c is 300.
            const std::uint16_t seconds = j.arg16(0);
            if (!j.expect(in_range(seconds, caps.min_seconds, caps.max_seconds),
                          fmt::format("idle {} s outside {}..{}", seconds, caps.min_seconds, caps.max_seconds)))
                return STATUS_FAILED;
            state.idle_seconds = seconds;
            return STATUS_OK;
        }
    }
    // Reached only for an Op value outside the switch.
    return STATUS_NOT_SUPPORTED;
}

}  // namespace

// Models with at least three stages start with 400, 800 and 1600 DPI and active_stage 2. Models
// with one or two stages start with a single 800 DPI stage and active_stage 1. A model without DPI
// gets no stages. Every lighting zone starts at brightness 255.
MouseState MouseState::defaults_for(const hid::DeviceModel& model) {
    MouseState s;
    if (model.dpi && model.dpi->max_stages >= 3) {
        s.stages = {{0, 400, 400}, {1, 800, 800}, {2, 1600, 1600}};
        s.active_stage = 2;
    } else if (model.dpi && model.dpi->max_stages > 0) {
        s.stages = {{0, 800, 800}};
        s.active_stage = 1;
    }
    if (model.lighting) {
        for (const auto& zone : model.lighting->zones) s.brightness[zone.id] = 255;
    }
    return s;
}

VirtualMouse::VirtualMouse(const hid::DeviceModel& model) : VirtualMouse(model, MouseState::defaults_for(model)) {}

VirtualMouse::VirtualMouse(const hid::DeviceModel& model, MouseState state) : model_(&model), state_(std::move(state)) {}

void VirtualMouse::violation(std::string text) { violations_.push_back(std::move(text)); }

// Problems never stop a request: framing and argument problems alike go to violations_. Only an
// unknown command or a missing feature skips apply_command. The answer keeps the request's bytes
// apart from what apply_command changes, then gets the status, a new CRC and a zero reserved byte.
ReportBytes VirtualMouse::handle(std::span<const std::uint8_t, REPORT_LEN> request) {
    ReportBytes answer{};
    std::ranges::copy(request, answer.begin());

    const std::uint8_t command_class = request[CLASS];
    const std::uint8_t command_id = request[COMMAND];
    const std::uint8_t size = request[SIZE];

    // Framing: what every request carries whatever the command.
    auto frame = [&](bool ok, std::string what) {
        if (!ok)
            violation(fmt::format("request class 0x{:02x} cmd 0x{:02x}: {}", command_class, command_id, what));
    };
    frame(request[STATUS] == 0, fmt::format("status byte is 0x{:02x}, expected 0x00", request[STATUS]));
    const std::uint16_t seq = be16(request[SEQ_HI], request[SEQ_LO]);
    frame(seq == 0, fmt::format("seq is 0x{:04x}, expected 0x0000", seq));
    frame(request[PROTOCOL_TYPE] == 0,
          fmt::format("protocol type is 0x{:02x}, expected 0x00", request[PROTOCOL_TYPE]));
    const std::uint8_t crc = crc_of(request);
    frame(request[CRC] == crc, fmt::format("CRC is 0x{:02x}, expected 0x{:02x}", request[CRC], crc));
    frame(request[RESERVED] == 0, fmt::format("reserved byte is 0x{:02x}, expected 0x00", request[RESERVED]));
    // A SIZE above 80 is reported here. The loop below then starts past the end and checks
    // nothing.
    frame(size <= ARGS_LEN, fmt::format("size {} exceeds the 80 argument bytes", size));
    // Only the first non-zero byte after SIZE is reported.
    for (std::size_t i = size; i < ARGS_LEN; ++i) {
        if (request[ARGS + i] != 0) {
            frame(false, fmt::format("argument byte {} is 0x{:02x} beyond size {}", i, request[ARGS + i], size));
            break;
        }
    }

    std::uint8_t status = STATUS_OK;
    const CommandInfo* info = find_command(command_class, command_id);
    if (info == nullptr) {
        frame(false, "unknown command");
        status = STATUS_NOT_SUPPORTED;
    } else if (const auto txn = expected_txn(*model_, info->feature); !txn) {
        frame(false, fmt::format("{} sent to {}, which lacks that feature", info->name, model_->name));
        status = STATUS_NOT_SUPPORTED;
    } else {
        // A wrong txn or size is reported, but the command is still carried out.
        if (request[TXN] != *txn) {
            frame(false, fmt::format("{} carries txn 0x{:02x}, {} expects 0x{:02x}", info->name, request[TXN],
                                     model_->name, *txn));
        }
        if (info->size != 0 && size != info->size) {
            frame(false, fmt::format("{} has size 0x{:02x}, expected 0x{:02x}", info->name, size, info->size));
        }
        status = apply_command(*model_, state_, *info, request, answer, violations_);
    }

    // The status overwrites the echoed status byte. It is set before the CRC, which does not cover
    // it.
    answer[STATUS] = status;
    answer[CRC] = crc_of(answer);
    answer[RESERVED] = 0;
    // Every request is counted, unsupported ones included.
    ++handled_count_;
    return answer;
}

}  // namespace orvik::sim
