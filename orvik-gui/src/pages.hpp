#pragma once
// The page bodies drawn into the central area while a mouse is open. Each draws the page for this
// frame and performs the actions whose buttons were clicked in it.

namespace orvik::gui {

struct ConfiguratorApp;
struct EffectSetting;

void show_overview_page(ConfiguratorApp& app);
void show_performance_page(ConfiguratorApp& app);
void show_lighting_page(ConfiguratorApp& app);
void show_power_page(ConfiguratorApp& app);

// The effect that the Lighting page's edit values describe, as it would be sent.
EffectSetting effect_setting(const ConfiguratorApp& app);

// Draws the page selected by `app.tab`.
void show_page(ConfiguratorApp& app);

}  // namespace orvik::gui
