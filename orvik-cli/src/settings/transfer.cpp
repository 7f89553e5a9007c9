/*
 * Reads a mouse's current settings into a Saved record, checks a Settings record against a
 * DeviceModel to build a Plan, and sends that Plan to a mouse. plan_load turns each setting that
 * is present into one of three things: a Step (label, value text and a closure that sends it), a
 * problem, or a skipped note. apply then runs the Steps in the order plan_load added them.
 * read_settings works on its own and reads only what the model says the mouse has.
 */
#include "settings/transfer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "format.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/queries.hpp"
#include "set_args.hpp"

namespace orvik::cli::settings {

namespace {

// Turns a failed hid::Result into a user message naming `what`, so callers can forward it with a
// single check.
template <class T>
std::expected<T, std::string> read(const hid::Result<T>& result, std::string_view what) {
    if (!result) return std::unexpected(fmt::format("cannot read the {}: {}", what, result.error().message()));
    return *result;
}

// The pointer points into model.lighting->zones and stays valid as long as the model does; null
// means the model has no lighting or no zone with that name.
const hid::LedZone* zone_named(const hid::DeviceModel& model, std::string_view name) {
    if (!model.lighting) return nullptr;
    for (const hid::LedZone& zone : model.lighting->zones)
        if (zone.name == name) return &zone;
    return nullptr;
}

// Dereferences model.lighting without a check, so callers use it only after lighting is known to
// be present.
std::string zone_names(const hid::DeviceModel& model) {
    std::vector<std::string_view> names;
    for (const hid::LedZone& zone : model.lighting->zones) names.push_back(zone.name);
    return fmt::format("{}", fmt::join(names, ", "));
}

// Like zone_names, it needs model.lighting to be set; the list follows the model's effect order.
std::string effect_names(const hid::DeviceModel& model) {
    std::vector<std::string_view> names;
    for (hid::EffectCode code : model.lighting->effects) names.push_back(EFFECT_NAMES[code]);
    return fmt::format("{}", fmt::join(names, ", "));
}

// Collects the checks' findings.
struct Checks {
    const hid::DeviceModel& model;
    bool skip_missing;
    Plan plan;

    // A setting the model lacks: `what` names it, `lacks` says what is missing.
    void missing(std::string_view what, std::string_view path, std::string lacks) {
        if (skip_missing)
            plan.skipped.push_back(fmt::format("{}: {}", what, lacks));
        else
            plan.problems.push_back(fmt::format("{}: {}", path, lacks));
    }
    void problem(std::string_view path, std::string message) {
        plan.problems.push_back(fmt::format("{}: {}", path, message));
    }
    // The bounds are inclusive; a failure records a problem and returns false. Callers must
    // already know model.dpi is set.
    bool dpi_in_range(std::uint16_t value, std::string_view path) {
        if (value >= model.dpi->min_dpi && value <= model.dpi->max_dpi) return true;
        problem(path, fmt::format("{} is out of range for {}: {} to {}", value, model.name, model.dpi->min_dpi,
                                  model.dpi->max_dpi));
        return false;
    }
};

}  // namespace

// Reads each capability in a fixed order; the first failed read ends the whole save with only that
// error, and no partial record is returned.
std::expected<Saved, std::string> read_settings(const hid::Device& device) {
    const hid::DeviceModel& model = device.model();
    Saved saved;
    Settings& s = saved.settings;
    s.vid_pid = hid::VidPid{model.vendor_id, model.product_id};
    s.model = std::string(model.name);
    if (model.dpi) {
        auto dpi = read(hid::read_dpi(device), "DPI");
        if (!dpi) return std::unexpected(dpi.error());
        s.dpi = *dpi;
        // A model can have DPI but max_stages 0, meaning it has no stage table to read.
        if (model.dpi->max_stages != 0) {
            auto stages = read(hid::read_dpi_stages(device), "DPI stages");
            if (!stages) return std::unexpected(stages.error());
            s.dpi_stages = *stages;
        }
    }
    if (model.polling) {
        auto rate = read(hid::read_polling_rate(device), "polling rate");
        if (!rate) return std::unexpected(rate.error());
        // The outer result succeeded, but an empty inner optional means the rate code was not
        // recognised; the save goes on without it and records a warning.
        if (*rate)
            s.polling_rate = **rate;
        else
            saved.warnings.emplace_back("the polling rate is left out: the mouse reported a rate code orvik does not know");
    }
    if (model.lighting) {
        for (const hid::LedZone& zone : model.lighting->zones) {
            auto brightness = read(hid::read_brightness(device, zone), fmt::format("brightness of {}", zone.name));
            if (!brightness) return std::unexpected(brightness.error());
            s.brightness.emplace_back(std::string(zone.name), *brightness);
        }
    }
    if (model.idle) {
        auto idle = read(hid::read_idle_time(device), "idle time");
        if (!idle) return std::unexpected(idle.error());
        s.idle_seconds = *idle;
    }
    if (model.battery_txn_id) {
        auto battery = read(hid::read_battery(device), "low-battery threshold");
        if (!battery) return std::unexpected(battery.error());
        s.low_threshold = battery->low_threshold;
    }
    return saved;
}

// Steps come out in the order DPI, stages, polling rate, brightness, effect, idle time, threshold,
// because each block appends in turn. Every checked setting that is present ends up as exactly one
// step, or as problems or missing notes.
Plan plan_load(const Settings& s, const hid::DeviceModel& model, bool skip_missing) {
    Checks c{model, skip_missing, {}};
    std::vector<Step>& steps = c.plan.steps;
    const std::string name(model.name);

    if (s.dpi) {
        if (!model.dpi) {
            c.missing("DPI", "dpi", fmt::format("{} has no programmable DPI", name));
        } else if (c.dpi_in_range(s.dpi->x, "dpi.x") & c.dpi_in_range(s.dpi->y, "dpi.y")) {
            // Copied by value into the closure so the step does not depend on `s` after planning.
            const hid::Resolution dpi = *s.dpi;
            steps.push_back({"DPI", stage_text({dpi.x, dpi.y}),
                             [dpi](const hid::Device& d) { return hid::set_dpi(d, dpi.x, dpi.y); }});
        }
    }
    if (s.dpi_stages) {
        const hid::DpiStages& stages = *s.dpi_stages;
        const std::size_t count = stages.stages.size();
        if (!model.dpi || model.dpi->max_stages == 0) {
            c.missing("DPI stages", "dpi_stages", fmt::format("{} has no DPI stages", name));
        } else if (count < 1 || count > model.dpi->max_stages) {
            c.problem("dpi_stages.stages", fmt::format("{} stages; {} holds 1 to {}", count, name, model.dpi->max_stages));
        } else {
            bool fine = true;
            // active_stage counts from 1, so with three stages only 1 to 3 are accepted.
            if (stages.active_stage < 1 || stages.active_stage > count) {
                c.problem("dpi_stages.active", fmt::format("{} is out of range: 1 to {}", stages.active_stage, count));
                fine = false;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const std::string path = fmt::format("dpi_stages.stages[{}]", i);
                // The check comes before `& fine`, so every stage is checked and reported even
                // after an earlier one failed.
                fine = c.dpi_in_range(stages.stages[i].x, path + ".x") & fine;
                fine = c.dpi_in_range(stages.stages[i].y, path + ".y") & fine;
            }
            if (fine)
                steps.push_back({"DPI stages", stages_with_active(stages.stages, stages.active_stage), [stages](const hid::Device& d) {
                                     return hid::set_dpi_stages(d, stages.active_stage, stages.stages);
                                 }});
        }
    }
    if (s.polling_rate) {
        const std::uint16_t hz = *s.polling_rate;
        if (!model.polling) {
            c.missing("polling rate", "polling_rate", fmt::format("{} has no polling rate setting", name));
        } else if (std::ranges::find(model.polling->rates, hz) == model.polling->rates.end()) {
            std::vector<std::string> offered;
            for (std::uint16_t rate : model.polling->rates) offered.push_back(std::to_string(rate));
            std::string listed = fmt::format("{}", fmt::join(offered, ", "));
            // Replaces the last separator, so "125, 500, 1000" becomes "125, 500 or 1000"; a
            // single rate has no comma and stays as it is.
            if (auto comma = listed.rfind(", "); comma != std::string::npos) listed.replace(comma, 2, " or ");
            c.problem("polling_rate", fmt::format("{} Hz is not offered: {}", hz, listed));
        } else {
            steps.push_back({"polling rate", fmt::format("{} Hz", hz),
                             [hz](const hid::Device& d) { return hid::set_polling_rate(d, hz); }});
        }
    }
    // Brightness entries on a model without lighting give one note for the whole list; an empty
    // list on such a model gives nothing.
    if (!s.brightness.empty() && !model.lighting) {
        c.missing("brightness", "brightness", fmt::format("{} has no lighting", name));
    } else if (model.lighting) {
        // In the model's zone order, whatever the order in the file.
        for (const hid::LedZone& zone : model.lighting->zones) {
            // Searches by the entry's zone name; if a zone appears twice in the file, only its
            // first entry is used.
            auto it = std::ranges::find(s.brightness, zone.name, [](const auto& entry) -> std::string_view { return entry.first; });
            if (it == s.brightness.end()) continue;
            const std::uint8_t value = it->second;
            steps.push_back({fmt::format("brightness of {}", zone.name), std::to_string(value),
                             [zone, value](const hid::Device& d) { return hid::set_brightness(d, zone, value); }});
        }
        // Each entry whose zone the model lacks is reported on its own, after the steps for the
        // zones it has.
        for (const auto& [zone, value] : s.brightness) {
            if (zone_named(model, zone) == nullptr)
                c.missing(fmt::format("brightness of {}", display_key(zone)), "brightness",
                          fmt::format("{} has no zone {} (it has {})", name, display_key(zone), zone_names(model)));
        }
    }
    if (s.effect) {
        const EffectSetting& e = *s.effect;
        // Computed before the checks because the effect-list search and its message both need the
        // code.
        const hid::EffectCode code = hid::effect_code(e.effect);
        if (!model.lighting) {
            c.missing("effect", "effect", fmt::format("{} has no lighting", name));
        } else if (e.zone && zone_named(model, *e.zone) == nullptr) {
            c.missing("effect", "effect.zone", fmt::format("{} has no zone {} (it has {})", name, display_key(*e.zone), zone_names(model)));
        } else if (std::ranges::find(model.lighting->effects, code) == model.lighting->effects.end()) {
            c.missing("effect", "effect.name",
                      fmt::format("{} has no effect {} (it has {})", name, EFFECT_NAMES[code], effect_names(model)));
        } else {
            // The check above guarantees zone_named finds the zone here; an effect without a zone
            // goes to the model's first zone.
            const hid::LedZone zone = e.zone ? *zone_named(model, *e.zone) : model.lighting->zones.front();
            const hid::Effect effect = e.effect;
            steps.push_back({fmt::format("effect of {}", zone.name), std::string(hid::effect_label(code)),
                             [zone, effect](const hid::Device& d) { return hid::set_effect(d, zone, effect); }});
        }
    }
    if (s.idle_seconds) {
        const std::uint16_t seconds = *s.idle_seconds;
        if (!model.idle) {
            c.missing("idle time", "idle_seconds", fmt::format("{} has no idle timer", name));
        } else if (seconds < model.idle->min_seconds || seconds > model.idle->max_seconds) {
            c.problem("idle_seconds", fmt::format("{} is out of range for {}: {} to {}", seconds, name,
                                                  model.idle->min_seconds, model.idle->max_seconds));
        } else {
            steps.push_back({"idle time", fmt::format("{} s", seconds),
                             [seconds](const hid::Device& d) { return hid::set_idle_time(d, seconds); }});
        }
    }
    if (s.low_threshold) {
        const std::uint8_t percent = *s.low_threshold;
        if (!model.battery_txn_id) {
            c.missing("low-battery threshold", "low_threshold", fmt::format("{} has no battery", name));
        } else {
            // The mouse keeps 5 to 25 %: say what it will hold.
            const unsigned held = hid::raw_to_percent(hid::threshold_code(percent));
            // The label shows the value after converting to the mouse's code and back, and the
            // requested value too when they differ; the closure still sends the requested percent.
            std::string value = held == percent ? fmt::format("{} %", percent)
                                                : fmt::format("{} % (limited from {} %)", held, percent);
            steps.push_back({"low-battery threshold", std::move(value),
                             [percent](const hid::Device& d) { return hid::set_low_battery_threshold(d, percent); }});
        }
    }
    // Moves the plan out of the Checks so its step closures are not copied.
    return std::move(c.plan);
}

// Sends the steps in order and stops at the first failure, recording its error. Steps sent before
// it stay on the mouse. on_applied runs only after a step succeeds, and `applied` counts those
// steps; an empty plan gives zero with no failure.
LoadOutcome apply(const Plan& plan, const hid::Device& device, const std::function<void(const Step&)>& on_applied) {
    LoadOutcome outcome;
    for (const Step& step : plan.steps) {
        if (auto sent = step.send(device); !sent) {
            outcome.failure = sent.error();
            return outcome;
        }
        ++outcome.applied;
        on_applied(step);
    }
    return outcome;
}

}  // namespace orvik::cli::settings
