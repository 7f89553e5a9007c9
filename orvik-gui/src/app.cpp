#include "app.hpp"

#include <imgui.h>

namespace orvik::gui {

bool has_power_page(const orvik::hid::DeviceModel& model) {
    return model.battery_txn_id.has_value() || model.idle.has_value();
}

std::unique_ptr<ConfiguratorApp> make_configurator_app(AppConfig config) {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::StyleColorsDark();
    auto app = std::make_unique<ConfiguratorApp>();
    if (config.clock) app->clock = std::move(config.clock);
    app->requested = config.requested;
    app->create_connection(config.hid_context_factory);
    return app;
}

}  // namespace orvik::gui
