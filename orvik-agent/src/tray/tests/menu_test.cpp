// The menu as a panel reads it over com.canonical.dbusmenu: its layout for the present mice, how
// it tells the panel of changes, and what a click on each item asks of the agent.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "menu_layout.hpp"
#include "tray_fixture.hpp"

namespace orvik::tray::test {
namespace {

// Adds to TrayTest the panel's side of the menu: reading the layout, drawing it as text, finding
// an item by label and clicking it, each as one round trip on the bus.
class MenuTest : public TrayTest {
protected:
    // Sends GetLayout with an empty name list, so every property comes back. A missing or error
    // reply gives revision 0 and an empty root, so later lookups by label find nothing.
    std::pair<std::uint32_t, Item> layout(std::int32_t parent = 0, std::int32_t depth = -1) {
        Message m = new_call("/MenuBar", "com.canonical.dbusmenu", "GetLayout");
        sd_bus_message_append(m.get(), "ii", parent, depth);
        sd_bus_message_append(m.get(), "as", 0);
        Message reply = send(m);
        std::uint32_t revision = 0;
        Item root;
        if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr)) return {0, root};
        sd_bus_message_read(reply.get(), "u", &revision);
        EXPECT_TRUE(read_item(reply.get(), root));
        return {revision, root};
    }
    // Outlines the whole menu starting at depth 0, so top-level items have no indent.
    std::string outline_text() {
        std::string out;
        outline(layout().second, 0, out);
        return out;
    }
    // The id of the item with this label, anywhere in the menu.
    std::int32_t id_of(const std::string& label) { return id_with_label(layout().second, label); }
    // The event data is a variant holding int 0 and the timestamp is 0; the menu reads neither.
    Message click(std::int32_t id, const char* event = "clicked") {
        Message m = new_call("/MenuBar", "com.canonical.dbusmenu", "Event");
        sd_bus_message_append(m.get(), "isvu", id, event, "i", 0, 0u);
        return send(m);
    }
};

TEST_F(MenuTest, LayoutHasASubmenuPerMouseThenOpenAndQuit) {
    start_tray();
    // With no mice, only the fixed items are there, with no separator before them.
    EXPECT_EQ(outline_text(), "Open Orvik\nQuit\n");

    MouseView named = garnet();
    named.name = "Norvel_Test";  // an underscore would mark an access key: it is doubled
    tray->update({slate(80, true), named});
    // Each mouse becomes a submenu: the disabled battery line, the stages as radio items with the
    // active one checked, a separator and the restore item. The second mouse's submenu shows no
    // items here, and one separator parts the mice from Open and Quit.
    EXPECT_EQ(outline_text(),
              "Norvel Slate (Wired) >\n"
              "  Battery: 80 %, charging [off]\n"
              "  ( ) Stage 1: 800 DPI\n"
              "  (x) Stage 2: 1600 DPI\n"
              "  ( ) Stage 3: 3200:1600 DPI\n"
              "  ---\n"
              "  Restore remembered settings\n"
              "Norvel__Test >\n"
              "---\n"
              "Open Orvik\n"
              "Quit\n");

    // Part of the tree, to a depth: the submenu alone, without its items.
    const auto [revision, submenu] = layout(id_of("Norvel Slate (Wired)"), 0);
    // Depth 0 sends the item's own properties and an empty children array.
    EXPECT_EQ(submenu.properties.at("label"), "Norvel Slate (Wired)");
    EXPECT_TRUE(submenu.children.empty());

    Message unknown = new_call("/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    sd_bus_message_append(unknown.get(), "ii", 9999, -1);
    sd_bus_message_append(unknown.get(), "as", 0);
    Message error = send(unknown);
    ASSERT_TRUE(error);
    // An unknown parent is refused rather than answered with an empty layout.
    EXPECT_TRUE(sd_bus_message_is_method_error(error.get(), SD_BUS_ERROR_INVALID_ARGS));
}

TEST_F(MenuTest, LayoutUpdatedOnlyWhenTheTreeChangesAndItemIdsKeepTheirMeaning) {
    start_tray();
    tray->update({slate(80, false)});
    const auto [first_revision, first] = layout();
    const std::int32_t stage_two = id_of("Stage 2: 1600 DPI");
    const std::int32_t quit = id_of("Quit");
    // Drops the signals of the first update, so the checks below see only what each change sends.
    take_signals();

    // Another active stage and another level: the same tree, new properties.
    MouseView changed = slate(81, false);
    // active counts from 0, so this checks Stage 1.
    changed.stages->active = 0;
    tray->update({changed});
    // The level change also brings NewToolTip ahead of the menu's signal. A new stage and level
    // keep the tree, so no LayoutUpdated is sent.
    EXPECT_EQ(take_signals(), (std::vector<std::string>{"NewToolTip", "ItemsPropertiesUpdated"}));
    // The revision moves only with LayoutUpdated.
    EXPECT_EQ(layout().first, first_revision);
    EXPECT_NE(outline_text().find("  Battery: 81 %, not charging [off]\n  (x) Stage 1: 800 DPI\n  ( ) Stage 2: 1600 DPI\n"),
              std::string::npos);

    // Nothing remembered any more: the tree changes.
    changed.has_remembered = false;
    tray->update({changed});
    // Dropping the restore item changes the tree, and then LayoutUpdated alone is sent, without
    // the property changes as well.
    EXPECT_EQ(take_signals(), std::vector<std::string>{"LayoutUpdated"});
    EXPECT_GT(layout().first, first_revision);

    // A mouse leaves and comes back: its items keep their ids, as do the fixed ones.
    tray->update({});
    tray->update({slate(80, false), garnet()});
    // After the mouse comes back, an item with the same label has the id it had before.
    EXPECT_EQ(id_of("Stage 2: 1600 DPI"), stage_two);
    EXPECT_EQ(id_of("Quit"), quit);
}

TEST_F(MenuTest, ItemsPropertiesUpdatedCarriesTheChangedValues) {
    start_tray();
    tray->update({slate(80, false)});
    const std::int32_t stage_one = id_of("Stage 1: 800 DPI");
    const std::int32_t stage_two = id_of("Stage 2: 1600 DPI");
    settle();

    // For each item, every property the signal carried: toggle-state with its value, and any other
    // property as -1.
    std::map<std::int32_t, std::map<std::string, std::int32_t>> toggles;
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_match_signal(panel.get(), &slot, nullptr, "/MenuBar", "com.canonical.dbusmenu",
                                  "ItemsPropertiesUpdated",
                                  [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                                      auto& seen = *static_cast<decltype(toggles)*>(userdata);
                                      sd_bus_message_enter_container(m, 'a', "(ia{sv})");
                                      while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
                                          std::int32_t id = 0;
                                          sd_bus_message_read(m, "i", &id);
                                          sd_bus_message_enter_container(m, 'a', "{sv}");
                                          while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                                              const char* name = nullptr;
                                              sd_bus_message_read(m, "s", &name);
                                              std::int32_t state = -1;
                                              if (std::string_view(name) == "toggle-state")
                                                  sd_bus_message_read(m, "v", "i", &state);
                                              else
                                                  sd_bus_message_skip(m, "v");
                                              seen[id][name] = state;
                                              sd_bus_message_exit_container(m);
                                          }
                                          sd_bus_message_exit_container(m);
                                          sd_bus_message_exit_container(m);
                                      }
                                      return 0;
                                  },
                                  &toggles),
              0);
    MouseView changed = slate(80, false);
    changed.stages->active = 0;
    tray->update({changed});
    // Processes the panel's bus until the signal has arrived and been handled.
    ASSERT_TRUE(pump([&] { return !toggles.empty(); }));
    const std::map<std::int32_t, std::map<std::string, std::int32_t>> expected = {
        {stage_one, {{"toggle-state", 1}}},
        {stage_two, {{"toggle-state", 0}}},
    };
    // Only the two stage items are named, each with toggle-state alone: the new active stage swaps
    // their states.
    EXPECT_EQ(toggles, expected);
    sd_bus_slot_unref(slot);
}

// Each case finds one item by label, clicks it, and compares the requests it caused, cleared
// beforehand.
TEST_F(MenuTest, AClickAsksTheAgentForWhatTheItemStandsFor) {
    start_tray();
    tray->update({slate(80, false), garnet()});
    struct Case {
        const char* label;
        const char* event;
        std::vector<std::string> requests;
    };
    // Stages are requested from 0, so Stage 3 asks for stage 2. A hover, or a click on the battery
    // line, asks nothing, yet both are answered without error.
    const Case cases[] = {
        {"Stage 3: 3200:1600 DPI", "clicked", {"stage 1532:0059 2"}},
        {"Stage 1: 800 DPI", "hovered", {}},
        {"Restore remembered settings", "clicked", {"restore 1532:0059"}},
        {"Open Orvik", "clicked", {"activate"}},
        {"Quit", "clicked", {"quit"}},
        {"Battery: 80 %, not charging", "clicked", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        requests.clear();
        const std::int32_t id = id_of(c.label);
        ASSERT_NE(id, 0);
        Message reply = click(id, c.event);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(sd_bus_message_is_method_error(reply.get(), nullptr));
        EXPECT_EQ(requests, c.requests);
    }

    // A click on an item that no longer exists is refused, and asks nothing.
    requests.clear();
    // 9999 names no item in this menu.
    Message reply = click(9999);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(sd_bus_message_is_method_error(reply.get(), SD_BUS_ERROR_INVALID_ARGS));
    EXPECT_TRUE(requests.empty());

    // Several events at once: the known ones run, the unknown id comes back.
    Message group = new_call("/MenuBar", "com.canonical.dbusmenu", "EventGroup");
    sd_bus_message_open_container(group.get(), 'a', "(isvu)");
    sd_bus_message_append(group.get(), "(isvu)", id_of("Stage 1: 800 DPI"), "clicked", "i", 0, 0u);
    sd_bus_message_append(group.get(), "(isvu)", 4242, "clicked", "i", 0, 0u);
    sd_bus_message_close_container(group.get());
    Message group_reply = send(group);
    ASSERT_TRUE(group_reply);
    const std::int32_t* errors = nullptr;
    std::size_t size = 0;
    ASSERT_GE(sd_bus_message_read_array(group_reply.get(), 'i', reinterpret_cast<const void**>(&errors), &size), 0);
    // The size is in bytes, so this means exactly one id.
    ASSERT_EQ(size, sizeof(std::int32_t));
    EXPECT_EQ(errors[0], 4242);
    EXPECT_EQ(requests, std::vector<std::string>{"stage 1532:0059 0"});
}

TEST_F(MenuTest, AStageChosenFromTheMenuShowsOnceTheAgentReadsItBack) {
    // The agent sets the stage, reads the mouse again and hands the tray the new view, all within
    // the click.
    MouseView mouse = slate(80, false);
    auto started = Tray::start(agent.get(), Callbacks{
        .activate = {},
        .choose_stage = [&](const std::string&, std::size_t stage) {
            // This runs after the Event reply was sent, and it updates the tray from inside the
            // click as the agent would.
            mouse.stages->active = stage;
            tray->update({mouse});
        },
        .restore = {},
        .quit = {},
        .log = [](std::string_view) {},
    });
    ASSERT_TRUE(started) << started.error();
    tray = std::move(*started);
    tray->update({mouse});
    Message reply = click(id_of("Stage 1: 800 DPI"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(sd_bus_message_is_method_error(reply.get(), nullptr));
    // The check has moved to Stage 1 by the time the next GetLayout is answered.
    EXPECT_NE(outline_text().find("(x) Stage 1: 800 DPI\n  ( ) Stage 2: 1600 DPI"), std::string::npos);
}

TEST_F(MenuTest, PropertiesAndShowingCallsAnswerForKnownItems) {
    start_tray();
    tray->update({slate(80, false)});
    // The battery line is a disabled item, so reading its enabled property gives false.
    const std::int32_t battery = id_of("Battery: 80 %, not charging");

    Message m = new_call("/MenuBar", "com.canonical.dbusmenu", "GetProperty");
    sd_bus_message_append(m.get(), "is", battery, "enabled");
    Message reply = send(m);
    ASSERT_TRUE(reply);
    int enabled = 1;
    ASSERT_GE(sd_bus_message_read(reply.get(), "v", "b", &enabled), 0);
    EXPECT_EQ(enabled, 0);

    Message group = new_call("/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties");
    const std::int32_t ids[] = {battery, 4242};
    // 4242 is unknown and is left out of the reply instead of failing the call. The names list
    // limits each item to its label.
    sd_bus_message_append_array(group.get(), 'i', ids, sizeof ids);
    const char* names[] = {"label", nullptr};
    sd_bus_message_append_strv(group.get(), const_cast<char**>(names));
    Message group_reply = send(group);
    ASSERT_TRUE(group_reply);
    std::vector<std::pair<std::int32_t, std::string>> got;
    sd_bus_message_enter_container(group_reply.get(), 'a', "(ia{sv})");
    while (sd_bus_message_enter_container(group_reply.get(), 'r', "ia{sv}") > 0) {
        std::int32_t id = 0;
        sd_bus_message_read(group_reply.get(), "i", &id);
        sd_bus_message_enter_container(group_reply.get(), 'a', "{sv}");
        while (sd_bus_message_enter_container(group_reply.get(), 'e', "sv") > 0) {
            const char *name = nullptr, *value = nullptr;
            // Every value read here is a string, because only label was asked for.
            sd_bus_message_read(group_reply.get(), "sv", &name, "s", &value);
            got.emplace_back(id, std::string(name) + "=" + value);
            sd_bus_message_exit_container(group_reply.get());
        }
        sd_bus_message_exit_container(group_reply.get());
        sd_bus_message_exit_container(group_reply.get());
    }
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {battery, "label=Battery: 80 %, not charging"}};
    EXPECT_EQ(got, expected);

    Message show = new_call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow");
    // AboutToShow on the root answers that no update is needed.
    sd_bus_message_append(show.get(), "i", 0);
    Message show_reply = send(show);
    ASSERT_TRUE(show_reply);
    int update_needed = 1;
    ASSERT_GE(sd_bus_message_read(show_reply.get(), "b", &update_needed), 0);
    EXPECT_EQ(update_needed, 0);
}

TEST_F(MenuTest, AnEventGroupRunsEachItemOnceHoweverOftenItIsClicked) {
    start_tray();
    tray->update({slate(80, false)});
    const std::int32_t stage_2 = id_of("Stage 2: 1600 DPI");
    Message group = new_call("/MenuBar", "com.canonical.dbusmenu", "EventGroup");
    sd_bus_message_open_container(group.get(), 'a', "(isvu)");
    // 20,000 clicks on stage 2 and a hover, then Open, Stage 1 and Open again: each item runs
    // once, in the order of its first click.
    for (int i = 0; i < 20'000; ++i) sd_bus_message_append(group.get(), "(isvu)", stage_2, "clicked", "i", 0, 0u);
    sd_bus_message_append(group.get(), "(isvu)", stage_2, "hovered", "i", 0, 0u);
    sd_bus_message_append(group.get(), "(isvu)", id_of("Open Orvik"), "clicked", "i", 0, 0u);
    sd_bus_message_append(group.get(), "(isvu)", id_of("Stage 1: 800 DPI"), "clicked", "i", 0, 0u);
    sd_bus_message_append(group.get(), "(isvu)", id_of("Open Orvik"), "clicked", "i", 0, 0u);
    sd_bus_message_close_container(group.get());
    Message reply = send(group);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(sd_bus_message_is_method_error(reply.get(), nullptr));
    EXPECT_EQ(requests, (std::vector<std::string>{"stage 1532:0059 1", "activate", "stage 1532:0059 0"}));
}

TEST_F(MenuTest, ShowingAMousesSubmenuAnswersAtOnceAndAsksForItsStagesAfterwards) {
    std::vector<std::vector<std::string>> shown;
    auto started = Tray::start(agent.get(), Callbacks{
        .activate = {},
        .choose_stage = {},
        .restore = {},
        .quit = {},
        .log = [](std::string_view) {},
        .about_to_show = [&](const std::vector<std::string>& ids) { shown.push_back(ids); },
    });
    ASSERT_TRUE(started) << started.error();
    tray = std::move(*started);
    tray->update({slate(80, false), garnet()});

    // Returns the update-needed flag, or -1 when the call fails, so a refused id cannot pass as 0.
    const auto about_to_show = [&](std::int32_t id) {
        Message show = new_call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow");
        sd_bus_message_append(show.get(), "i", id);
        Message reply = send(show);
        int update_needed = 1;
        if (!reply || sd_bus_message_read(reply.get(), "b", &update_needed) < 0) return -1;
        return update_needed;
    };
    struct Case {
        std::int32_t id;
        std::vector<std::vector<std::string>> asked;
    };
    // The root adds every mouse, while Open and a stage item add none. In every case the answer is
    // 0.
    const Case cases[] = {
        {id_of("Norvel Slate (Wired)"), {{"1532:0059"}}},
        {0, {{"1532:0059", "1532:0085"}}},  // the whole menu: every mouse
        {id_of("Open Orvik"), {}},
        {id_of("Stage 1: 800 DPI"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        shown.clear();
        EXPECT_EQ(about_to_show(c.id), 0);
        EXPECT_EQ(shown, c.asked);
    }

    // The group form: both submenus at once, an unknown id handed back.
    shown.clear();
    Message group = new_call("/MenuBar", "com.canonical.dbusmenu", "AboutToShowGroup");
    // Garnet before Slate in the request gives their mice in that order; 4242 is unknown.
    const std::int32_t ids[] = {id_of("Norvel Garnet V2"), 4242, id_of("Norvel Slate (Wired)")};
    sd_bus_message_append_array(group.get(), 'i', ids, sizeof ids);
    Message reply = send(group);
    ASSERT_TRUE(reply);
    const std::int32_t* updates = nullptr;
    const std::int32_t* errors = nullptr;
    std::size_t updates_size = 0, errors_size = 0;
    ASSERT_GE(sd_bus_message_read_array(reply.get(), 'i', reinterpret_cast<const void**>(&updates), &updates_size), 0);
    ASSERT_GE(sd_bus_message_read_array(reply.get(), 'i', reinterpret_cast<const void**>(&errors), &errors_size), 0);
    // The first array, the items needing an update, is always empty.
    EXPECT_EQ(updates_size, 0u);
    ASSERT_EQ(errors_size, sizeof(std::int32_t));
    EXPECT_EQ(errors[0], 4242);
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"1532:0085", "1532:0059"}}));
}

TEST_F(MenuTest, AMousesProfilesAreRadioItemsWithTheOneInUseChecked) {
    start_tray();
    MouseView mouse = slate(80, false);
    // An underscore in a profile name is doubled in the label but sent back raw in the request.
    mouse.profiles = {"Drawing", "Shooter_1"};
    mouse.profile_in_use = "Shooter_1";
    tray->update({mouse, garnet()});
    EXPECT_NE(outline_text().find("  ( ) Stage 3: 3200:1600 DPI\n"
                                  "  ---\n"
                                  "  ( ) Profile: Drawing\n"
                                  "  (x) Profile: Shooter__1\n"
                                  "  ---\n"
                                  "  Restore remembered settings\n"),
              std::string::npos)
        << outline_text();

    const std::int32_t drawing = id_of("Profile: Drawing");
    Message reply = click(drawing);
    ASSERT_TRUE(reply);
    // The request names the mouse and the profile by its raw name.
    EXPECT_EQ(requests, std::vector<std::string>{"profile 1532:0059 Drawing"});

    // Another profile in use moves the check without a new layout; the item keeps its id.
    take_signals();
    mouse.profile_in_use = "Drawing";
    tray->update({mouse, garnet()});
    // Moving the check changes only properties, so ItemsPropertiesUpdated is sent and
    // LayoutUpdated is not.
    EXPECT_EQ(take_signals(), std::vector<std::string>{"ItemsPropertiesUpdated"});
    EXPECT_EQ(id_of("Profile: Drawing"), drawing);
    EXPECT_NE(outline_text().find("(x) Profile: Drawing\n  ( ) Profile: Shooter__1\n"), std::string::npos);
}

TEST_F(MenuTest, TheApplicationLastInFrontIsOfferedToBeLinkedToEachProfile) {
    start_tray();
    MouseView mouse = slate(80, false);
    mouse.profiles = {"Drawing", "Shooter_1"};
    // The link submenu lists every profile under the application's name, with underscores doubled.
    mouse.link_application = "glxgears";
    tray->update({mouse});
    EXPECT_NE(outline_text().find("  ( ) Profile: Shooter__1\n"
                                  "  Link glxgears to >\n"
                                  "    Drawing\n"
                                  "    Shooter__1\n"),
              std::string::npos)
        << outline_text();
    // Only the item under Link has exactly this label, because the profile items carry a "Profile:
    // " prefix.
    const std::int32_t stale = id_of("Shooter__1");

    // Another application came to the front since: a click on the menu drawn before links nothing
    // rather than the application it did not show.
    mouse.link_application = "steam_app_570";
    tray->update({mouse});
    // The id from the old link submenu asks for nothing once the application has changed.
    ASSERT_TRUE(click(stale));
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(outline_text().find("  Link steam__app__570 to >\n"), std::string::npos) << outline_text();
    // The item in the redrawn submenu has a new id, and it links the new application, with every
    // name sent raw.
    ASSERT_TRUE(click(id_of("Shooter__1")));
    EXPECT_EQ(requests, std::vector<std::string>{"link steam_app_570 to 1532:0059 Shooter_1"});
}

}  // namespace
}  // namespace orvik::tray::test
