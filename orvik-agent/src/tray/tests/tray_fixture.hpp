/*
 * Sets up a tray test on a private dbus-daemon with two client connections. The agent connection
 * hosts the tray, and the panel connection plays the host that reads the item and the menu. SetUp
 * adds a match so the panel records every signal the agent's unique name sends, and take_signals
 * hands those over after settling both connections. start_tray must run before new_call and the
 * property helpers, because calls are addressed to the tray's own bus name. A FakeWatcher takes
 * the watcher's well-known name on a third connection, so its handler only runs when that
 * connection is pumped.
 */
#pragma once
// The tray on a private session bus, with a fake StatusNotifierWatcher and a panel connection
// that reads the icon and its menu and records the signals it sends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "private_bus.hpp"
#include "tray.hpp"

namespace orvik::tray::test {

using orvik::test::Bus;
using orvik::test::Message;

// Owns org.kde.StatusNotifierWatcher on a connection of its own while it lives, and records the
// items that register.
class FakeWatcher {
public:
    // The vtable is static and shared by every instance; the `this` passed as userdata tells
    // on_register which watcher is being called. `ready` is true only if the connection exists,
    // the object is added and the name is acquired. With flags 0, the name request fails if
    // another connection already owns it.
    explicit FakeWatcher(const std::string& address) : bus(orvik::test::connect(address)) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        ready = bus && sd_bus_add_object_vtable(bus.get(), nullptr, "/StatusNotifierWatcher",
                                                "org.kde.StatusNotifierWatcher", vtable, this) >= 0 &&
                sd_bus_request_name(bus.get(), "org.kde.StatusNotifierWatcher", 0) >= 0;
    }

    Bus bus;
    bool ready = false;
    std::vector<std::string> registered;  // the service argument of each registration
    std::vector<std::string> senders;     // and who sent it

private:
    // Records the registered service string and the sender's unique name, then replies with an
    // empty return so the registering side sees success.
    static int on_register(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeWatcher*>(userdata);
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        self->registered.emplace_back(service);
        self->senders.emplace_back(sd_bus_message_get_sender(m));
        return sd_bus_reply_method_return(m, nullptr);
    }
};

class TrayTest : public ::testing::Test {
protected:
    // The match rule filters by sender on the agent's unique name, so the panel only hears signals
    // that the tray's connection emits.
    void SetUp() override {
        if (daemon.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        agent = orvik::test::connect(daemon.address());
        panel = orvik::test::connect(daemon.address());
        ASSERT_TRUE(agent && panel);
        const char* agent_name = nullptr;
        sd_bus_get_unique_name(agent.get(), &agent_name);
        const std::string rule = std::string("type='signal',sender='") + agent_name + "'";
        ASSERT_GE(sd_bus_add_match(panel.get(), nullptr, rule.c_str(), on_signal, this), 0);
    }

    // Starts the tray on the agent's connection, its callbacks recorded in `requests` and `log`.
    void start_tray() {
        // Each callback is turned into a readable line in `requests`, so a test can compare the
        // whole sequence of calls at once. The stage index is recorded exactly as the tray passes
        // it.
        auto started = Tray::start(agent.get(), Callbacks{
            .activate = [this] { requests.push_back("activate"); },
            .choose_stage = [this](const std::string& id, std::size_t stage) {
                requests.push_back("stage " + id + " " + std::to_string(stage));
            },
            .restore = [this](const std::string& id) { requests.push_back("restore " + id); },
            .quit = [this] { requests.push_back("quit"); },
            .log = [this](std::string_view line) { log.emplace_back(line); },
            .use_profile = [this](const std::string& id, const std::string& profile) {
                requests.push_back("profile " + id + " " + profile);
            },
            .link_application =
                [this](const std::string& id, const std::string& profile, const std::string& application) {
                    requests.push_back("link " + application + " to " + id + " " + profile);
                },
        });
        // A failed ASSERT here only returns from this helper, so the calling test keeps running
        // with `tray` left null.
        ASSERT_TRUE(started) << started.error();
        tray = std::move(*started);
    }

    // Processes the agent, the panel and the watcher (when given) until `done` or a timeout.
    bool pump(const std::function<bool()>& done, FakeWatcher* watcher = nullptr) {
        // The watcher's connection must be processed too, or its registration handler never runs.
        if (watcher != nullptr) return orvik::test::pump({agent.get(), panel.get(), watcher->bus.get()}, done);
        return orvik::test::pump({agent.get(), panel.get()}, done);
    }
    void settle() { orvik::test::settle({agent.get(), panel.get()}); }

    Message new_call(const char* path, const char* interface, const char* member) {
        sd_bus_message* m = nullptr;
        // The destination is the tray's bus name, so the tray must already be started.
        sd_bus_message_new_method_call(panel.get(), &m, tray->bus_name().c_str(), path, interface, member);
        return Message(m);
    }
    // Both connections are processed while waiting, so the agent can answer on the same thread
    // that the panel waits on.
    Message send(const Message& m) { return orvik::test::call(panel.get(), m.get(), {agent.get(), panel.get()}); }

    // org.freedesktop.DBus.Properties.Get, entered into the variant.
    Message get_property(const char* path, const char* interface, const char* name, const char* type) {
        Message m = new_call(path, "org.freedesktop.DBus.Properties", "Get");
        sd_bus_message_append(m.get(), "ss", interface, name);
        Message reply = send(m);
        // An empty Message stands for no reply or an error reply. On success, the reply is left
        // positioned inside the variant, so the caller reads a value of `type` directly.
        if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr)) return nullptr;
        sd_bus_message_enter_container(reply.get(), 'v', type);
        return reply;
    }
    std::string item_string(const char* name) {
        Message reply = get_property("/StatusNotifierItem", "org.kde.StatusNotifierItem", name, "s");
        const char* value = nullptr;
        // The "<unreadable>" marker makes a failed read show up in the EXPECT_EQ output instead of
        // as an empty string.
        if (!reply || sd_bus_message_read(reply.get(), "s", &value) < 0) return "<unreadable>";
        return value;
    }
    // The tooltip's title and text.
    std::pair<std::string, std::string> tooltip() {
        Message reply = get_property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip", "(sa(iiay)ss)");
        const char *icon = nullptr, *title = nullptr, *text = nullptr;
        // The tooltip struct holds an icon name, an array of pixmaps, a title and a text. The
        // pixmaps are skipped to reach the last two.
        if (!reply || sd_bus_message_enter_container(reply.get(), 'r', "sa(iiay)ss") < 0 ||
            sd_bus_message_read(reply.get(), "s", &icon) < 0 || sd_bus_message_skip(reply.get(), "a(iiay)") < 0 ||
            sd_bus_message_read(reply.get(), "ss", &title, &text) < 0)
            return {"<unreadable>", ""};
        return {title, text};
    }

    // The signals the tray sent since the last call, by member name ("NewIcon", "LayoutUpdated").
    std::vector<std::string> take_signals() {
        // Settling first delivers any signals still in flight. The exchange then empties the list
        // so the next call only sees newer signals.
        settle();
        return std::exchange(signals_seen, {});
    }

    orvik::test::PrivateSessionBus daemon;
    Bus agent, panel;
    std::unique_ptr<Tray> tray;
    std::vector<std::string> requests;
    std::vector<std::string> log;
    std::vector<std::string> signals_seen;

private:
    // Signals from the org.freedesktop.DBus interface are dropped, so only the tray's own members
    // are recorded. Returning 0 lets other handlers still see the message.
    static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TrayTest*>(userdata);
        const char* member = sd_bus_message_get_member(m);
        if (member != nullptr && std::string_view(sd_bus_message_get_interface(m)) != "org.freedesktop.DBus")
            self->signals_seen.emplace_back(member);
        return 0;
    }
};

// A mouse with a battery and stages, and one with neither.
inline MouseView slate(std::uint8_t level, bool charging, std::uint8_t threshold = 15) {
    // The battery has answered, and the threshold defaults to 15. Stage index 1 is active out of
    // three stages.
    return MouseView{.id = "1532:0059",
                     .name = "Norvel Slate (Wired)",
                     .battery = BatteryView{true, {charging, level, threshold}},
                     .stages = StagesView{{{800, 800}, {1600, 1600}, {3200, 1600}}, 1},
                     .has_remembered = true};
}
inline MouseView garnet() { return MouseView{.id = "1532:0085", .name = "Norvel Garnet V2", .battery = {}, .stages = {}}; }

}  // namespace orvik::tray::test
