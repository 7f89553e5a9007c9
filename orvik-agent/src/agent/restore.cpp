/*
 * Turns one restore's outcome into a log line, and wraps the restore in a Restorer that restores
 * from its own store, gathers each sent step's text, logs the line and, when a state folder was
 * given, notes it with the current time.
 */
#include "agent/restore.hpp"

#include <chrono>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvik/settings/state.hpp"

namespace orvik::agent {

std::string restore_line(const hid::DeviceModel& model, const settings::RestoreOutcome& outcome,
                         const std::vector<std::string>& sent) {
    using Result = settings::RestoreOutcome::Result;
    switch (outcome.result) {
    case Result::NothingRemembered: return {};
    case Result::Restored:
        // Steps are joined with ", " in the order sent; an empty list reads "nothing to send".
        return fmt::format("{}: restored {}: {}", model.name, outcome.file.filename().string(),
                           sent.empty() ? std::string("nothing to send") : fmt::format("{}", fmt::join(sent, ", ")));
    case Result::Unusable: return fmt::format("{}: skipped {}", model.name, outcome.reason);
    case Result::Failed: return fmt::format("{}: error: {}", model.name, outcome.reason);
    }
    // Reached only for a result outside the four cases, and gives no line.
    return {};
}

Restorer remembered_settings_restorer(settings::RememberedStore store,
                                      std::optional<std::filesystem::path> state_folder) {
    return [store = std::move(store), state_folder = std::move(state_folder)](const hid::Device& device,
                                                                              std::ostream& log) {
        std::vector<std::string> sent;
        const settings::RestoreOutcome outcome =
            settings::restore(device, store, [&](const settings::Step& step) { sent.push_back(step.done); });
        const std::string line = restore_line(device.model(), outcome, sent);
        // An empty line means nothing is remembered, so nothing is logged or noted.
        if (line.empty()) return;
        log << line << '\n' << std::flush;
        // A failed note is ignored, since the log line is already written.
        if (state_folder)
            (void)settings::note_last_restore(*state_folder, {std::chrono::system_clock::now(), line});
    };
}

}  // namespace orvik::agent
