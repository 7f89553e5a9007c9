// The icon fed by a running agent: opening the menu reads a mouse's stage table afresh, after the
// panel has its answer, and a change shows as a property update of the menu; a stage, profile or
// restore chosen from the menu reaches the mouse and is logged with its name.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include "agent/agent.hpp"
#include "agent/tray_link.hpp"
#include "agent_fixture.hpp"
#include "menu_layout.hpp"
#include "orvik/hid/changes.hpp"
#include "orvik/settings/held_profile.hpp"
#include "orvik/settings/profiles.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "private_bus.hpp"

namespace orvik::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t BERYL = 0x0062;  // three stages, the second active

class TrayLinkTest : public ::testing::Test {
protected:
    test::PrivateBus system_bus, session_bus;
    std::optional<test::ScopedEnv> system_address, session_address;
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::ostringstream log;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<TrayLink> link;
    orvik::test::Bus panel;
    std::string item;  // the icon's bus name
    std::size_t menu_updates = 0;
    std::unique_ptr<hid::ChangeListener> changes;  // other programs' changes, when a test listens

    // The user's folders: profiles and remembered settings, and the note of effects sent.
    test::ScratchDir home;
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    test::ScopedEnv state_home{"XDG_STATE_HOME", (home.path() / "state").string()};

    void SetUp() override {
        if (system_bus.address().empty() || session_bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address());
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address());
    }

    // `restores`: the agent's restores are counted here, and every model has remembered settings.
    void start(int* restores = nullptr) {
        AgentSetup setup;
        setup.context = bus->make_context();
        setup.log = &log;
        setup.changes = std::move(changes);
        if (restores != nullptr) {
            setup.has_remembered = [](const hid::DeviceModel&) { return true; };
            setup.restore = [restores](const hid::Device&, std::ostream&) { ++*restores; };
        }
        auto made = Agent::create(std::move(setup));
        ASSERT_TRUE(made) << made.error();
        agent = std::move(*made);
        agent->start();
        link = TrayLink::start(*agent, log);
        ASSERT_TRUE(link);
        panel = orvik::test::connect(session_bus.address());
        ASSERT_TRUE(panel);
        char** names = nullptr;
        ASSERT_GE(sd_bus_list_names(panel.get(), &names, nullptr), 0);
        for (char** name = names; *name != nullptr; ++name) {
            if (std::string_view(*name).starts_with("org.kde.StatusNotifierItem-")) item = *name;
            std::free(*name);
        }
        std::free(names);
        ASSERT_FALSE(item.empty());
        ASSERT_GE(sd_bus_match_signal(panel.get(), nullptr, item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                                      "ItemsPropertiesUpdated", on_menu_update, this),
                  0);
    }

    // A call of the panel to the menu, answered by the agent's loop; null when no answer came.
    orvik::test::Message call_menu(const char* member, const std::function<void(sd_bus_message*)>& append) {
        orvik::test::Message reply;
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(panel.get(), &call, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", member);
        append(call);
        sd_bus_call_async(panel.get(), nullptr, call, on_reply, &reply, 0);
        sd_bus_message_unref(call);
        serve_until([&] { return reply != nullptr; });
        return reply;
    }
    // AboutToShow on the whole menu; gives the answer's needUpdate.
    int about_to_show() {
        orvik::test::Message reply = call_menu("AboutToShow", [](sd_bus_message* m) { sd_bus_message_append(m, "i", 0); });
        int value = 0;
        return reply && sd_bus_message_read(reply.get(), "b", &value) >= 0 ? value : -1;
    }
    tray::test::Item menu() {
        orvik::test::Message reply = call_menu("GetLayout", [](sd_bus_message* m) {
            sd_bus_message_append(m, "ii", 0, -1);
            sd_bus_message_append(m, "as", 0);
        });
        std::uint32_t revision = 0;
        tray::test::Item root;
        if (reply && sd_bus_message_read(reply.get(), "u", &revision) >= 0) tray::test::read_item(reply.get(), root);
        return root;
    }
    std::string outline() {
        std::string text;
        tray::test::outline(menu(), 0, text);
        return text;
    }
    // A click on the item with this label, as a panel sends it.
    bool click(const std::string& label) {
        const std::int32_t id = tray::test::id_with_label(menu(), label);
        if (id == 0) return false;
        return call_menu("Event", [id](sd_bus_message* m) {
                   sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0u);
               }) != nullptr;
    }
    bool logged(const std::string& text) { return log.str().find(text) != std::string::npos; }

    bool serve_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            agent->step(10ms);
            while (sd_bus_process(panel.get(), nullptr) > 0) {
            }
        }
        return done();
    }
    void serve_for(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        serve_until([&] { return std::chrono::steady_clock::now() >= until; });
    }

private:
    static int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        static_cast<orvik::test::Message*>(userdata)->reset(sd_bus_message_ref(reply));
        return 0;
    }
    static int on_menu_update(sd_bus_message*, void* userdata, sd_bus_error*) {
        ++static_cast<TrayLinkTest*>(userdata)->menu_updates;
        return 0;
    }
};

TEST_F(TrayLinkTest, OpeningTheMenuReadsTheStagesAgainAndShowsAChangeMadeOnTheMouse) {
    auto beryl = bus->plug(BERYL);
    start();
    // Past the gap since the tables were read at the start.
    serve_for(STAGE_REREAD_GAP + 100ms);
    const std::size_t opened_at_start = bus->open_count();

    // The mouse's own button moved the stage: the next opening of the menu shows it.
    beryl->state().active_stage = 3;
    EXPECT_EQ(about_to_show(), 0) << "answered at once, the read follows";
    EXPECT_TRUE(serve_until([&] { return menu_updates == 1; }));
    EXPECT_EQ(bus->open_count(), opened_at_start + 1);

    // Opened again at once: nothing is read; nothing changed, so nothing is sent.
    EXPECT_EQ(about_to_show(), 0);
    serve_for(200ms);
    EXPECT_EQ(bus->open_count(), opened_at_start + 1);
    EXPECT_EQ(menu_updates, 1u);
}

TEST_F(TrayLinkTest, AStageProfileOrRestoreChosenFromTheMenuReachesTheMouseAndIsLoggedWithItsName) {
    constexpr std::string_view NAME = "Norvel Beryl (Receiver)";
    const hid::VidPid model{0x1532, BERYL};
    const settings::ProfileStore profiles(home.path() / "config");
    const auto profile_of = [&](std::uint16_t dpi) {
        settings::Settings settings;
        settings.vid_pid = model;
        settings.dpi = hid::Resolution{dpi, dpi};
        return settings;
    };
    ASSERT_TRUE(profiles.save("Calm", profile_of(400)));
    ASSERT_TRUE(profiles.save("Shooter", profile_of(3200)));
    auto beryl = bus->plug(BERYL);
    int restores = 0;
    start(&restores);
    EXPECT_NE(outline().find("  ---\n  ( ) Profile: Calm\n  ( ) Profile: Shooter\n  ---\n"), std::string::npos)
        << outline();

    // A profile: sent and made the remembered settings, as `orvik profile use` does; its item checked.
    ASSERT_TRUE(click("Profile: Shooter"));
    ASSERT_TRUE(serve_until([&] { return logged("profile Shooter used"); })) << log.str();
    EXPECT_TRUE(logged(fmt::format("{}: profile Shooter used from the tray menu: ", NAME))) << log.str();
    EXPECT_EQ(beryl->state().dpi_x, 3200);
    EXPECT_EQ(profiles.profile_in_use(model), "Shooter");
    EXPECT_NE(outline().find("( ) Profile: Calm\n  (x) Profile: Shooter\n"), std::string::npos) << outline();

    // A stage.
    ASSERT_TRUE(click("Stage 1: 400 DPI"));
    ASSERT_TRUE(serve_until([&] { return logged("chosen from the tray menu\n"); })) << log.str();
    EXPECT_TRUE(logged(fmt::format("{}: stage 1 (400 DPI) chosen from the tray menu\n", NAME))) << log.str();
    EXPECT_EQ(beryl->state().active_stage, 1);

    // A restore (the agent made one of its own at the start).
    const int restored_before = restores;
    ASSERT_TRUE(click("Restore remembered settings"));
    ASSERT_TRUE(serve_until([&] { return restores == restored_before + 1; }));
    EXPECT_TRUE(logged(fmt::format("{}: restore of the remembered settings chosen from the tray menu\n", NAME)))
        << log.str();

    // A profile saved while the agent runs is there the next time the menu opens.
    ASSERT_TRUE(profiles.save("Work", profile_of(800)));
    EXPECT_EQ(about_to_show(), 0);
    EXPECT_TRUE(serve_until([&] { return outline().find("( ) Profile: Work\n") != std::string::npos; })) << outline();
    EXPECT_EQ(log.str().find("error"), std::string::npos) << log.str();
}

TEST_F(TrayLinkTest, TheCheckedProfileIsTheOneTheMouseHoldsNowWhoeverPutItThere) {
    const hid::VidPid model{0x1532, BERYL};
    const settings::ProfileStore profiles(home.path() / "config");
    for (const auto& [name, dpi] : {std::pair{"Calm", 400}, std::pair{"Shooter", 3200}}) {
        settings::Settings settings;
        settings.vid_pid = model;
        settings.dpi = hid::Resolution{static_cast<std::uint16_t>(dpi), static_cast<std::uint16_t>(dpi)};
        ASSERT_TRUE(profiles.save(name, settings));
    }
    // Announcements of other programs land in a runtime folder of the test's.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().string());
    auto folder = hid::changes_folder();
    ASSERT_TRUE(folder) << folder.error();
    auto listener = hid::ChangeListener::open(*folder);
    ASSERT_TRUE(listener) << listener.error();
    changes = std::move(*listener);
    auto beryl = bus->plug(BERYL);
    start();
    EXPECT_NE(outline().find("( ) Profile: Calm\n  ( ) Profile: Shooter\n"), std::string::npos) << outline();

    // The application in front: the focus follower switched the mouse to Shooter and says so.
    ASSERT_TRUE(settings::note_held(model, {settings::HeldReason::ApplicationInFront, "Shooter"}));
    agent->mouse_changed(model);
    EXPECT_NE(outline().find("( ) Profile: Calm\n  (x) Profile: Shooter\n"), std::string::npos) << outline();

    // `orvik profile use Calm` in a terminal: another process, heard through its announcement.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto context = bus->make_context();
        auto device = hid::find_supported_device(*context, context->devices());
        const bool used = device && settings::use_profile(*device, profiles, "Calm", [](const settings::Step&) {}).result ==
                                        settings::ProfileOutcome::Result::Sent;
        ::_exit(used ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(serve_until([&] { return outline().find("(x) Profile: Calm\n  ( ) Profile: Shooter\n") != std::string::npos; }))
        << outline();
    const auto on_mouse = settings::profile_on_mouse(profiles, model);
    ASSERT_TRUE(on_mouse);
    EXPECT_EQ(on_mouse->profile, "Calm");
    EXPECT_EQ(on_mouse->reason, settings::HeldReason::ChosenByHand);
    (void)beryl;
}

TEST(TrayLinkWindow, AWindowStartedForTheSimulatedBusGetsTheSameModels) {
    EXPECT_EQ(TrayLink::window_command("/opt/orvik-gui", {}), std::vector<std::string>{"/opt/orvik-gui"});
    EXPECT_EQ(TrayLink::window_command("/opt/orvik-gui", {{0x1532, 0x0088}, {0x1532, 0x0084}}),
              (std::vector<std::string>{"/opt/orvik-gui", "--simulate=1532:0088,1532:0084"}));
}

}  // namespace
}  // namespace orvik::agent
