#include "orvik/settings/restore.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/hid/exchange_lock.hpp"
#include "orvik/settings/held_profile.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvik::settings {

std::expected<Remembered, std::string> remember(const hid::Device& device, const RememberedStore& store) {
    // Under one node lock: no other program's changes come in between the readings.
    auto saved = read_settings(device);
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
    outcome.file = store.file_of(hid::id_of(model));
    auto settings = store.load(hid::id_of(model));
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
    // Under one node lock: another program's exchange waits until the whole run is sent, and the
    // change is announced once the note of what the mouse holds is written too.
    const hid::ExchangeLock held = hid::lock_exchanges(device);
    const LoadOutcome sent = apply(plan, device, on_applied);
    outcome.applied = sent.applied;
    if (sent.applied > 0) (void)note_held(hid::id_of(model), HeldProfile{HeldReason::Remembered, {}});
    if (!sent.failure) {
        outcome.result = Result::Restored;
        return outcome;
    }
    outcome.result = Result::Failed;
    outcome.failure = sent.failure;
    outcome.reason = stopped_load_text(plan, sent, "; ");
    return outcome;
}

}  // namespace orvik::settings
