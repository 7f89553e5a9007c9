// The switch by the application in front: the matcher, the switch logic on a clock driven by hand,
// and the follower in the agent's loop with a focus source of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "agent/agent.hpp"
#include "agent_fixture.hpp"
#include "fake_focus_source.hpp"
#include "file_node_context.hpp"
#include "focus/focus_state.hpp"
#include "focus/follower.hpp"
#include "focus/front_app.hpp"
#include "focus/switcher.hpp"
#include "orvik/settings/held_profile.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::agent::focus {
namespace {

using namespace std::chrono_literals;

constexpr hid::VidPid BERYL{0x1532, 0x0062};
constexpr hid::VidPid JASPER{0x1532, 0x0084};

TEST(FrontApp, MatchesInstanceOrClassWhollyIgnoringCase) {
    struct Case {
        std::string app;
        FrontApp front;
        bool matches;
    };
    const Case cases[] = {
        {"firefox", {"Navigator", "firefox"}, true},     // the class
        {"navigator", {"Navigator", "firefox"}, true},   // the instance, other case
        {"STEAM_APP_570", {"steam_app_570", "steam_app_570"}, true},
        {"code", {"vscode", "Code-OSS"}, false},         // no part matches
        {"fire", {"Navigator", "firefox"}, false},
        {"", {"", ""}, false},                           // an empty name matches nothing, not a nameless window
        {"game.exe", {"game.exe", "game.exe"}, true},    // Wine's names
        {"Ärger", {"ärger", ""}, false},                 // only ASCII letters fold
        {"GLXgears", {"", "", "glxgears"}, true},        // no WM_CLASS: the program's name
        {"glxgears", {"demo", "Demo", "glxgears"}, false},  // a WM_CLASS is the name
        {"", {"", "", ""}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_matches(c.app, c.front), c.matches) << c.app << " vs " << c.front.instance << "/" << c.front.class_name;
}

TEST(FrontApp, WantedProfilesForPresentModelsFirstLinkWins) {
    const std::vector<AppLink> links = {
        {BERYL, "aim", "steam_app_570"},
        {BERYL, "other", "steam_app_570"},  // a second profile of the model for the same window
        {JASPER, "calm", "steam_app_570"},
        {JASPER, "draw", "krita"},
    };
    const Front game = FrontApp{"steam_app_570", "steam_app_570"};
    EXPECT_EQ(wanted_profiles(links, game, {BERYL, JASPER}), (ProfileByModel{{BERYL, "aim"}, {JASPER, "calm"}}));
    EXPECT_EQ(wanted_profiles(links, game, {JASPER}), (ProfileByModel{{JASPER, "calm"}})) << "absent models want nothing";
    EXPECT_TRUE(wanted_profiles(links, std::nullopt, {BERYL, JASPER}).empty()) << "no X11 window in front";
    EXPECT_TRUE(wanted_profiles(links, FrontApp{"xterm", "XTerm"}, {BERYL, JASPER}).empty());
}

// ---- The switch logic on a hand-driven clock --------------------------------------------------

class SwitcherTest : public ::testing::Test {
protected:
    Switcher switcher{30ms, 90ms};
    Switcher::TimePoint t0{};
    Switcher::TimePoint at(std::chrono::milliseconds ms) const { return t0 + ms; }
    // Sends what is due as the follower does: every switch reaches its mice.
    std::vector<Switcher::Switch> send(std::chrono::milliseconds now) {
        std::vector<Switcher::Switch> due = switcher.take_due(at(now));
        for (const Switcher::Switch& s : due) switcher.holds(s.model, s.profile);
        return due;
    }
};

TEST_F(SwitcherTest, AQuickRunOfChangesEndsInOneSwitchToTheLastWindowsProfile) {
    // Alt+Tab past a game, an editor and a drawing program, 10 ms apart.
    EXPECT_EQ(switcher.focus_changed({{BERYL, "aim"}}, at(0ms)), at(30ms));
    EXPECT_EQ(switcher.focus_changed({}, at(10ms)), std::nullopt) << "nothing held, nothing wanted: nothing pending";
    EXPECT_EQ(switcher.focus_changed({{BERYL, "draw"}}, at(20ms)), at(50ms));
    EXPECT_TRUE(send(49ms).empty()) << "not before the focus settles";
    EXPECT_EQ(send(50ms), (std::vector<Switcher::Switch>{{BERYL, "draw"}}));
    EXPECT_TRUE(send(200ms).empty()) << "sent once";
    EXPECT_EQ(switcher.held(BERYL), "draw");
}

TEST_F(SwitcherTest, BackToRememberedOnlyWhereSwitchedAway) {
    switcher.focus_changed({{BERYL, "aim"}}, at(0ms));
    send(30ms);
    // Focus to a window without a profile: only the switched model goes back.
    EXPECT_EQ(switcher.focus_changed({}, at(100ms)), at(130ms));
    EXPECT_EQ(send(130ms), (std::vector<Switcher::Switch>{{BERYL, std::nullopt}}));
    // Between windows without a profile nothing is ever sent.
    for (auto t : {200ms, 300ms, 400ms}) EXPECT_EQ(switcher.focus_changed({}, at(t)), std::nullopt);
    EXPECT_TRUE(send(1s).empty());

    // One model changes profile, the other leaves its own, in one switch.
    switcher.holds(BERYL, "aim");
    switcher.holds(JASPER, "calm");
    switcher.focus_changed({{BERYL, "draw"}}, at(2s));
    EXPECT_EQ(send(2s + 30ms), (std::vector<Switcher::Switch>{{BERYL, "draw"}, {JASPER, std::nullopt}}));
}

TEST_F(SwitcherTest, FocusBackBeforeTheSwitchCancelsItAndAnEndlessRunIsCapped) {
    switcher.holds(BERYL, "aim");
    // Away to a browser and back to the game within the debounce: the mouse keeps its profile.
    EXPECT_TRUE(switcher.focus_changed({}, at(0ms)));
    EXPECT_EQ(switcher.focus_changed({{BERYL, "aim"}}, at(10ms)), std::nullopt);
    EXPECT_TRUE(send(1s).empty());

    // Changes every 20 ms for longer than the cap: the switch still goes out 90 ms after the first.
    std::optional<Switcher::TimePoint> due;
    for (int i = 0; i < 10; ++i)
        due = switcher.focus_changed({{BERYL, i % 2 == 0 ? "draw" : "calm"}}, at(2s + i * 20ms));
    EXPECT_EQ(due, at(2s + 90ms));
    EXPECT_EQ(send(2s + 180ms), (std::vector<Switcher::Switch>{{BERYL, "calm"}})) << "the latest wanted";
}

// ---- The follower in the agent's loop ---------------------------------------------------------

class FollowerTest : public ::testing::Test {
protected:
    test::PrivateBus session_bus;
    std::optional<test::ScopedEnv> system_address, session_address;
    std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::create();
    std::ostringstream log;
    std::vector<std::string> sent;  // "<model> <profile>" or "<model> remembered", per mouse
    std::vector<AppLink> links = {{BERYL, "aim", "game"}, {JASPER, "draw", "krita"}};
    bool refuse_profiles = false;
    bool wayland = false;
    std::chrono::milliseconds lock_wait_limit = 10s;
    // With files_for_nodes(): the nodes are enumerated as files that the test can lock.
    std::optional<test::ScratchDir> nodes;
    int refreshes = 0, failing_from = 0, failing_count = 0;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<FocusFollower> follower;
    test::FakeFocusSource* source = nullptr;

    void SetUp() override {
        if (session_bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        system_address.emplace("DBUS_SYSTEM_BUS_ADDRESS", test::NO_BUS);
        session_address.emplace("DBUS_SESSION_BUS_ADDRESS", session_bus.address());
    }

    static std::string name(const hid::Device& device) { return name(device.model()); }
    static std::string name(const hid::DeviceModel& model) { return std::string(model.name); }

    void start(std::expected<std::unique_ptr<FocusSource>, std::string> focus_source) {
        if (focus_source) source = static_cast<test::FakeFocusSource*>(focus_source->get());
        AgentSetup setup;
        setup.context = bus->make_context();
        if (nodes)
            setup.context = std::make_unique<test::FileNodeContext>(std::move(setup.context), nodes->path(), &refreshes,
                                                                    &failing_from, &failing_count);
        setup.has_remembered = [](const hid::DeviceModel&) { return true; };
        setup.restore = [this](const hid::Device& device, std::ostream& out) {
            sent.push_back(name(device) + " remembered");
            if (follower) follower->mouse_restored(device, out);
        };
        setup.log = &log;
        auto made = Agent::create(std::move(setup));
        ASSERT_TRUE(made) << made.error();
        agent = std::move(*made);
        log.str("");  // the agent's own lines (no system bus here)
        auto started = FocusFollower::start(
            *agent, FollowerSetup{
                        .source = std::move(focus_source),
                        .links = [this] { return links; },
                        .send_profile =
                            [this](const hid::Device& device, const std::string& profile) {
                                if (refuse_profiles) return ProfileSent{ProfileSent::Result::Refused, "no such profile"};
                                sent.push_back(name(device) + " " + profile);
                                return ProfileSent{ProfileSent::Result::Sent, "DPI set to 1600"};
                            },
                        .restore = [this](const hid::Device& device,
                                          std::ostream&) { sent.push_back(name(device) + " remembered"); },
                        .log = &log,
                        .wayland_session = wayland,
                        .lock_retry_interval = 20ms,
                        .lock_wait_limit = lock_wait_limit,
                    });
        ASSERT_TRUE(started) << started.error();
        follower = std::move(*started);
        auto served = serve_focus_state(agent->session_bus(), *follower);
        ASSERT_TRUE(served) << served.error();
        follower->keep(std::move(*served));
        agent->start();
        sent.clear();
    }
    void start_with_fake() { start(std::unique_ptr<FocusSource>(std::make_unique<test::FakeFocusSource>())); }

    // Serves the loop until `count` things were sent (true) or two seconds passed.
    bool serve_until_sent(std::size_t count) {
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (sent.size() < count && std::chrono::steady_clock::now() < give_up) agent->step(20ms);
        return sent.size() >= count;
    }
    // The log's warnings, each once per run.
    std::string warnings() const {
        std::istringstream lines(log.str());
        std::string line, found;
        while (std::getline(lines, line))
            if (line.starts_with("warning: ")) found += line + '\n';
        return found;
    }
    std::vector<std::string> ask_status() const {
        sd_bus* bus = nullptr;
        sd_bus_new(&bus);
        sd_bus_set_address(bus, session_bus.address().c_str());
        sd_bus_set_bus_client(bus, 1);
        sd_bus_start(bus);
        std::vector<std::string> lines = focus_status_lines(bus);
        sd_bus_flush_close_unref(bus);
        return lines;
    }
    // What `orvik agent status` shows of the focus, asked from a connection of its own while the
    // agent serves.
    std::vector<std::string> status_lines() {
        auto asked = std::async(std::launch::async, [this] { return ask_status(); });
        while (asked.wait_for(0ms) != std::future_status::ready) agent->step(10ms);
        return asked.get();
    }
    void serve_a_while() {
        const auto until = std::chrono::steady_clock::now() + 150ms;
        while (std::chrono::steady_clock::now() < until) agent->step(20ms);
    }
};

TEST_F(FollowerTest, ProfileOnEveryMouseOfTheModelWhileInFrontRememberedAfter) {
    auto beryl_a = bus->plug(BERYL.product_id);
    auto beryl_b = bus->plug(BERYL.product_id);
    auto jasper = bus->plug(JASPER.product_id);
    start_with_fake();

    source->focus("game");
    ASSERT_TRUE(serve_until_sent(2));
    serve_a_while();
    const std::string beryl(beryl_a->model().name);
    EXPECT_EQ(sent, (std::vector<std::string>{beryl + " aim", beryl + " aim"}));
    EXPECT_EQ(follower->profile_of(BERYL), "aim");
    EXPECT_EQ(follower->figures().focus_wakes, 1u);
    EXPECT_EQ(follower->figures().timer_wakes, 1u);
    EXPECT_LT(follower->figures().last_switch, 100ms);

    // Idle while the focus stays; windows without a profile send nothing, each costing one wake.
    sent.clear();
    source->focus("xterm");
    source->focus("browser");  // read together with the one before: latest wins
    ASSERT_TRUE(serve_until_sent(2));
    EXPECT_EQ(sent, (std::vector<std::string>{beryl + " remembered", beryl + " remembered"}));
    sent.clear();
    const std::size_t wakes = follower->figures().focus_wakes;
    const std::size_t timers = follower->figures().timer_wakes;
    source->focus("editor");
    serve_a_while();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(follower->figures().focus_wakes, wakes + 1);
    EXPECT_EQ(follower->figures().timer_wakes, timers) << "no switch, no timer";
    EXPECT_EQ(bus->open_handle_count(), 0u);
    (void)jasper;
    (void)beryl_b;
}

TEST_F(FollowerTest, AMouseThatReturnsWhileTheGameIsInFrontGetsTheProfileAfterItsRememberedSettings) {
    auto jasper = bus->plug(JASPER.product_id);
    start_with_fake();
    source->focus("Krita");
    ASSERT_TRUE(serve_until_sent(1));
    sent.clear();
    auto beryl = bus->plug(BERYL.product_id);
    bus->replug(*jasper);
    agent->restore_all();  // as after a resume
    const std::string jasper_name(jasper->model().name), beryl_name(beryl->model().name);
    EXPECT_EQ(sent, (std::vector<std::string>{beryl_name + " remembered", jasper_name + " remembered",
                                              jasper_name + " draw"}));
}

TEST_F(FollowerTest, AMouseAnotherProgramHoldsIsSwitchedOnceFreeTheLoopAnsweringMeanwhileAndTheNewestFocusWins) {
    nodes.emplace();
    links.push_back({BERYL, "fast", "racer"});
    auto beryl = bus->plug(BERYL.product_id);
    start_with_fake();
    test::HeldLock other(test::FileNodeContext::file_of(nodes->path(), beryl->paths().at(0)));
    ASSERT_TRUE(other.held());

    const std::size_t requests = beryl->requests().size();  // the battery reading at start
    source->focus("game");
    serve_a_while();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(beryl->requests().size(), requests) << "nothing reaches a mouse another program holds";
    // The loop answers the bus while the switch waits.
    EXPECT_EQ(status_lines().at(0), "application in front: game");
    source->focus("racer");
    serve_a_while();
    EXPECT_TRUE(sent.empty());

    other.release();
    ASSERT_TRUE(serve_until_sent(1));
    serve_a_while();
    EXPECT_EQ(sent, std::vector<std::string>{name(beryl->model()) + " fast"}) << "only the newest focus change's";
    EXPECT_EQ(follower->profile_of(BERYL), "fast");
    EXPECT_EQ(warnings(), "");
}

TEST_F(FollowerTest, AHoldThatLastsTooLongIsGivenUpWithAWarningUntilTheNextFocusChange) {
    nodes.emplace();
    lock_wait_limit = 100ms;
    auto beryl = bus->plug(BERYL.product_id);
    start_with_fake();
    const std::filesystem::path node = test::FileNodeContext::file_of(nodes->path(), beryl->paths().at(0));
    test::HeldLock other(node);
    source->focus("game");
    serve_a_while();
    serve_a_while();
    EXPECT_EQ(warnings(), fmt::format("warning: {}: another program has held {} for 1 s: profile aim not sent (game "
                                      "in front)\n",
                                      name(beryl->model()), node.string()));
    other.release();
    serve_a_while();
    EXPECT_TRUE(sent.empty()) << "no more tries after the limit";
    source->focus("xterm");
    source->focus("game");
    ASSERT_TRUE(serve_until_sent(1)) << "the next focus change tries again";
}

TEST_F(FollowerTest, AProfileThatCannotBeSentLeavesTheMouseOnItsRememberedSettings) {
    auto beryl = bus->plug(BERYL.product_id);
    start_with_fake();
    refuse_profiles = true;
    source->focus("game");
    serve_a_while();
    EXPECT_EQ(follower->profile_of(BERYL), std::nullopt);
    EXPECT_EQ(log.str(), fmt::format("{}: profile aim for game not sent: no such profile\n", beryl->model().name));
    source->focus("xterm");
    serve_a_while();
    EXPECT_TRUE(sent.empty()) << "nothing to put back";
}

TEST_F(FollowerTest, TheWaylandNoteIsSaidEachTimeANativeWindowTakesTheFocusNeverForAnEmptyDesktop) {
    auto beryl = bus->plug(BERYL.product_id);
    wayland = true;
    start_with_fake();  // at start no X11 window has the focus: an empty desktop, nothing said
    const FocusUpdate native{FocusUpdate::Kind::Moved, std::nullopt, {}, true};
    const FocusUpdate empty_desktop{FocusUpdate::Kind::Moved, std::nullopt, {}, false};
    source->focus("game");
    ASSERT_TRUE(serve_until_sent(1));
    // A Wayland-native window takes the focus; then another (the X server sees no difference).
    source->push(native);
    ASSERT_TRUE(serve_until_sent(2));
    EXPECT_EQ(sent.back(), name(beryl->model()) + " remembered");
    EXPECT_EQ(status_lines().at(0), "application in front: a Wayland-native window (which application cannot be known)");
    source->push(empty_desktop);
    serve_a_while();
    // An X11 window, then a native one again: a new period, said again; the display goes.
    source->focus("xterm");
    serve_a_while();
    EXPECT_EQ(status_lines().at(0), "application in front: xterm");
    source->push(native);
    serve_a_while();
    source->push({FocusUpdate::Kind::Lost, std::nullopt, "the X display closed"});
    serve_a_while();
    EXPECT_EQ(sent.size(), 2u);
    const std::string note =
        "warning: a Wayland-native window has the focus and the agent cannot tell which application it is: the "
        "remembered settings stay while such a window is in front; X11 applications (most games) still get their "
        "profiles\n";
    EXPECT_EQ(warnings(), note + note +
                              "warning: the X display closed: profiles linked to applications are not switched; the "
                              "remembered settings stay\n");
    EXPECT_EQ(follower->unknown(), "the X display closed");
}

TEST_F(FollowerTest, WithoutADisplayItSaysSoOnlyToAUserWithLinks) {
    auto beryl = bus->plug(BERYL.product_id);
    start(std::unexpected(std::string("no X display (DISPLAY is not set)")));
    EXPECT_EQ(log.str(),
              "warning: no X display (DISPLAY is not set): profiles linked to applications are not switched; the "
              "remembered settings stay\n");
    EXPECT_TRUE(sent.empty());

    follower.reset();
    agent.reset();
    log.str("");
    links.clear();
    start(std::unexpected(std::string("no X display (DISPLAY is not set)")));
    EXPECT_EQ(log.str(), "");
    (void)beryl;
}

TEST_F(FollowerTest, AProfileChosenByHandIsLearnedAndTheNextFocusChangeStartsFromIt) {
    const test::ScratchDir state;
    const test::ScopedEnv state_home("XDG_STATE_HOME", state.path().string());
    links.push_back({BERYL, "aim", "game2"});
    auto beryl = bus->plug(BERYL.product_id);
    const std::string name(beryl->model().name);
    start_with_fake();
    source->focus("game");
    ASSERT_TRUE(serve_until_sent(1));
    ASSERT_EQ(follower->profile_of(BERYL), "aim");

    // The tray's "calm" (or `orvik profile use calm`): made the remembered settings, and said.
    ASSERT_TRUE(settings::note_held(BERYL, {settings::HeldReason::ChosenByHand, "calm"}));
    agent->mouse_changed(BERYL);
    EXPECT_EQ(follower->profile_of(BERYL), std::nullopt);

    // Another window linked to aim: aim goes on again, it is no longer on the mouse.
    sent.clear();
    source->focus("game2");
    ASSERT_TRUE(serve_until_sent(1));
    EXPECT_EQ(sent, std::vector<std::string>{name + " aim"});

    // A change of single settings leaves what the follower knows.
    ASSERT_TRUE(settings::note_held(BERYL, {settings::HeldReason::ApplicationInFront, "aim"}));
    agent->mouse_changed(BERYL);
    EXPECT_EQ(follower->profile_of(BERYL), "aim");
}

TEST_F(FollowerTest, StatusShowsTheApplicationInFrontTheProfileItChoseAndTheNamesLastInFront) {
    const std::string RECENT = "recently in front (names to link with orvik profile apps): ";
    auto beryl = bus->plug(BERYL.product_id);
    start_with_fake();
    EXPECT_EQ(status_lines(), (std::vector<std::string>{"application in front: no X11 window",
                                                        "profile for it: none (the remembered settings)"}));
    source->push({FocusUpdate::Kind::Moved, FrontApp{"Navigator", "firefox"}, {}});
    serve_a_while();
    EXPECT_EQ(status_lines(), (std::vector<std::string>{"application in front: Navigator (firefox)",
                                                        "profile for it: none (the remembered settings)",
                                                        RECENT + "Navigator"}));
    source->focus("game");
    ASSERT_TRUE(serve_until_sent(1));
    EXPECT_EQ(status_lines(),
              (std::vector<std::string>{"application in front: game",
                                        fmt::format("profile for it: aim on {} (1532:0062)", beryl->model().name),
                                        RECENT + "game, Navigator"}));
    source->push({FocusUpdate::Kind::Lost, std::nullopt, "the X display closed"});
    ASSERT_TRUE(serve_until_sent(2));
    EXPECT_EQ(status_lines(), (std::vector<std::string>{"application in front: unknown (the X display closed)",
                                                        "profile for it: none (the remembered settings)",
                                                        RECENT + "game, Navigator"}));

    // No agent on the bus: one line that says so.
    follower.reset();
    agent.reset();
    const std::vector<std::string> lines = ask_status();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("application in front: unknown (the agent does not say: ")) << lines[0];
}

}  // namespace
}  // namespace orvik::agent::focus
