/*
 * Checks a requested setting against what a device model offers, and returns an error text naming
 * the model and the allowed values when the request does not fit. check_setting hands each
 * SetRequest alternative to its own check overload. Each overload first refuses when the model
 * lacks the feature, then tests a range or a list. find_zone matches a typed zone name without
 * regard to ASCII case, and effective_threshold gives back the percent a threshold request ends up
 * as once coded for the device.
 */
#include "orvik/settings/limits.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/settings/values.hpp"

namespace orvik::settings {

namespace {

using Check = std::expected<void, std::string>;

Check fail(std::string message) { return std::unexpected(std::move(message)); }

// Gives texts such as "<model> has no DPI stages" when the model's optional feature block is
// empty.
Check lacks(const hid::DeviceModel& model, std::string_view what) {
    return fail(fmt::format("{} has no {}", model.name, what));
}

// Both bounds are inclusive. The prefix lets a caller say which stage failed.
Check dpi_in_range(const hid::DeviceModel& model, const hid::DpiCaps& dpi, std::uint16_t value,
                   std::string_view prefix = {}) {
    if (value >= dpi.min_dpi && value <= dpi.max_dpi) return {};
    return fail(fmt::format("{}DPI {} is out of range for {}: {} to {}", prefix, value, model.name, dpi.min_dpi,
                            dpi.max_dpi));
}

Check check(const hid::DeviceModel& model, const SetDpi& r) {
    if (!model.dpi) return lacks(model, "DPI setting");
    if (auto x = dpi_in_range(model, *model.dpi, r.dpi); !x) return x;
    // The vertical DPI falls back to the horizontal one, so a request without dpi_y checks r.dpi a
    // second time.
    return dpi_in_range(model, *model.dpi, r.dpi_y.value_or(r.dpi));
}

Check check(const hid::DeviceModel& model, const SetStages& r) {
    // A DPI block whose max_stages is 0 counts as having no stages at all.
    if (!model.dpi || model.dpi->max_stages == 0) return lacks(model, "DPI stages");
    const std::size_t count = r.stages.size();
    if (count == 0) return fail("at least one DPI stage is needed");
    if (count > model.dpi->max_stages) {
        // The singular wording is kept apart for models that hold only one stage.
        if (model.dpi->max_stages == 1) return fail(fmt::format("{} holds 1 DPI stage, not {}", model.name, count));
        return fail(fmt::format("{} holds 1 to {} DPI stages, not {}", model.name, model.dpi->max_stages, count));
    }
    // active is 1-based: with 3 stages, 1, 2 and 3 pass, while 0 and 4 fail.
    if (r.active < 1 || r.active > count)
        return fail(fmt::format("active stage {} is out of range: 1 to {}", r.active, count));
    for (std::size_t i = 0; i < count; ++i) {
        // Gives messages such as "stage 2: DPI 30000 is out of range for …".
        const std::string prefix = fmt::format("stage {}: ", i + 1);
        if (auto x = dpi_in_range(model, *model.dpi, r.stages[i].x, prefix); !x) return x;
        if (auto y = dpi_in_range(model, *model.dpi, r.stages[i].y, prefix); !y) return y;
    }
    return {};
}

// "125, 500 or 1000"
template <class T, class F>
std::string one_of(std::span<const T> items, F&& text) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // "or" goes before the last item and ", " between the others: three items give "a, b or
        // c", two give "a or b", one gives "a", and none give "".
        if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
        out += text(items[i]);
    }
    return out;
}

Check check(const hid::DeviceModel& model, const SetPolling& r) {
    if (!model.polling) return lacks(model, "polling rate setting");
    const auto rates = model.polling->rates;
    // Only an exact rate from the model's list passes; the nearest rate is never chosen in its
    // place.
    if (std::find(rates.begin(), rates.end(), r.hz) != rates.end()) return {};
    return fail(fmt::format("polling rate {} Hz is not offered: {}", r.hz,
                            one_of(std::span<const std::uint16_t>(rates), [](std::uint16_t hz) { return fmt::format("{}", hz); })));
}

// A request with no zone needs only some lighting zone. A named zone must match one of the model's
// zones by both id and name.
Check check_zone(const hid::DeviceModel& model, const std::optional<hid::LedZone>& zone) {
    if (!model.lighting || model.lighting->zones.empty()) return lacks(model, "lighting");
    if (!zone) return {};
    for (const hid::LedZone& z : model.lighting->zones)
        if (z.id == zone->id && z.name == zone->name) return {};
    return fail(fmt::format("{} has no lighting zone {}", model.name, zone->name));
}

Check check(const hid::DeviceModel& model, const SetBrightness& r) { return check_zone(model, r.zone); }

Check check(const hid::DeviceModel& model, const SetEffect& r) {
    if (auto zone = check_zone(model, r.zone); !zone) return zone;
    const hid::EffectCode code = hid::effect_code(r.effect);
    // The effect list is copied so it can be sorted for the message without changing the model's
    // own list.
    std::vector<hid::EffectCode> offered(model.lighting->effects.begin(), model.lighting->effects.end());
    if (std::find(offered.begin(), offered.end(), code) != offered.end()) return {};
    std::sort(offered.begin(), offered.end());
    return fail(fmt::format("{} has no {} effect; it offers {}", model.name, effect_name(code),
                            one_of(std::span<const hid::EffectCode>(offered), [](hid::EffectCode c) { return std::string(effect_name(c)); })));
}

Check check(const hid::DeviceModel& model, const SetIdle& r) {
    if (!model.idle) return lacks(model, "idle timer");
    if (r.seconds >= model.idle->min_seconds && r.seconds <= model.idle->max_seconds) return {};
    return fail(fmt::format("idle time {} s is out of range for {}: {} to {} s", r.seconds, model.name,
                            model.idle->min_seconds, model.idle->max_seconds));
}

// Only the presence of battery_txn_id is checked; the threshold value itself is not limited here.
Check check(const hid::DeviceModel& model, const SetThreshold&) {
    if (!model.battery_txn_id) return lacks(model, "battery");
    return {};
}

}  // namespace

std::expected<void, std::string> check_setting(const hid::DeviceModel& model, const SetRequest& setting) {
    return std::visit([&](const auto& r) { return check(model, r); }, setting);
}

std::expected<hid::LedZone, std::string> find_zone(const hid::DeviceModel& model, std::string_view name) {
    if (!model.lighting || model.lighting->zones.empty())
        return std::unexpected(fmt::format("{} has no lighting", model.name));
    for (const hid::LedZone& z : model.lighting->zones)
        if (lower_ascii(z.name) == lower_ascii(name)) return z;
    std::vector<std::string_view> names;
    for (const hid::LedZone& z : model.lighting->zones) names.push_back(z.name);
    // ALL_ZONES is listed last, after the model's own zones.
    names.push_back(ALL_ZONES);
    return std::unexpected(fmt::format("{} has no lighting zone {}; its zones: {}", model.name, quote_arg(name),
                                       one_of(std::span<const std::string_view>(names),
                                              [](std::string_view n) { return std::string(n); })));
}

// The percent is coded the way the device stores it and turned back into a percent, so the caller
// sees the value the device will actually hold.
std::uint8_t effective_threshold(std::uint8_t percent) { return hid::raw_to_percent(hid::threshold_code(percent)); }

}  // namespace orvik::settings
