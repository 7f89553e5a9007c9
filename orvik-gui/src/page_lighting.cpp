// The Lighting page: brightness and effect of the mouse's first lighting zone. Further zones are
// left alone.

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "app.hpp"
#include "orvik/hid/catalog.hpp"
#include "orvik/hid/commands.hpp"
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

// The effect the edit values describe; none for a code outside the table.
std::optional<hid::Effect> effect_from_edits(const ConfiguratorApp& app) {
    namespace e = hid::effect;
    switch (app.effect_edit) {
    case code::OFF: return e::Off{};
    case code::STATIC: return e::Static{app.color_edit};
    case code::SPECTRUM: return e::Spectrum{};
    case code::BREATH_RANDOM: return e::BreathRandom{};
    case code::BREATH_SINGLE: return e::BreathSingle{app.color_edit};
    case code::BREATH_DUAL: return e::BreathDual{app.color_edit, app.color2_edit};
    case code::REACTIVE: return e::Reactive{app.speed_edit, app.color_edit};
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

void apply_effect(ConfiguratorApp& app, const hid::LedZone& zone) {
    const std::optional<hid::Effect> effect = effect_from_edits(app);
    if (!app.device_handle) return;
    // A code outside the table cannot be built into a request; report it the way the library
    // reports a kind the model does not offer rather than dropping the click silently.
    const hid::Result<void> outcome = effect ? hid::set_effect(*app.device_handle, zone, *effect)
                                             : std::unexpected(hid::DeviceError::command_not_supported());
    app.apply_result("set effect", outcome);
}

}  // namespace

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
    const hid::LedZone zone = lighting.zones.front();

    ui::heading(fmt::format("Brightness ({})", zone.name));
    ui::slider("brightness", app.brightness_edit, 0, 255);
    if (ui::button("Apply brightness") && app.device_handle) {
        const std::uint8_t value = app.brightness_edit;
        if (app.apply_result("set brightness", hid::set_brightness(*app.device_handle, zone, value)))
            app.snapshot.brightness = value;
    }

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
    if (ui::button("Apply effect")) apply_effect(app, zone);
}

}  // namespace orvik::gui
