#pragma once
// The Lighting page's effects. A mouse cannot be asked for its effect, so the page shows what
// orvik last sent to each zone (settings/effect_note.hpp); a zone without a note shows the page's
// first effect, and a model without any note the page exactly as it always was.

#include <cstddef>

#include "orvik/hid/commands.hpp"

namespace orvik::gui {

struct ConfiguratorApp;
struct EffectSetting;

// The page's edit values that send `effect`.
EffectSetting setting_of(const orvik::hid::Effect& effect);

// Reads the note for the open mouse's model into `applied.effect`, zone by zone. The chosen zone's
// effect goes into the edit values too, unless `keep_edit` and the edit differs from what the zone
// was known to hold: then it is kept, and held_elsewhere says what the zone holds now.
void take_noted_effects(ConfiguratorApp& app, bool keep_edit);

// A zone chosen on the page: its effect, as noted, into the edit values.
void show_zone_effect(ConfiguratorApp& app, std::size_t zone);

}  // namespace orvik::gui
