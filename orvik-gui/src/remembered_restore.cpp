/*
 * Turns the settings library's restore of the user's remembered settings into a TransferOutcome
 * for the status line. Only Restored sets done. sent is true whenever at least one setting went
 * out, including a failure part-way, and lost marks a failure caused by a disconnect.
 */
#include "remembered_restore.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvik/settings/remembered.hpp"
#include "orvik/settings/restore.hpp"

namespace orvik::gui {

TransferOutcome restore_remembered(const orvik::hid::Device& device) {
    const std::string_view name = device.model().name;
    auto store = settings::RememberedStore::for_user();
    if (!store) return TransferOutcome{.text = fmt::format("cannot restore the settings: {}", store.error())};
    const settings::RestoreOutcome outcome = settings::restore(device, *store, [](const settings::Step&) {});
    using Result = settings::RestoreOutcome::Result;
    switch (outcome.result) {
    case Result::Restored:
        // For example, applied 1 gives "1 setting sent"; applied 0 gives "0 settings sent" with
        // sent false.
        return TransferOutcome{.done = true, .sent = outcome.applied > 0,
                               .text = fmt::format("Remembered settings of {} restored: {} setting{} sent", name,
                                                   outcome.applied, outcome.applied == 1 ? "" : "s")};
    case Result::NothingRemembered:
        return TransferOutcome{.text = fmt::format("Nothing is remembered for {}; nothing was sent", name)};
    case Result::Unusable:
        return TransferOutcome{.text = fmt::format("{}; nothing was sent", outcome.reason)};
    case Result::Failed:
        break;
    }
    // Only Failed reaches here, and outcome.reason becomes the status text.
    const bool lost = outcome.failure && outcome.failure->kind() == orvik::hid::ErrorKind::Disconnected;
    return TransferOutcome{.lost = lost, .sent = outcome.applied > 0, .text = outcome.reason};
}

}  // namespace orvik::gui
