/*
 * Turns setting changes into device requests. Each public setter first looks up the device model's
 * capability and answers command-not-supported when it is absent. It then checks the arguments
 * against that capability and answers invalid-argument with a fixed text when they fall outside
 * it. Only after both checks does it build a request with make_request, using the transaction id
 * from the same capability, fill the argument bytes and hand the request to send. Multi-byte
 * values are written big-endian, and colours as three bytes in r, g, b order.
 */
#include "orvik/hid/commands.hpp"

#include <algorithm>

#include "orvik/hid/exchange_lock.hpp"

namespace orvik::hid {
namespace {

Result<void> send(const Device& device, const Report& request) {
    auto answer = change_exchange(device, request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

std::unexpected<DeviceError> not_supported() { return std::unexpected(DeviceError::command_not_supported()); }
std::unexpected<DeviceError> invalid(std::string_view text) {
    return std::unexpected(DeviceError::invalid_argument(text));
}

// High byte first: 800 (0x0320) is written as 03 then 20.
void put_be16(Report& r, std::size_t at, std::uint16_t value) {
    r.args[at] = static_cast<std::uint8_t>(value >> 8);
    r.args[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

void put_rgb(Report& r, std::size_t at, Rgb c) {
    r.args[at] = c.r;
    r.args[at + 1] = c.g;
    r.args[at + 2] = c.b;
}

// Both bounds are inclusive: with dpi(7200, ...), 100 and 7200 pass and 7201 fails.
bool in_range(std::uint16_t v, const DpiCaps& caps) { return v >= caps.min_dpi && v <= caps.max_dpi; }

// The most stage blocks one request carries. Each block is seven bytes long, and the first starts
// at argument 3.
constexpr std::size_t STAGE_BLOCKS = 5;

// The request of an effect: 01, zone, then the kind's bytes.
Report effect_request(std::uint8_t txn, const LedZone& zone, const Effect& effect) {
    // Every effect kind uses this same command. head then sets the size and the bytes from
    // argument 2 on, and colours follow at argument 6, or at 6 and 9 when there are two.
    Report r = make_request(txn, 0x0f, 0x02, 0x06);
    r.args[0] = 0x01;
    r.args[1] = zone.id;
    auto head = [&r](std::uint8_t size, std::initializer_list<std::uint8_t> bytes) {
        r.size = size;
        std::copy(bytes.begin(), bytes.end(), r.args.begin() + 2);
    };
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, effect::Off>) {
                head(0x06, {0x00});
            } else if constexpr (std::is_same_v<E, effect::Static>) {
                head(0x09, {0x01, 0x00, 0x00, 0x01});
                put_rgb(r, 6, e.colour);
            } else if constexpr (std::is_same_v<E, effect::Spectrum>) {
                head(0x06, {0x03});
            } else if constexpr (std::is_same_v<E, effect::BreathRandom>) {
                head(0x06, {0x02});
            } else if constexpr (std::is_same_v<E, effect::BreathSingle>) {
                head(0x09, {0x02, 0x01, 0x00, 0x01});
                put_rgb(r, 6, e.colour);
            } else if constexpr (std::is_same_v<E, effect::BreathDual>) {
                head(0x0c, {0x02, 0x02, 0x00, 0x02});
                put_rgb(r, 6, e.first);
                put_rgb(r, 9, e.second);
            } else if constexpr (std::is_same_v<E, effect::Reactive>) {
                // Speed 0 becomes 1 and anything above 4 becomes 4, so the byte sent is always 1
                // to 4; e.g. a speed of 9 sends 4.
                const std::uint8_t speed = e.speed == 0 ? 1 : std::min<std::uint8_t>(e.speed, 4);
                head(0x09, {0x05, 0x00, speed, 0x01});
                put_rgb(r, 6, e.colour);
            }
        },
        effect);
    return r;
}

// Static colour on the Topaz Triad takes two requests; the second only after the first succeeded.
Result<void> set_static_two_step(const Device& device, std::uint8_t txn, Rgb colour) {
    // The first request switches the mode with 08 in argument 2. If it fails, its error is
    // returned and the colour frame is never sent.
    Report mode = make_request(txn, 0x0f, 0x02, 0x06);
    mode.args[2] = 0x08;
    if (auto sent = send(device, mode); !sent) return sent;
    Report frame = make_request(txn, 0x0f, 0x03, 0x0e);
    frame.args[4] = 0x02;
    // The same colour fills three consecutive rgb slots, at arguments 5, 8 and 11.
    for (std::size_t i = 0; i < 3; ++i) put_rgb(frame, 5 + 3 * i, colour);
    return send(device, frame);
}

}  // namespace

Result<void> set_dpi(const Device& device, std::uint16_t x, std::uint16_t y) {
    const auto& dpi = device.model().dpi;
    if (!dpi) return not_supported();
    // The check uses the model's own bounds; the fixed 100 to 45000 clamp below is applied only
    // after it.
    if (!in_range(x, *dpi) || !in_range(y, *dpi)) return invalid(DPI_OUT_OF_RANGE);
    Report r = make_request(dpi->txn_id, 0x04, 0x05, 0x07);
    r.args[0] = 0x01;
    put_be16(r, 1, std::clamp<std::uint16_t>(x, 100, 45000));
    put_be16(r, 3, std::clamp<std::uint16_t>(y, 100, 45000));
    return send(device, r);
}

Result<void> set_dpi_stages(const Device& device, std::uint8_t active_stage, std::span<const DpiStage> stages) {
    const auto& dpi = device.model().dpi;
    if (!dpi) return not_supported();
    // Allows one stage up to the model's limit. active_stage is 1-based, so with three stages only
    // 1, 2 or 3 pass.
    if (stages.empty() || stages.size() > dpi->max_stages) return invalid(STAGE_COUNT_OUT_OF_RANGE);
    if (active_stage < 1 || active_stage > stages.size()) return invalid(ACTIVE_STAGE_OUT_OF_RANGE);
    for (const DpiStage& s : stages) {
        if (!in_range(s.x, *dpi) || !in_range(s.y, *dpi)) return invalid(STAGE_DPI_OUT_OF_RANGE);
    }
    Report r = make_request(dpi->txn_id, 0x04, 0x06, 0x26);
    r.args[0] = 0x01;
    r.args[1] = active_stage;
    const std::size_t count = std::min(stages.size(), STAGE_BLOCKS);
    r.args[2] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Stage i starts at argument 3 + 7i; e.g. the third stage starts at 17, with its x at 18
        // and its y at 20.
        const std::size_t at = 3 + 7 * i;
        r.args[at] = static_cast<std::uint8_t>(i);  // 0-based here, while the active stage is 1-based
        put_be16(r, at + 1, stages[i].x);
        put_be16(r, at + 3, stages[i].y);
    }
    return send(device, r);
}

Result<void> set_polling_rate(const Device& device, std::uint16_t rate) {
    const auto& polling = device.model().polling;
    if (!polling) return not_supported();
    if (std::find(polling->rates.begin(), polling->rates.end(), rate) == polling->rates.end())
        return invalid(POLLING_RATE_NOT_SUPPORTED);
    Report r = make_request(polling->txn_id, 0x00, 0x05, 0x01);
    // 1000 sends 01 and 125 sends 08; any other listed rate, which in RATES is 500, sends 02.
    r.args[0] = rate == 1000 ? 0x01 : rate == 125 ? 0x08 : 0x02;
    return send(device, r);
}

Result<void> set_idle_time(const Device& device, std::uint16_t seconds) {
    const auto& idle = device.model().idle;
    if (!idle) return not_supported();
    // Both bounds are inclusive and come from the idle caps, which are 60 and 900 for every
    // catalog row.
    if (seconds < idle->min_seconds || seconds > idle->max_seconds) return invalid(IDLE_OUT_OF_RANGE);
    Report r = make_request(idle->txn_id, 0x07, 0x03, 0x02);
    put_be16(r, 0, std::clamp<std::uint16_t>(seconds, 60, 900));
    return send(device, r);
}

Result<void> set_low_battery_threshold(const Device& device, std::uint8_t percent) {
    const auto& txn = device.model().battery_txn_id;
    if (!txn) return not_supported();
    if (percent > 100) return invalid(THRESHOLD_OUT_OF_RANGE);
    Report r = make_request(*txn, 0x07, 0x01, 0x01);
    // The percent goes through threshold_code only after values above 100 have been refused.
    r.args[0] = threshold_code(percent);
    return send(device, r);
}

Result<void> set_brightness(const Device& device, const LedZone& zone, std::uint8_t brightness) {
    if (!device.model().lighting) return not_supported();
    // The brightness byte is sent as given, 0 to 255. The transaction id comes from
    // brightness_txn_id, which for one product id differs from the lighting caps' own id.
    Report r = make_request(brightness_txn_id(device.model()), 0x0f, 0x04, 0x03);
    r.args[0] = 0x01;
    r.args[1] = zone.id;
    r.args[2] = brightness;
    return send(device, r);
}

Result<void> set_effect(const Device& device, const LedZone& zone, const Effect& effect) {
    const auto& lighting = device.model().lighting;
    if (!lighting) return not_supported();
    // An effect whose code is missing from the model's list is reported as not supported rather
    // than as an invalid argument.
    const EffectCode code = effect_code(effect);
    if (std::find(lighting->effects.begin(), lighting->effects.end(), code) == lighting->effects.end())
        return not_supported();
    // Only a Static effect on the model whose product id is TOPAZ_TRIAD_PRODUCT_ID takes the
    // two-request path. Other effects on that model, and Static on any other model, use the single
    // effect request.
    if (const auto* s = std::get_if<effect::Static>(&effect);
        s && device.model().product_id == TOPAZ_TRIAD_PRODUCT_ID) {
        return set_static_two_step(device, lighting->txn_id, s->colour);
    }
    return send(device, effect_request(lighting->txn_id, zone, effect));
}

}  // namespace orvik::hid
