/*
 * Moves settings between a mouse and a Settings value. read_settings reads every value the model
 * offers under one lock and keeps only what check_setting accepts, so its result loads again.
 * plan_load turns Settings into an ordered list of checked Steps for a model and sorts refused
 * ones into skipped settings or problems. apply sends the steps in order under one lock and stops
 * at the first failure, and stopped_load_text then says what was and was not set. Callers refuse a
 * plan that has problems before applying it, as restore does.
 */
#include "orvik/settings/transfer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvik/settings/text.hpp"
#include "orvik/settings/limits.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/settings/values.hpp"
#include "orvik/settings/effect_note.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::settings {

namespace {

template <class T>
std::expected<T, std::string> read(const hid::Result<T>& result, std::string_view what) {
    if (!result) return std::unexpected(fmt::format("cannot read the {}: {}", what, result.error().message()));
    return *result;
}

const hid::LedZone* zone_named(const hid::DeviceModel& model, std::string_view name) {
    if (!model.lighting) return nullptr;
    // Zone names are compared exactly; no lighting or no match gives null.
    for (const hid::LedZone& zone : model.lighting->zones)
        if (zone.name == name) return &zone;
    return nullptr;
}

// The steps [from, to) by name: "DPI, DPI stages", or "none".
std::string names(const std::vector<Step>& steps, std::size_t from, std::size_t to) {
    // An empty range reads "none", so a load that set nothing reports "applied: none".
    if (from >= to) return "none";
    std::vector<std::string_view> list;
    for (std::size_t i = from; i < to; ++i) list.push_back(steps[i].what);
    return fmt::format("{}", fmt::join(list, ", "));
}

std::string missing_zone(const hid::DeviceModel& model, std::string_view name) {
    std::vector<std::string_view> names;
    // Needs model.lighting to be set; both callers check it first.
    for (const hid::LedZone& zone : model.lighting->zones) names.push_back(zone.name);
    return fmt::format("{} has no lighting zone {}; its zones: {}", model.name, display_key(name),
                       fmt::join(names, ", "));
}

}  // namespace

std::expected<Saved, std::string> read_settings(const hid::Device& device) {
    // One hold of the node for all the readings: a change from another program lands before or
    // after them, never between two, so the settings read are those of one moment.
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    const hid::DeviceModel& model = device.model();
    Saved saved;
    Settings& s = saved.settings;
    s.vid_pid = hid::id_of(model);
    s.model = std::string(model.name);
    // A value the mouse reports is kept only when `load` would take it back: the file `save`
    // writes always loads. What fails is left out with the reason.
    auto takes = [&](std::string_view what, std::string_view is, const SetRequest& request) {
        auto checked = check_setting(model, request);
        if (!checked)
            saved.warnings.push_back(fmt::format("the {} {} left out: {}", what, is, checked.error()));
        return checked.has_value();
    };
    if (model.dpi) {
        auto dpi = read(hid::read_dpi(device), "DPI");
        // A failed read ends the whole reading with its message; only values that the check
        // refuses are dropped one by one.
        if (!dpi) return std::unexpected(dpi.error());
        if (takes("DPI", "is", SetDpi{dpi->x, dpi->y})) s.dpi = *dpi;
        // A max_stages of zero means the model has no stage table, so none is read.
        if (model.dpi->max_stages != 0) {
            auto stages = read(hid::read_dpi_stages(device), "DPI stages");
            if (!stages) return std::unexpected(stages.error());
            if (takes("DPI stages", "are", SetStages{stages->active_stage, stages->stages})) s.dpi_stages = *stages;
        }
    }
    if (model.polling) {
        auto rate = read(hid::read_polling_rate(device), "polling rate");
        if (!rate) return std::unexpected(rate.error());
        // An empty rate means the code the mouse sent matches no known rate.
        if (!*rate)
            saved.warnings.emplace_back("the polling rate is left out: the mouse reported a rate code orvik does not know");
        else if (takes("polling rate", "is", SetPolling{**rate}))
            s.polling_rate = **rate;
    }
    if (model.lighting) {
        for (const hid::LedZone& zone : model.lighting->zones) {
            auto brightness = read(hid::read_brightness(device, zone), fmt::format("brightness of {}", zone.name));
            if (!brightness) return std::unexpected(brightness.error());
            // Brightness is stored without a check, one entry per zone in the model's zone order.
            s.brightness.emplace_back(std::string(zone.name), *brightness);
        }
    }
    if (model.idle) {
        auto idle = read(hid::read_idle_time(device), "idle time");
        if (!idle) return std::unexpected(idle.error());
        if (takes("idle time", "is", SetIdle{*idle})) s.idle_seconds = *idle;
    }
    if (model.battery_txn_id) {
        auto battery = read(hid::read_battery(device), "low-battery threshold");
        if (!battery) return std::unexpected(battery.error());
        // Here the threshold is only bounded by MAX_THRESHOLD rather than passed through
        // check_setting.
        if (battery->low_threshold <= MAX_THRESHOLD)
            s.low_threshold = battery->low_threshold;
        else
            saved.warnings.push_back(fmt::format("the low-battery threshold is left out: the mouse reported {} %",
                                                 battery->low_threshold));
    }
    // Last, the effects in the note: the mouse cannot be asked for them.
    saved.noted = add_noted_effects(s, noted_effects(s.vid_pid));
    return saved;
}

Plan plan_load(const Settings& s, const hid::DeviceModel& model, bool skip_missing) {
    Plan plan;
    // `offered`: the model has what the setting needs. When it has not, a file of another model
    // skips the setting; otherwise the check's message says what is missing.
    auto add = [&](std::string_view path, std::string what, bool offered, const SetRequest& request,
                   std::optional<std::string> lacking = std::nullopt) {
        // A ready message in lacking is used as the refusal instead of running the check.
        auto checked = lacking ? std::unexpected(*lacking) : check_setting(model, request);
        // Accepted requests become steps in the order add is called. A refusal is only skipped
        // when the model lacks the feature and skip_missing is set; otherwise it becomes a problem
        // keyed by the file's path, such as "dpi: ...".
        if (checked)
            plan.steps.push_back({request, std::move(what), describe_setting(model, request)});
        else if (!offered && skip_missing)
            plan.skipped.push_back(fmt::format("{}: {}", what, checked.error()));
        else
            plan.problems.push_back(fmt::format("{}: {}", path, checked.error()));
    };

    if (s.dpi) {
        SetDpi dpi{s.dpi->x, std::nullopt};
        if (s.dpi->y != s.dpi->x) dpi.dpi_y = s.dpi->y;
        add("dpi", "DPI", model.dpi.has_value(), dpi);
    }
    if (s.dpi_stages)
        add("dpi_stages", "DPI stages", model.dpi && model.dpi->max_stages != 0,
            SetStages{s.dpi_stages->active_stage, s.dpi_stages->stages});
    if (s.polling_rate) add("polling_rate", "polling rate", model.polling.has_value(), SetPolling{*s.polling_rate});
    if (model.lighting) {
        // In the model's zone order, whatever the order in the file.
        for (const hid::LedZone& zone : model.lighting->zones)
            for (const auto& [name, value] : s.brightness)
                if (name == zone.name)
                    add(fmt::format("brightness.{}", display_key(name)), fmt::format("brightness of {}", zone.name),
                        true, SetBrightness{value, zone});
    }
    // A second pass takes the brightness entries that name no zone of the model. With lighting,
    // the message lists the zones the model has; without it, check_setting's message is used. Both
    // count as not offered, so skip_missing can skip them.
    for (const auto& [name, value] : s.brightness) {
        if (zone_named(model, name) != nullptr) continue;
        const std::optional<std::string> lacking =
            model.lighting ? std::optional(missing_zone(model, name)) : std::nullopt;
        add(fmt::format("brightness.{}", display_key(name)), fmt::format("brightness of {}", display_key(name)),
            false, SetBrightness{value, std::nullopt}, lacking);
    }
    // Effects after the brightness, zone by zone in the model's zone order. The single "effect"
    // goes to its zone (the first one when it names none); a zone given an effect twice is refused.
    struct Placed {
        std::string path;
        std::optional<std::string> zone_name;  // as the file names it
        const hid::LedZone* zone;              // none: the model lacks it
        const hid::Effect* effect;
    };
    std::vector<Placed> placed;
    if (s.effect)
        placed.push_back({"effect", s.effect->zone,
                          s.effect->zone ? zone_named(model, *s.effect->zone) : first_zone(model), &s.effect->effect});
    for (const auto& [name, effect] : s.effects)
        placed.push_back({fmt::format("effects.{}", display_key(name)), name, zone_named(model, name), &effect});
    // Each pair is compared once, and the later entry is reported against the earlier one. For
    // example, an "effect" without a zone and an "effects" entry for the first zone both land on
    // that zone and give one problem. Entries with no zone are never compared.
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (placed[i].zone != nullptr && placed[i].zone == placed[j].zone)
                plan.problems.push_back(fmt::format("{}: {} already has an effect in {}", placed[i].path,
                                                    placed[i].zone->name, placed[j].path));
    auto add_effect = [&](const Placed& p) {
        std::optional<std::string> lacking;
        // A zone named in the file but missing from a model that has lighting gets the message
        // that lists the model's zones.
        if (model.lighting && p.zone_name && p.zone == nullptr) lacking = missing_zone(model, *p.zone_name);
        const SetEffect request{*p.effect, p.zone ? std::optional(*p.zone) : std::nullopt};
        // The effect is offered only when the zone exists and the model lists the effect's code;
        // the null check comes first, so model.lighting is read only when a zone was found in it.
        const bool offered = p.zone != nullptr && std::ranges::find(model.lighting->effects, hid::effect_code(*p.effect)) !=
                                                      model.lighting->effects.end();
        std::string what = p.zone ? fmt::format("effect of {}", p.zone->name)
                           : p.zone_name ? fmt::format("effect of {}", display_key(*p.zone_name))
                                         : std::string("effect");
        add(p.path, std::move(what), offered, request, lacking);
    };
    // Effects on known zones go in the model's zone order; those without a zone follow, so their
    // refusals are still reported.
    if (model.lighting)
        for (const hid::LedZone& zone : model.lighting->zones)
            for (const Placed& p : placed)
                if (p.zone == &zone) add_effect(p);
    for (const Placed& p : placed)
        if (p.zone == nullptr) add_effect(p);
    if (s.idle_seconds) add("idle_seconds", "idle time", model.idle.has_value(), SetIdle{*s.idle_seconds});
    if (s.low_threshold)
        add("low_threshold", "low-battery threshold", model.battery_txn_id.has_value(), SetThreshold{*s.low_threshold});
    return plan;
}

// Steps are sent in plan order; applied counts those sent before the first failure, and nothing
// after that failure is sent. A note that cannot be written is recorded but does not stop the run,
// and on_applied runs after each sent step.
LoadOutcome apply(const Plan& plan, const hid::Device& device, const std::function<void(const Step&)>& on_applied) {
    // One hold of the node for the whole plan: no other program's exchange comes in between.
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    LoadOutcome outcome;
    for (const Step& step : plan.steps) {
        if (auto sent = apply_setting(device, step.request); !sent) {
            outcome.failure = sent.error();
            return outcome;
        }
        ++outcome.applied;
        // note_sent may fail, which is recorded with the step's name, or succeed with a message of
        // its own, which is recorded as it is.
        if (auto noted = note_sent(device.model(), step.request); !noted)
            outcome.note_failures.push_back(fmt::format("the {} is not noted: {}", step.what, noted.error()));
        else if (*noted)
            outcome.note_failures.push_back(**noted);
        on_applied(step);
    }
    return outcome;
}

std::string stopped_load_text(const Plan& plan, const LoadOutcome& outcome, std::string_view separator) {
    const std::string reason = outcome.failure ? outcome.failure->message() : std::string("no failure");
    // The step at index applied is the one that failed. With steps DPI, DPI stages and polling
    // rate and one applied, the text is "cannot set DPI stages: <reason>", then "applied: DPI",
    // then "not applied: DPI stages, polling rate".
    const std::string what = outcome.applied < plan.steps.size() ? plan.steps[outcome.applied].what : "nothing";
    return fmt::format("cannot set {}: {}{}applied: {}{}not applied: {}", what, reason, separator,
                       names(plan.steps, 0, outcome.applied), separator,
                       names(plan.steps, outcome.applied, plan.steps.size()));
}

}  // namespace orvik::settings
