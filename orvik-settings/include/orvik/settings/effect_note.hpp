#pragma once
// The lighting effects orvik sent, per model and zone. A mouse cannot be asked for its effect, so
// what was last sent is noted here and taken into the files that `save`, `remember` and a profile
// write. It is state, not settings: one small file in the user's state folder,
//
//   $XDG_STATE_HOME/orvik/effects.json   (~/.local/state when the variable is unset)
//
//   {"1532-0088": {"Logo": {"name": "static", "colours": ["#ff0000"]}}}
//
// at most one entry per model and zone, each replaced when a new effect is sent to that zone.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/vid_pid.hpp"
#include "orvik/settings/file.hpp"
#include "orvik/settings/request.hpp"

namespace orvik::settings {

struct NotedEffect {
    std::string zone;
    hid::Effect effect;
};

// The note in `state_folder` (an orvik state folder such as state_folder() gives).
std::filesystem::path effect_note_file(const std::filesystem::path& state_folder);

// What noting gives: nothing to say, or a warning to pass on (the note was broken, set aside
// beside it as effects.json.broken and replaced); the error is a message naming the file.
using Noted = std::expected<std::optional<std::string>, std::string>;

// Notes that `effect` was sent to the model's zone, replacing what was noted for that zone; the
// file is written only when that changes it. The folder is made as needed; the file is replaced
// whole, under a lock on the folder, so two programs noting at once both keep their entry. A note
// that cannot be read, or is deeper or wider than a note can be, is set aside, never fatal.
Noted note_effect(const std::filesystem::path& state_folder, hid::VidPid model, std::string_view zone,
                  const hid::Effect& effect);
// The same in the user's state folder.
Noted note_effect(hid::VidPid model, std::string_view zone, const hid::Effect& effect);

// What is noted for the model, in the catalog's zone order for a model the catalog knows (zones it
// does not have are left out), else in the note's order. None when there is no note or it cannot
// be read: a broken note costs the effects, never the rest of a file.
std::vector<NotedEffect> noted_effects(const std::filesystem::path& state_folder, hid::VidPid model);
std::vector<NotedEffect> noted_effects(hid::VidPid model);

// Notes the request when it is an effect (to its zone, or the model's first one). Anything else
// is left alone.
Noted note_sent(const hid::DeviceModel& model, const SetRequest& request);

// Adds the noted effects to settings read from a mouse of their model, as per-zone effects, and
// gives the zones they were added for (for "the effect of Logo comes from orvik's note"). Zones
// that already have an effect in `settings` keep it.
std::vector<std::string> add_noted_effects(Settings& settings, const std::vector<NotedEffect>& noted);

// One line for the output of a program that wrote them: "the effects of Logo, Scroll are the ones
// orvik last sent (a mouse cannot be asked for them)"; empty for none.
std::string noted_effects_line(const std::vector<std::string>& zones);

}  // namespace orvik::settings
