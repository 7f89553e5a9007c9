/*
 * Fills the Lighting page's per-zone applied effects from the notes of effects last sent to the
 * model, and moves a zone's effect into the edit values. take_noted_effects rebuilds
 * applied.effect for every zone from settings::noted_effects, starting each zone at first_effect.
 * It then either loads the shown zone into the edit values or keeps an unsent edit and records in
 * held_elsewhere what the zone now holds. show_zone_effect copies a zone's entry into the edits,
 * but only once effects_noted is set.
 */
#include "noted_effects.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "orvik/hid/model_id.hpp"
#include "orvik/settings/effect_note.hpp"
#include "pages.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

const hid::EffectCode SPECTRUM = hid::effect_code(hid::effect::Spectrum{});

// What a zone shows without a note: the effect the page starts with.
EffectSetting first_effect(const hid::LightingCaps& lighting) {
    const bool spectrum = std::ranges::find(lighting.effects, SPECTRUM) != lighting.effects.end();
    // Spectrum when the model offers it or lists no effects, else its first listed code; for
    // example, effects {1, 4} give code 1.
    return EffectSetting{.code = spectrum || lighting.effects.empty() ? SPECTRUM : lighting.effects.front()};
}

// The values the effect carries; the others stay as the user left them.
void put_into_edit(ConfiguratorApp& app, const EffectSetting& s) {
    // Only the fields the code uses are overwritten; loading Spectrum, for example, keeps the
    // colours the user had picked.
    app.effect_edit = s.code;
    if (s.code == hid::effect_code(hid::effect::Static{}) || s.code == hid::effect_code(hid::effect::BreathSingle{}))
        app.color_edit = s.colour;
    if (s.code == hid::effect_code(hid::effect::BreathDual{})) {
        app.color_edit = s.colour;
        app.color2_edit = s.colour2;
    }
    if (s.code == hid::effect_code(hid::effect::Reactive{})) {
        app.color_edit = s.colour;
        app.speed_edit = s.speed;
    }
}

std::size_t shown_zone(const ConfiguratorApp& app, std::size_t zones) {
    // Single-zone models and any choice not below the zone count show zone 0.
    return zones > 1 && app.zone_edit < zones ? app.zone_edit : 0;
}

}  // namespace

EffectSetting setting_of(const hid::Effect& effect) {
    struct Convert {
        // The codes follow the Lighting page's effect row, 0 to 6.
        EffectSetting operator()(const hid::effect::Off&) const { return {.code = 0}; }
        EffectSetting operator()(const hid::effect::Static& e) const { return {.code = 1, .colour = e.colour}; }
        EffectSetting operator()(const hid::effect::Spectrum&) const { return {.code = 2}; }
        EffectSetting operator()(const hid::effect::BreathRandom&) const { return {.code = 3}; }
        EffectSetting operator()(const hid::effect::BreathSingle& e) const { return {.code = 4, .colour = e.colour}; }
        EffectSetting operator()(const hid::effect::BreathDual& e) const {
            return {.code = 5, .colour = e.first, .colour2 = e.second};
        }
        EffectSetting operator()(const hid::effect::Reactive& e) const {
            return {.code = 6, .colour = e.colour, .speed = e.speed};
        }
    };
    return std::visit(Convert{}, effect);
}

void take_noted_effects(ConfiguratorApp& app, bool keep_edit) {
    const hid::DeviceModel* model = app.connected_model();
    // Without lighting zones nothing changes, effects_noted included.
    if (model == nullptr || !model->lighting || model->lighting->zones.empty()) return;
    const hid::LightingCaps& lighting = *model->lighting;
    const std::vector<settings::NotedEffect> noted = settings::noted_effects(hid::id_of(*model));
    app.effects_noted = !noted.empty();
    // With no notes, applied.effect and the edits are left as they were.
    if (noted.empty()) return;

    const std::size_t zone = shown_zone(app, lighting.zones.size());
    // The edit counts as in progress only when keep_edit is set and the edit differs from what the
    // shown zone held before this read; a zone past the old list never counts.
    const bool editing = keep_edit && zone < app.applied.effect.size() && !(app.applied.effect[zone] == effect_setting(app));
    // Every zone is reset first, so a zone without a note shows first_effect rather than an older
    // value.
    app.applied.effect.assign(lighting.zones.size(), first_effect(lighting));
    // If several notes name the same zone, the last one in the list wins.
    for (std::size_t i = 0; i < lighting.zones.size(); ++i)
        for (const settings::NotedEffect& n : noted)
            if (n.zone == lighting.zones[i].name) app.applied.effect[i] = setting_of(n.effect);

    const EffectSetting& held = app.applied.effect[zone];
    if (!editing) {
        put_into_edit(app, held);
        app.held_elsewhere.erase("Apply effect");
    } else if (!(held == effect_setting(app))) {
        app.held_elsewhere.insert_or_assign("Apply effect",
                                            fmt::format("The mouse now holds {}.", hid::effect_label(held.code)));
    } else {
        // The kept edit already matches the noted effect, so there is nothing to point out.
        app.held_elsewhere.erase("Apply effect");
    }
}

void show_zone_effect(ConfiguratorApp& app, std::size_t zone) {
    // Before any note was read, the edit values stay as the user left them.
    if (!app.effects_noted || zone >= app.applied.effect.size()) return;
    put_into_edit(app, app.applied.effect[zone]);
}

}  // namespace orvik::gui
