// The StatusNotifierItem on a private session bus: registration with the watcher (at start, late,
// or never), its properties, and its icon, status and tooltip following the mice's batteries.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "look.hpp"
#include "tray_fixture.hpp"

namespace orvik::tray::test {
namespace {

// The cases sit on each side of every boundary: 80 and above is full, 50 to 79 good, 20 to 49 low,
// 5 to 19 caution, and below 5 empty. Charging adds a "-charging" suffix.
TEST(BatteryIcon, FollowsTheLevelAndCharging) {
    struct Case {
        std::uint8_t level;
        bool charging;
        const char* icon;
    };
    const Case cases[] = {
        {100, false, "battery-full"},   {80, false, "battery-full"},    {79, false, "battery-good"},
        {50, true, "battery-good-charging"}, {49, false, "battery-low"}, {20, false, "battery-low"},
        {19, false, "battery-caution"}, {5, true, "battery-caution-charging"}, {4, false, "battery-empty"},
        {0, true, "battery-empty-charging"},
    };
    for (const Case& c : cases) EXPECT_EQ(battery_icon(c.level, c.charging), c.icon) << int{c.level};
}

TEST_F(TrayTest, RegistersWithTheWatcherUnderItsOwnNameAndServesItsProperties) {
    // The watcher comes up before the tray, so registration happens at start.
    FakeWatcher watcher(daemon.address());
    ASSERT_TRUE(watcher.ready);
    start_tray();
    ASSERT_TRUE(pump([&] { return !watcher.registered.empty(); }, &watcher));

    // The name is made from the process id and the counter 1.
    EXPECT_EQ(tray->bus_name(), fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid()));
    EXPECT_EQ(watcher.registered, std::vector<std::string>{tray->bus_name()});
    const char* agent_name = nullptr;
    sd_bus_get_unique_name(agent.get(), &agent_name);
    // The registration must come from the agent's own connection, not from some other client.
    EXPECT_EQ(watcher.senders.front(), agent_name);
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(item_string("Category"), "Hardware");
    EXPECT_EQ(item_string("Id"), "orvik");
    EXPECT_EQ(item_string("Title"), "Orvik");
    // No mouse yet: the icon stays in the panel, so that its menu (and Quit) stays in reach.
    EXPECT_EQ(item_string("Status"), "Active");
    EXPECT_EQ(tooltip(), std::make_pair(std::string("Orvik"), std::string("No Norvel mouse plugged in")));
    EXPECT_EQ(item_string("IconName"), "orvik");

    Message menu = get_property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu", "o");
    const char* menu_path = nullptr;
    ASSERT_TRUE(menu);
    sd_bus_message_read(menu.get(), "o", &menu_path);
    EXPECT_STREQ(menu_path, "/MenuBar");
    // ItemIsMenu is false, so a panel treats a left click as Activate instead of only opening the
    // menu.
    Message is_menu = get_property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ItemIsMenu", "b");
    int item_is_menu = 1;
    ASSERT_TRUE(is_menu);
    sd_bus_message_read(is_menu.get(), "b", &item_is_menu);
    EXPECT_EQ(item_is_menu, 0);

    Message version = get_property("/MenuBar", "com.canonical.dbusmenu", "Version", "u");
    std::uint32_t menu_version = 0;
    ASSERT_TRUE(version);
    sd_bus_message_read(version.get(), "u", &menu_version);
    EXPECT_EQ(menu_version, 3u);
}

// Each step hands the tray a new view; the icon, status and tooltip follow, and a signal goes out
// for what changed and nothing else.
TEST_F(TrayTest, IconStatusAndTooltipFollowTheBatteriesWithSignalsOnlyOnChange) {
    start_tray();
    struct Step {
        const char* what;
        std::vector<MouseView> mice;
        const char* status;
        const char* icon;
        const char* tooltip;
        std::vector<std::string> signals_sent;
    };
    // A Slate whose battery did not answer has no level to show.
    MouseView asleep = slate(0, false);
    asleep.battery->answered = false;
    // Each step lists only the signals for what changed since the previous step. A new mouse, or
    // one gone, changes the menu layout (LayoutUpdated). A changed reading only changes item
    // properties (ItemsPropertiesUpdated). The icon signals go out only when the icon name
    // changes, and NewStatus only when the status flips. A level at the mouse's own threshold
    // needs attention unless the mouse is charging. With two batteries, the icon follows the
    // lowest one: 30 % charging wins over 60 %.
    const std::vector<Step> steps = {
        {"a mouse without a battery", {garnet()}, "Active", "orvik", "Norvel Garnet V2",
         {"NewToolTip", "LayoutUpdated"}},
        {"a battery mouse arrives", {slate(80, true), garnet()}, "Active", "battery-full-charging",
         "Norvel Slate (Wired): 80 %, charging\nNorvel Garnet V2",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "LayoutUpdated"}},
        {"the same reading again", {slate(80, true), garnet()}, "Active", "battery-full-charging",
         "Norvel Slate (Wired): 80 %, charging\nNorvel Garnet V2", {}},
        {"unplugged from the charger", {slate(80, false), garnet()}, "Active", "battery-full",
         "Norvel Slate (Wired): 80 %, not charging\nNorvel Garnet V2",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "ItemsPropertiesUpdated"}},
        {"a level within the same icon", {slate(81, false), garnet()}, "Active", "battery-full",
         "Norvel Slate (Wired): 81 %, not charging\nNorvel Garnet V2", {"NewToolTip", "ItemsPropertiesUpdated"}},
        {"at its own threshold", {slate(15, false, 15), garnet()}, "NeedsAttention", "battery-caution",
         "Norvel Slate (Wired): 15 %, not charging\nNorvel Garnet V2",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "NewStatus", "ItemsPropertiesUpdated"}},
        {"low but charging", {slate(15, true, 15), garnet()}, "Active", "battery-caution-charging",
         "Norvel Slate (Wired): 15 %, charging\nNorvel Garnet V2",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "NewStatus", "ItemsPropertiesUpdated"}},
        {"asleep: no level to show", {asleep, garnet()}, "Active", "orvik",
         "Norvel Slate (Wired): asleep or out of range\nNorvel Garnet V2",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "ItemsPropertiesUpdated"}},
        {"the lowest of two batteries", {slate(60, false), garnet(), [] {
             MouseView other = slate(30, true);
             other.id = "1532:005a";
             other.name = "Norvel Slate (Wireless)";
             return other;
         }()},
         "Active", "battery-low-charging",
         "Norvel Slate (Wired): 60 %, not charging\nNorvel Garnet V2\nNorvel Slate (Wireless): 30 %, charging",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "LayoutUpdated"}},
        {"every mouse gone", {}, "Active", "orvik", "No Norvel mouse plugged in",
         {"NewIcon", "NewAttentionIcon", "NewToolTip", "LayoutUpdated"}},
    };
    // Drains any signals emitted while the tray was starting, so the first step compares only its
    // own.
    take_signals();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        tray->update(step.mice);
        EXPECT_EQ(take_signals(), step.signals_sent);
        EXPECT_EQ(item_string("Status"), step.status);
        EXPECT_EQ(item_string("IconName"), step.icon);
        // The attention icon is expected to match the normal icon at every step.
        EXPECT_EQ(item_string("AttentionIconName"), step.icon);
        EXPECT_EQ(tooltip(), std::make_pair(std::string("Orvik"), std::string(step.tooltip)));
    }
}

// Only Activate produces a request; SecondaryActivate and Scroll get an empty reply and no
// callback.
TEST_F(TrayTest, ALeftClickAsksTheAgentToOpenTheWindow) {
    start_tray();
    Message click = new_call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    sd_bus_message_append(click.get(), "ii", 10, 20);
    Message reply = send(click);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(sd_bus_message_is_method_error(reply.get(), nullptr));
    EXPECT_EQ(requests, std::vector<std::string>{"activate"});

    // The middle click and the wheel do nothing, but are answered.
    Message middle = new_call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate");
    sd_bus_message_append(middle.get(), "ii", 10, 20);
    Message scroll = new_call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll");
    sd_bus_message_append(scroll.get(), "is", 1, "vertical");
    for (const Message* m : {&middle, &scroll}) {
        Message answer = send(*m);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(sd_bus_message_is_method_error(answer.get(), nullptr));
    }
    EXPECT_EQ(requests, std::vector<std::string>{"activate"});
}

// With no watcher, the tray logs one warning and keeps serving its item. Each watcher that appears
// later, including one that replaces an earlier one, receives the registration again.
TEST_F(TrayTest, WithoutAWatcherSaysSoOnceAndRegistersWhenOneAppearsAndAgainAfterARestart) {
    start_tray();
    tray->update({slate(80, false)});
    ASSERT_TRUE(pump([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{
                       "warning: no StatusNotifierWatcher on the session bus: no tray icon until a panel with a tray starts"});
    // The icon is served all the same, for a panel that comes later.
    EXPECT_EQ(item_string("IconName"), "battery-full");

    {
        FakeWatcher first(daemon.address());
        ASSERT_TRUE(first.ready);
        ASSERT_TRUE(pump([&] { return !first.registered.empty(); }, &first));
        EXPECT_EQ(first.registered, std::vector<std::string>{tray->bus_name()});
    }
    // The panel restarts: its new watcher hears of the icon again; nothing more is logged.
    FakeWatcher second(daemon.address());
    ASSERT_TRUE(second.ready);
    ASSERT_TRUE(pump([&] { return !second.registered.empty(); }, &second));
    EXPECT_EQ(second.registered, std::vector<std::string>{tray->bus_name()});
    // Only the first warning is ever logged.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(TrayTest, AWatcherThatRefusesTheIconIsReportedOnce) {
    // A watcher that answers with an error, as one that failed to look at the item would.
    Bus refusing = orvik::test::connect(daemon.address());
    ASSERT_TRUE(refusing);
    // A lambda without captures converts to the plain function pointer that the vtable needs.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "",
                      [](sd_bus_message*, void*, sd_bus_error* error) {
                          return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "item not understood");
                      },
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    ASSERT_GE(sd_bus_add_object_vtable(refusing.get(), nullptr, "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", vtable, nullptr), 0);
    ASSERT_GE(sd_bus_request_name(refusing.get(), "org.kde.StatusNotifierWatcher", 0), 0);
    start_tray();
    // The panel connection is not needed here; only the agent and the refusing watcher are
    // processed until the warning appears.
    ASSERT_TRUE(orvik::test::pump({agent.get(), refusing.get()}, [&] { return !log.empty(); }));
    // The watcher's error message is appended to the warning.
    EXPECT_EQ(log, std::vector<std::string>{"warning: the panel did not take the tray icon: item not understood"});
}

}  // namespace
}  // namespace orvik::tray::test
