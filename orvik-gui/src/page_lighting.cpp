// The Lighting page: brightness and effect of the mouse's lighting. A model with several zones
// offers a choice of one zone or all of them; the first zone is chosen until the user picks another.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "apply_feedback.hpp"
#include "noted_effects.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
#include "orvik/hid/queries.hpp"
#include "orvik/settings/effect_note.hpp"
#include "pages.hpp"
#include "ui.hpp"

namespace orvik::gui {

namespace hid = orvik::hid;

namespace {

constexpr float SECTION_GAP = 16;
constexpr float EFFECT_GAP = 8;
constexpr hid::EffectCode EFFECT_COUNT = 7;  // codes 0..6, in the order of the effect row

namespace code {
constexpr hid::EffectCode OFF = 0;
constexpr hid::EffectCode STATIC = 1;
constexpr hid::EffectCode SPECTRUM = 2;
constexpr hid::EffectCode BREATH_RANDOM = 3;
constexpr hid::EffectCode BREATH_SINGLE = 4;
constexpr hid::EffectCode BREATH_DUAL = 5;
constexpr hid::EffectCode REACTIVE = 6;
}  // namespace code

// The effect to send; none for a code outside the table.
std::optional<hid::Effect> to_effect(const EffectSetting& s) {
    namespace e = hid::effect;
    switch (s.code) {
    case code::OFF: return e::Off{};
    case code::STATIC: return e::Static{s.colour};
    case code::SPECTRUM: return e::Spectrum{};
    case code::BREATH_RANDOM: return e::BreathRandom{};
    case code::BREATH_SINGLE: return e::BreathSingle{s.colour};
    case code::BREATH_DUAL: return e::BreathDual{s.colour, s.colour2};
    case code::REACTIVE: return e::Reactive{s.speed, s.colour};
    default: return std::nullopt;
    }
}

void effect_parameters(ConfiguratorApp& app) {
    switch (app.effect_edit) {
    case code::STATIC:
    case code::BREATH_SINGLE:
        ui::colour_button("colour", app.color_edit);
        break;
    case code::BREATH_DUAL: {
        ui::Row row;
        ui::colour_button("colour", app.color_edit);
        ui::colour_button("colour2", app.color2_edit);
        break;
    }
    case code::REACTIVE:
        ui::colour_button("colour", app.color_edit);
        ui::slider("speed", app.speed_edit, 1, 4, 1, "speed");
        break;
    default:
        break;
    }
}

// Indexes of the zones the page drives, in catalog order: the chosen one, or all of them.
std::vector<std::size_t> chosen_zones(const ConfiguratorApp& app, const hid::LightingCaps& lighting) {
    const std::size_t count = lighting.zones.size();
    if (count > 1 && app.zone_edit == ALL_ZONES) {
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        return all;
    }
    // One zone, or a choice made for a model with more zones than this one: the first.
    return {count > 1 && app.zone_edit < count ? app.zone_edit : 0};
}

// Whether a zone holds something other than `edit`; a zone without a record counts as differing.
template <typename T>
bool differs(const std::vector<T>& applied, std::size_t zone, const T& edit) {
    return zone >= applied.size() || !(applied[zone] == edit);
}

template <typename T>
void remember(std::vector<T>& applied, std::size_t zone, const T& value) {
    if (zone < applied.size()) applied[zone] = value;
}

// Only the first zone is read at connection: a zone chosen later is read when it is chosen, so
// that the slider shows what that zone holds and its Apply is highlighted against that.
void read_zone_brightness(ConfiguratorApp& app, const hid::LightingCaps& lighting, std::size_t zone) {
    if (!app.device_handle) return;
    const hid::Result<std::uint8_t> value = hid::read_brightness(*app.device_handle, lighting.zones[zone]);
    if (!value) {
        app.apply_result("read brightness", std::unexpected(value.error()));
        return;
    }
    app.brightness_edit = *value;
    remember(app.applied.brightness, zone, *value);
    // The snapshot's brightness is the first zone's.
    if (zone == 0) app.snapshot.brightness = *value;
}

void zone_selector(ConfiguratorApp& app, const hid::LightingCaps& lighting) {
    ui::Row row(ui::RowKind::Wrapping);
    const std::vector<std::size_t> chosen = chosen_zones(app, lighting);
    const bool all = chosen.size() > 1;
    for (std::size_t i = 0; i < lighting.zones.size(); ++i) {
        const bool selected = !all && chosen.front() == i;
        if (ui::selectable(fmt::format("{}##zone", lighting.zones[i].name), selected) && !selected) {
            app.zone_edit = i;
            read_zone_brightness(app, lighting, i);
            show_zone_effect(app, i);
        }
    }
    if (ui::selectable("All zones##zone", all)) app.zone_edit = ALL_ZONES;
}

// Sends to each zone in turn, stopping at the first failure (which apply_result reports); `took`
// runs for each zone that took it.
bool send_to_zones(ConfiguratorApp& app, const hid::LightingCaps& lighting, const std::vector<std::size_t>& zones,
                   std::string_view action, const std::function<hid::Result<void>(const hid::LedZone&)>& send,
                   const std::function<void(std::size_t)>& took) {
    for (const std::size_t i : zones) {
        if (!app.device_handle || !app.apply_result(action, send(lighting.zones[i]))) return false;
        took(i);
    }
    return true;
}

void brightness_section(ConfiguratorApp& app, const hid::LightingCaps& lighting,
                        const std::vector<std::size_t>& zones) {
    ui::slider("brightness", app.brightness_edit, 0, 255);
    const std::uint8_t value = app.brightness_edit;
    const bool pending = std::ranges::any_of(zones, [&](std::size_t i) { return differs(app.applied.brightness, i, value); });
    apply_button(app, "Apply brightness", pending, [&] {
        return send_to_zones(
            app, lighting, zones, "set brightness",
            [&](const hid::LedZone& zone) { return hid::set_brightness(*app.device_handle, zone, value); },
            [&](std::size_t i) {
                remember(app.applied.brightness, i, value);
                // The snapshot's brightness is the first zone's.
                if (i == 0) app.snapshot.brightness = value;
            });
    });
}

void effect_apply(ConfiguratorApp& app, const hid::LightingCaps& lighting, const std::vector<std::size_t>& zones) {
    const EffectSetting setting = effect_setting(app);
    const bool pending = std::ranges::any_of(zones, [&](std::size_t i) { return differs(app.applied.effect, i, setting); });
    apply_button(app, "Apply effect", pending, [&] {
        const std::optional<hid::Effect> effect = to_effect(setting);
        return send_to_zones(
            app, lighting, zones, "set effect",
            [&](const hid::LedZone& zone) -> hid::Result<void> {
                // A code outside the table cannot be built into a request; report it the way the
                // library reports a kind the model does not offer rather than dropping the click.
                if (!effect) return std::unexpected(hid::DeviceError::command_not_supported());
                return hid::set_effect(*app.device_handle, zone, *effect);
            },
            [&](std::size_t i) {
                remember(app.applied.effect, i, setting);
                // The mouse cannot be asked for its effect: Save and Remember take it from this note.
                const hid::LedZone& zone = lighting.zones[i];
                const auto noted = settings::note_sent(*app.connected_model(), settings::SetEffect{*effect, zone});
                if (!noted)
                    fmt::print(stderr, "orvik-gui: warning: the effect of {} is not noted: {}\n", zone.name, noted.error());
                else if (*noted)
                    fmt::print(stderr, "orvik-gui: warning: {}\n", **noted);
            });
    });
}

}  // namespace

EffectSetting effect_setting(const ConfiguratorApp& app) {
    EffectSetting s{.code = app.effect_edit};
    switch (app.effect_edit) {
    case code::STATIC:
    case code::BREATH_SINGLE: s.colour = app.color_edit; break;
    case code::BREATH_DUAL:
        s.colour = app.color_edit;
        s.colour2 = app.color2_edit;
        break;
    case code::REACTIVE:
        s.colour = app.color_edit;
        s.speed = app.speed_edit;
        break;
    default: break;
    }
    return s;
}

void show_lighting_page(ConfiguratorApp& app) {
    // Catalog entries outlive the handle: the model and its zone stay valid even if an Apply below
    // loses the mouse in the middle of this frame.
    const hid::DeviceModel* model = app.connected_model();
    if (model == nullptr) return;

    if (!model->lighting) {
        ui::label("This device has no programmable lighting.");
        return;
    }
    const hid::LightingCaps& lighting = *model->lighting;
    if (lighting.zones.empty()) return;

    if (lighting.zones.size() > 1) zone_selector(app, lighting);
    const std::vector<std::size_t> zones = chosen_zones(app, lighting);
    ui::heading(fmt::format("Brightness ({})", zones.size() > 1 ? "All zones" : lighting.zones[zones.front()].name));
    brightness_section(app, lighting, zones);

    ui::space(SECTION_GAP);
    ui::heading("Effect");
    {
        ui::Row row(ui::RowKind::Wrapping);
        for (hid::EffectCode c = 0; c < EFFECT_COUNT; ++c) {
            if (std::ranges::find(lighting.effects, c) == lighting.effects.end()) continue;
            if (ui::selectable(hid::effect_label(c), c == app.effect_edit)) app.effect_edit = c;
        }
    }
    ui::space(EFFECT_GAP);
    effect_parameters(app);
    effect_apply(app, lighting, zones);
}

}  // namespace orvik::gui
