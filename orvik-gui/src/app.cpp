#include "app.hpp"

#include <imgui.h>

#include "orvik/hid/log.hpp"

namespace orvik::gui {

bool has_power_page(const orvik::hid::DeviceModel& model) {
    return model.battery_txn_id.has_value() || model.idle.has_value();
}

std::unique_ptr<ConfiguratorApp> make_configurator_app(AppConfig config) {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::StyleColorsDark();
    auto app = std::make_unique<ConfiguratorApp>();
    if (config.clock) app->clock = std::move(config.clock);
    app->requested = config.requested;
    // Listening starts before the first attempt, so that nothing plugged meanwhile is missed.
    if (config.hotplug_source) {
        if (auto source = config.hotplug_source()) {
            app->hotplug_listener =
                std::make_unique<HotplugListener>(std::move(*source), app->hotplug_inbox, std::move(config.wake_window));
        } else {
            log::write("orvik_gui::hotplug", log::Level::Info,
                       "no hotplug announcements (" + source.error().text + "); reconnecting on the timer alone");
        }
    }
    app->create_connection(config.hid_context_factory);
    return app;
}

}  // namespace orvik::gui
