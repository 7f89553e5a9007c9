#pragma once
// Settings between a mouse and a settings file: reading all of them from the mouse for `save`,
// and for `load` checking a file against the mouse's model and sending it in a fixed order.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/device.hpp"
#include "orvik/hid/error.hpp"
#include "orvik/settings/request.hpp"
#include "orvik/settings/file.hpp"

namespace orvik::settings {

struct Saved {
    Settings settings;
    std::vector<std::string> warnings;  // settings left out of the file, and why
    std::vector<std::string> noted;     // zones whose effect came from the effect note
};

// Every setting the model has, the brightness zone by zone, read under one hold of the node lock,
// and the effects noted for the model in the user's state folder (see effect_note.hpp), which the
// mouse cannot be asked for. A value `load` would refuse (an active
// stage of 0, no stages, a DPI past the model's limit) is left out with a warning naming it. The
// first query that fails ends it: "cannot read the DPI: <reason>".
std::expected<Saved, std::string> read_settings(const hid::Device& device);

// One command of a load.
struct Step {
    SetRequest request;
    std::string what;  // "DPI", "brightness of Logo": for the lists of what was and was not applied
    std::string done;  // "DPI set to 1600": the line printed once it was sent
};

struct Plan {
    std::vector<Step> steps;              // DPI, stages, polling, brightness, effects, idle, threshold
    std::vector<std::string> skipped;     // "DPI stages: Norvel … has no DPI stages"
    std::vector<std::string> problems;    // values the target refuses; nothing may be sent
};

// Checks `settings` against the target model with the checks of `orvik set`. What the model
// lacks is a problem, or with `skip_missing` (a file of another model) a skipped setting.
Plan plan_load(const Settings& settings, const hid::DeviceModel& target, bool skip_missing);

struct LoadOutcome {
    std::size_t applied = 0;                 // steps sent with success, from the first
    std::optional<hid::DeviceError> failure;  // the error of step `applied`, when one failed
    std::vector<std::string> note_failures;  // effects sent but not noted, and why; a note set aside
};

// Sends the steps in order under one hold of the node lock, and stops at the first failure.
// `on_applied` is called after each success, with the lock held. Each effect sent is noted in the
// user's state folder.
LoadOutcome apply(const Plan& plan, const hid::Device& device, const std::function<void(const Step&)>& on_applied);

// What a load that stopped at a failure did and did not send, its parts joined by `separator`:
// "cannot set polling rate: <reason>; applied: DPI, DPI stages; not applied: polling rate, …"
// ("none" for an empty list). Only for an outcome with a failure.
std::string stopped_load_text(const Plan& plan, const LoadOutcome& outcome, std::string_view separator);

}  // namespace orvik::settings
