#include "orvik/settings/restore.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/hid/exchange_lock.hpp"

namespace orvik::settings {

namespace {

std::string names(const std::vector<Step>& steps, std::size_t from, std::size_t to) {
    if (from >= to) return "none";
    std::vector<std::string_view> list;
    for (std::size_t i = from; i < to; ++i) list.push_back(steps[i].what);
    return fmt::format("{}", fmt::join(list, ", "));
}

}  // namespace

std::expected<Remembered, std::string> remember(const hid::Device& device, const RememberedStore& store) {
    std::expected<Saved, std::string> saved;
    {
        // No other program's changes come in between the readings.
        const hid::ExchangeLock held = hid::lock_exchanges(device);
        saved = read_settings(device);
    }
    if (!saved) return std::unexpected(saved.error());
    auto file = store.store(saved->settings);
    if (!file) return std::unexpected(file.error());
    return Remembered{std::move(*file), std::move(saved->warnings), std::move(saved->noted)};
}

RestoreOutcome restore(const hid::Device& device, const RememberedStore& store,
                       const std::function<void(const Step&)>& on_applied) {
    using Result = RestoreOutcome::Result;
    const hid::DeviceModel& model = device.model();
    RestoreOutcome outcome;
    outcome.file = store.file_of(hid::VidPid{model.vendor_id, model.product_id});
    auto settings = store.load(hid::VidPid{model.vendor_id, model.product_id});
    if (!settings) {
        outcome.result = Result::Unusable;
        outcome.reason = settings.error();
        return outcome;
    }
    if (!*settings) return outcome;

    const Plan plan = plan_load(**settings, model, false);
    if (!plan.problems.empty()) {
        outcome.result = Result::Unusable;
        outcome.reason = fmt::format("{} does not suit {}: {}", outcome.file.string(), model.name,
                                     fmt::join(plan.problems, "; "));
        return outcome;
    }
    // Another program's exchange waits until the whole run is sent, and this one waits for it.
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    const LoadOutcome sent = apply(plan, device, on_applied);
    outcome.applied = sent.applied;
    if (!sent.failure) {
        outcome.result = Result::Restored;
        return outcome;
    }
    outcome.result = Result::Failed;
    outcome.failure = sent.failure;
    outcome.reason = fmt::format("cannot set {}: {}; applied: {}; not applied: {}", plan.steps[sent.applied].what,
                                 sent.failure->message(), names(plan.steps, 0, sent.applied),
                                 names(plan.steps, sent.applied, plan.steps.size()));
    return outcome;
}

}  // namespace orvik::settings
