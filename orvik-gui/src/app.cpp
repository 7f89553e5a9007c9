#include "app.hpp"

#include <exception>
#include <string>
#include <utility>

#include <imgui.h>

#include "orvik/hid/log.hpp"

namespace orvik::gui {

bool has_power_page(const orvik::hid::DeviceModel& model) {
    return model.battery_txn_id.has_value() || model.idle.has_value();
}

namespace {

// Without announcements the window reconnects on the timer alone, as it always did.
void start_listening(ConfiguratorApp& app, const HotplugSourceFactory& factory, std::function<void()> wake) {
    std::string why;
    if (auto source = factory()) {
        try {
            app.hotplug_listener = std::make_unique<HotplugListener>(std::move(*source), app.hotplug_inbox, std::move(wake));
            return;
        } catch (const std::exception& e) {  // no descriptor or thread to spare
            why = e.what();
        }
    } else {
        why = std::move(source.error().text);
    }
    log::write("orvik_gui::hotplug", log::Level::Info,
               "no hotplug announcements (" + why + "); reconnecting on the timer alone");
}

// Without them the window shows what it read last, as it always did.
void start_watching_changes(ConfiguratorApp& app, const ChangeListenerFactory& factory, std::function<void()> wake) {
    std::string why;
    if (auto listener = factory()) {
        try {
            app.change_watch = std::make_unique<ChangeWatch>(std::move(*listener), app.change_inbox, std::move(wake));
            return;
        } catch (const std::exception& e) {
            why = e.what();
        }
    } else {
        why = std::move(listener.error());
    }
    log::write("orvik_gui::changes", log::Level::Info, "no change announcements (" + why + ")");
}

}  // namespace

std::unique_ptr<ConfiguratorApp> start_configurator_app(AppConfig config) {
    auto app = std::make_unique<ConfiguratorApp>();
    if (config.clock) app->clock = std::move(config.clock);
    app->requested = config.requested;
    app->simulated = config.simulated;
    // Listening starts before the first attempt, so that nothing plugged meanwhile is missed.
    if (config.changes) start_watching_changes(*app, config.changes, config.wake_window);
    if (config.hotplug_source) start_listening(*app, config.hotplug_source, std::move(config.wake_window));
    app->create_connection(config.hid_context_factory);
    return app;
}

std::unique_ptr<ConfiguratorApp> make_configurator_app(AppConfig config) {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::StyleColorsDark();
    return start_configurator_app(std::move(config));
}

}  // namespace orvik::gui
