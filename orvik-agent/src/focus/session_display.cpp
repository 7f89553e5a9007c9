#include "focus/session_display.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace orvik::agent::focus {

namespace {

constexpr const char* SYSTEMD_SERVICE = "org.freedesktop.systemd1";
constexpr const char* SYSTEMD_OBJECT = "/org/freedesktop/systemd1";
constexpr const char* SYSTEMD_MANAGER = "org.freedesktop.systemd1.Manager";
// The end of any job: the unit is looked at here, as a match on the unit's name (arg2, after a
// number and a path) passes nothing through sd-bus.
constexpr const char* JOB_REMOVED_MATCH =
    "type='signal',sender='org.freedesktop.systemd1',path='/org/freedesktop/systemd1',"
    "interface='org.freedesktop.systemd1.Manager',member='JobRemoved'";
// The target a desktop reaches once its display is in the manager's environment.
constexpr std::string_view GRAPHICAL_TARGET = "graphical-session.target";
// The manager may take its time on a busy log-in; the agent never waits for it anyway.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 5'000'000;

std::optional<std::string> value_of(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace

SessionDisplay::SessionDisplay(sd_bus* bus, std::optional<std::string> own_display, DisplayOpener opener)
    : bus_(bus), own_display_(std::move(own_display)), opener_(std::move(opener)) {
    if (own_display_ && own_display_->empty()) own_display_.reset();
}

SessionDisplay::~SessionDisplay() { listen(false); }

std::expected<std::unique_ptr<FocusSource>, std::string> SessionDisplay::open() {
    ask_manager();
    std::string why = "no X display (DISPLAY is not set)";
    const auto attempt = [&](const std::string& display,
                             const std::optional<std::string>& xauthority) -> std::unique_ptr<FocusSource> {
        // The manager's display comes with the manager's key to it, where the desktop put one there.
        if (xauthority) ::setenv("XAUTHORITY", xauthority->c_str(), 1);
        auto opened = opener_(display);
        if (!opened) {
            why = opened.error();
            return nullptr;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        return std::move(*opened);
    };
    if (own_display_)
        if (auto source = attempt(*own_display_, std::nullopt)) return source;
    if (manager_display_ && manager_display_ != own_display_)
        if (auto source = attempt(*manager_display_, manager_xauthority_)) return source;
    return std::unexpected(why);
}

void SessionDisplay::listen(bool waiting) {
    if (bus_ == nullptr || waiting == (job_match_ != nullptr)) return;
    if (!waiting) {
        job_match_.reset();
        // The manager sends its signals only while someone subscribed; the agent no longer needs them.
        send_to_manager("Unsubscribe");
        return;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus_, &slot, JOB_REMOVED_MATCH, on_job_removed, nullptr, this) < 0) return;
    job_match_.reset(slot);
    send_to_manager("Subscribe");
}

void SessionDisplay::send_to_manager(const char* method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, SYSTEMD_SERVICE, SYSTEMD_OBJECT, SYSTEMD_MANAGER, method) < 0) return;
    const MessagePtr owned(call);
    // Its answer is not waited for; without a manager the error answer is dropped.
    if (sd_bus_message_set_auto_start(call, 0) >= 0) (void)sd_bus_call_async(bus_, nullptr, call, nullptr, nullptr, 0);
}

void SessionDisplay::ask_manager() {
    if (bus_ == nullptr || environment_call_) return;  // an answer is on its way
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, SYSTEMD_SERVICE, SYSTEMD_OBJECT, "org.freedesktop.DBus.Properties",
                                       "Get") < 0)
        return;
    const MessagePtr owned(call);
    sd_bus_slot* slot = nullptr;
    // A session without a user service manager must not have the bus try to start one each time.
    if (sd_bus_message_set_auto_start(call, 0) < 0 ||
        sd_bus_message_append(call, "ss", SYSTEMD_MANAGER, "Environment") < 0 ||
        sd_bus_call_async(bus_, &slot, call, on_environment, this, CALL_TIMEOUT_USEC) < 0)
        return;
    environment_call_.reset(slot);
}

int SessionDisplay::on_environment(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& display = *static_cast<SessionDisplay*>(self);
    display.environment_call_.reset();
    // An error (no manager, or one that does not answer): nothing new is known.
    if (sd_bus_message_is_method_error(m, nullptr) != 0) return 0;
    std::vector<std::string> environment;
    if (sd_bus_message_enter_container(m, 'v', "as") < 0) return 0;
    char** entries = nullptr;
    if (sd_bus_message_read_strv(m, &entries) < 0) return 0;
    for (char** entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
        std::free(*entry);
    }
    std::free(entries);
    std::optional<std::string> now = value_of(environment, "DISPLAY");
    if (now && now->empty()) now.reset();
    display.manager_xauthority_ = value_of(environment, "XAUTHORITY");
    if (now == display.manager_display_) return 0;
    display.manager_display_ = std::move(now);
    if (display.manager_display_ && display.changed_) display.changed_();
    return 0;
}

int SessionDisplay::on_job_removed(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* job = nullptr;
    const char* unit = nullptr;
    if (sd_bus_message_read(m, "uos", &id, &job, &unit) < 0 || unit == nullptr || unit != GRAPHICAL_TARGET) return 0;
    static_cast<SessionDisplay*>(self)->ask_manager();
    return 0;
}

}  // namespace orvik::agent::focus
