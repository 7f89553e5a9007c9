#pragma once
// The agent's restore of one mouse: its model's remembered settings, sent as `orvik load` sends a
// file, logged in one line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "orvik/settings/remembered.hpp"
#include "orvik/settings/restore.hpp"

namespace orvik::agent {

// The log line of one restore: "MODEL: restored FILE: DPI set to 1600, …", "MODEL: skipped …" for
// a file that cannot be used, "MODEL: error: …" for a mouse that failed; empty when nothing is
// remembered for the model.
std::string restore_line(const hid::DeviceModel& model, const settings::RestoreOutcome& outcome,
                         const std::vector<std::string>& sent);

// Restores from `store`; each logged restore is also noted in `state_folder`, when given, for
// `orvik agent status`.
Restorer remembered_settings_restorer(settings::RememberedStore store,
                                      std::optional<std::filesystem::path> state_folder);

}  // namespace orvik::agent
