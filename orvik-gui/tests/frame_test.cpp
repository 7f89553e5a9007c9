// The window frame drawn headlessly: header, status line, empty state, tabs, Reconnect.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "content_scale.hpp"
#include "frame.hpp"
#include "key_hold.hpp"
#include "harness.hpp"
#include "orvik/sim/simulated_bus.hpp"

namespace orvik::gui {
namespace {

using namespace std::chrono_literals;
using testkit::CENTRAL;
using testkit::GuiHarness;
using testkit::HEADER;
using testkit::STATUS;
using Strings = std::vector<std::string>;

// The two lines the central area shows whenever no mouse is connected.
const Strings EMPTY_STATE = {"No supported Norvel device found",
                             "Plug in a supported device. Reconnect attempts run automatically."};
// Help lines shown after the empty state when the error holds the permission-denied wording; the
// case test below shows which spellings count.
const Strings PERMISSION_LINES = {"Permission denied opening the HID node.",
                                  "Install the bundled udev rule: `orvik udev install`",
                                  "(or launch this program with sudo)."};

// The header's combo boxes: the device selector (the Overview has a profile choice of its own).
std::vector<const ui::DrawnItem*> header_combos(const testkit::Frame& frame) {
    // Only header combos are kept, so a combo drawn inside a page is never counted as the
    // selector.
    std::vector<const ui::DrawnItem*> combos;
    for (const ui::DrawnItem* item : frame.all(ui::Kind::Combo))
        if (item->panel == HEADER) combos.push_back(item);
    return combos;
}

// a is taken by value, so the result is a fresh list with b appended.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Kinds of the items drawn in one panel, in drawing order, to check the layout's structure without
// its text.
std::vector<ui::Kind> kinds_in(const testkit::Frame& frame, std::string_view panel) {
    std::vector<ui::Kind> out;
    for (const auto& item : frame.items)
        if (item.panel == panel) out.push_back(item.kind);
    return out;
}

TEST(Frame, WithoutAMouseTheFirstFrameShowsTheEmptyState) {
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    // The layout checks below assume the harness's default window: 360 is the centre of a 720-wide
    // window, and 8 is the panel padding.
    const auto& frame = gui.frame();

    EXPECT_EQ(frame.texts_in(HEADER), (Strings{"Orvik Configurator", "Overview", "Performance", "Lighting", "Reconnect"}));
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{"No device connected"}));
    EXPECT_EQ(frame.texts_in(CENTRAL), EMPTY_STATE);
    // A plain status line has no colour of its own, unlike the error text checked in the failure
    // test.
    EXPECT_FALSE(frame.find("No device connected")->colour);

    using ui::Kind;
    // Header order: the title heading, a vertical separator, three tabs as selectables, then the
    // Reconnect button; there is no Power tab without a device.
    EXPECT_EQ(kinds_in(frame, HEADER), (std::vector<Kind>{Kind::Heading, Kind::Separator, Kind::Selectable,
                                                          Kind::Selectable, Kind::Selectable, Kind::Button}));
    EXPECT_TRUE(frame.all(Kind::Separator).front()->vertical);
    // The central items are spaced 40, 8 and 8 around the heading and label, the amounts checked
    // below.
    EXPECT_EQ(kinds_in(frame, CENTRAL),
              (std::vector<Kind>{Kind::Space, Kind::Heading, Kind::Space, Kind::Label, Kind::Space}));
    const auto spaces = frame.all(Kind::Space);
    EXPECT_EQ(spaces[0]->amount, 40);
    EXPECT_EQ(spaces[1]->amount, 8);
    EXPECT_EQ(spaces[2]->amount, 8);

    EXPECT_TRUE(frame.find("Overview")->selected);
    EXPECT_FALSE(frame.find("Performance")->selected);

    // Layout: the empty state is centred; Reconnect sits at the right edge; the status line at the bottom.
    for (const auto& text : EMPTY_STATE) EXPECT_NEAR(frame.find(text)->rect.centre_x(), 360, 1.5) << text;
    EXPECT_NEAR(frame.find("Reconnect")->rect.max_x, 720 - 8, 1.5);
    EXPECT_GT(frame.find("No device connected")->rect.min_y, 480);
    // The empty state starts more than 40 below the tabs, the first space's amount.
    EXPECT_GT(frame.find(EMPTY_STATE[0])->rect.min_y, frame.find("Overview")->rect.max_y + 40);

    // With no device the app asks for a redraw after 2000 ms, the interval of the automatic
    // reconnect attempts.
    EXPECT_EQ(gui.app().redraw_request, std::chrono::milliseconds(2000));
}

TEST(Frame, MousePluggedInIsConnectedAtTheNextAttemptWithoutInput) {
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    gui.frame();

    bus->plug(0x0088);
    // 1500 ms after the last attempt is too early; the next 500 ms reaches the 2 s interval, and
    // that attempt connects without any input event.
    gui.clock().advance(1500ms);
    EXPECT_EQ(gui.frame().texts_in(CENTRAL), EMPTY_STATE) << "not before 2 s";

    gui.clock().advance(500ms);
    const auto& frame = gui.frame();
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{"Connected: Norvel Garnet Ultimate (Receiver)"}));
    EXPECT_TRUE(frame.has("Power"));
    EXPECT_TRUE(frame.has("Device"));
    EXPECT_FALSE(frame.has(EMPTY_STATE[0]));
}

TEST(Frame, ConnectFailureIsShownInLightRedWithPermissionHelp) {
    auto bus = sim::SimulatedBus::create();
    // Every open of this mouse fails with a permission error.
    bus->plug(0x0088)->arm_always(sim::Fault::open_fails("Permission denied"));
    GuiHarness gui;
    gui.start(bus);
    const auto& frame = gui.frame();

    // The status text is the prefix plus the device error's message, matched exactly.
    const std::string error = "Connect failed: " + hid::DeviceError::permission_denied().message();
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{error}));
    EXPECT_EQ(frame.find(error)->colour, (ui::Colour{255, 128, 128, 255}));
    // The long message wraps inside the window instead of running off its edge.
    const ui::Rect status = frame.find(error)->rect;
    EXPECT_LE(status.max_x, 720 - 8);
    EXPECT_LE(status.max_y, 520);
    // More than 1.5 line heights shows that the message wrapped onto at least two lines.
    EXPECT_GT(status.height(), 1.5f * frame.find(EMPTY_STATE[1])->rect.height());
    EXPECT_EQ(frame.texts_in(CENTRAL), concat(EMPTY_STATE, PERMISSION_LINES));
    // One per line, no extra space between them.
    const auto* first = frame.find(PERMISSION_LINES[0]);
    const auto* second = frame.find(PERMISSION_LINES[1]);
    // A gap under 8, the size of a Space item, shows the help lines follow one another with no
    // space between them.
    EXPECT_LT(second->rect.min_y - first->rect.max_y, 8);
}

TEST(Frame, PermissionHelpNeedsTheWordInLowerCaseOrCapitalised) {
    struct Case {
        const char* error;
        bool help;
    };
    // Only the exact lower-case or capitalised phrase brings the help; all capitals does not, nor
    // does another error.
    const Case cases[] = {
        {"Connect failed: HID I/O error: hidapi error: Permission denied", true},
        {"open: permission denied", true},
        {"PERMISSION DENIED", false},
        {"Connect failed: HID I/O error: hidapi error: ioctl (GFEATURE): Broken pipe", false},
    };
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Setting last_error directly drives the status line with no device, and one harness is
        // reused across the cases.
        gui.app().last_error = c.error;
        const auto& frame = gui.frame();
        EXPECT_EQ(frame.texts_in(STATUS), (Strings{c.error}));
        EXPECT_EQ(frame.texts_in(CENTRAL), c.help ? concat(EMPTY_STATE, PERMISSION_LINES) : EMPTY_STATE);
    }
}

TEST(Frame, PowerTabOnlyForModelsWithABatteryOrAnIdleTimer) {
    struct Case {
        std::uint16_t product_id;
        bool power;
    };
    const Case cases[] = {
        {0x0088, true},   // battery and idle timer
        {0x0048, true},   // idle timer only (Quartz Prism)
        {0x00a3, false},  // wired, neither
        {0x0020, false},  // no capabilities but polling
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product_id);
        auto bus = sim::SimulatedBus::create();
        bus->plug(c.product_id);
        GuiHarness gui;
        gui.start(bus);
        const auto& frame = gui.frame();
        // Every model here must connect, so a missing Power tab comes from the model and not from
        // a failed connect.
        ASSERT_TRUE(gui.app().device_handle);
        EXPECT_EQ(frame.has("Power"), c.power);
        // Title, tabs and Reconnect give 6 texts with Power and 5 without it.
        EXPECT_EQ(frame.texts_in(HEADER).size(), c.power ? 6u : 5u);
    }
}

TEST(Frame, HeaderFitsTheNarrowestWindowWithReconnectClickable) {
    // The demo's header has the "Simulated" mark beside the title, and the window's narrowest
    // width grows by it; a real mouse's header has none and fits the 520-point narrowest window.
    for (const bool simulated : {false, true}) {
        SCOPED_TRACE(simulated ? "simulated" : "real");
        auto bus = sim::SimulatedBus::create();
        bus->plug(0x0088);  // four tabs
        GuiHarness gui;
        gui.resize(520, 380);
        // simulated is passed through AppConfig, and it adds the Simulated mark to the header.
        gui.start(AppConfig{.requested = {}, .hid_context_factory = testkit::sim_factory(bus), .clock = {}, .simulated = simulated});
        gui.frame();
        // Read after the first frame has drawn the header.
        const float narrowest = gui.app().header_min_width;
        if (simulated) {
            EXPECT_GT(narrowest, 520.0f);
            // In the simulated case the window is widened to exactly that minimum before the fit
            // is checked.
            gui.resize(narrowest, 380);
        } else {
            EXPECT_LE(narrowest, 520.0f);
        }
        const auto& frame = gui.frame();
        const Strings tabs{"Overview", "Performance", "Lighting", "Power", "Reconnect"};
        Strings header{"Orvik Configurator"};
        if (simulated) header.push_back("Simulated");
        header.insert(header.end(), tabs.begin(), tabs.end());
        EXPECT_EQ(frame.texts_in(HEADER), header);
        const auto* power = frame.find("Power");
        const auto* reconnect = frame.find("Reconnect");
        ASSERT_TRUE(power && reconnect);
        if (simulated) {
            EXPECT_LT(frame.find("Simulated")->rect.max_x, frame.find("Overview")->rect.min_x);
        }
        EXPECT_LT(power->rect.max_x, reconnect->rect.min_x);
        EXPECT_LE(reconnect->rect.max_x, simulated ? narrowest : 520.0f);
        gui.clock().advance(std::chrono::seconds(1));
        gui.click("Reconnect");
        // Two opens: the first connection plus the one Reconnect runs.
        EXPECT_EQ(bus->open_count(), 2u);
    }
}

TEST(Frame, TabClicksSelectThePageAndASelectedPowerTabSurvivesModelChanges) {
    auto bus = sim::SimulatedBus::create();
    auto wireless = bus->plug(0x0088);
    GuiHarness gui;
    gui.start(bus);

    gui.click("Performance");
    EXPECT_EQ(gui.app().tab, Tab::Performance);
    EXPECT_TRUE(gui.frame().find("Performance")->selected);
    EXPECT_FALSE(gui.last().find("Overview")->selected);
    // A second click on the selected tab leaves it selected instead of toggling it off.
    gui.click("Performance");
    EXPECT_EQ(gui.app().tab, Tab::Performance) << "clicking the selected tab changes nothing";

    gui.click("Power");
    EXPECT_EQ(gui.app().tab, Tab::Power);
    EXPECT_TRUE(gui.frame().find("Power")->selected);

    // Replaced by a wired model without battery and idle timer: no tab selected, the Power page
    // (empty for this model) is still what the central area draws.
    bus->unplug(*wireless);
    auto flint = bus->plug(0x00a3);
    gui.click("Reconnect");
    const auto& wired = gui.frame();
    EXPECT_EQ(gui.app().snapshot.model_name, "Norvel Flint");
    EXPECT_FALSE(wired.has("Power"));
    for (const auto* tab : wired.all(ui::Kind::Selectable)) EXPECT_FALSE(tab->selected) << tab->text;
    EXPECT_FALSE(wired.has("Device")) << "not the Overview";
    EXPECT_EQ(gui.app().tab, Tab::Power);

    // Without a mouse the empty state shows; a qualifying mouse brings the Power page back.
    bus->unplug(*flint);
    gui.click("Reconnect");
    EXPECT_EQ(gui.frame().texts_in(CENTRAL), EMPTY_STATE);
    // replug brings back the same simulated mouse, and the 2 s advance lets the automatic attempt
    // find it; the kept Power tab shows as selected again.
    bus->replug(*wireless);
    gui.clock().advance(2s);
    const auto& back = gui.frame();
    ASSERT_TRUE(back.has("Power"));
    EXPECT_TRUE(back.find("Power")->selected);
}

TEST(Frame, ReconnectRunsAnAttemptAtOnceAndTheSameFrameShowsItsResult) {
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    gui.frame();
    const auto enumerations = bus->enumeration_count();

    bus->plug(0x0088);
    // The header is laid out first, so the status line of the click's own frame already shows the result.
    const auto& frame = gui.click("Reconnect");
    // One extra enumeration proves the click ran an attempt although 2 s had not passed.
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1) << "regardless of the 2 s interval";
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{"Connected: Norvel Garnet Ultimate (Receiver)"}));
    EXPECT_TRUE(frame.has("Device"));

    // While connected it runs a full attempt too.
    gui.click("Reconnect");
    // Two opens: the click's attempt while disconnected and the full attempt while connected.
    EXPECT_EQ(bus->open_count(), 2u);
    EXPECT_TRUE(gui.app().device_handle);
}

TEST(Frame, ClockBeforeTheLastAttemptGivesNoAttemptButTheRedrawRequestStands) {
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    const auto enumerations = bus->enumeration_count();
    // The clock is set 30 s before the last attempt, as if time went backwards; no attempt runs.
    gui.clock().set(gui.app().last_attempt - 30s);
    // Cleared so that this frame must set the redraw request again.
    gui.app().redraw_request.reset();
    gui.frame();
    EXPECT_EQ(bus->enumeration_count(), enumerations);
    EXPECT_EQ(gui.app().redraw_request, std::chrono::milliseconds(2000));
}

TEST(Frame, ErrorTextOutranksConnectedAndALostMouseShowsTheEmptyStateNextFrame) {
    auto bus = sim::SimulatedBus::create();
    auto mouse = bus->plug(0x0088);
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);

    // A failed command followed by a successful one: the error stays in the status line, so a
    // later success does not clear it.
    app.apply_result("set DPI", std::unexpected(hid::DeviceError::command_failed()));
    app.apply_result("set polling rate", {});
    const auto& failed = gui.frame();
    EXPECT_EQ(failed.texts_in(STATUS), (Strings{"set DPI: device reported the command failed"}));
    EXPECT_EQ(failed.find("set DPI: device reported the command failed")->colour, ERROR_TEXT_COLOUR);
    EXPECT_TRUE(failed.has("Device")) << "the mouse still works";

    bus->unplug(*mouse);
    // With the mouse unplugged, the command on the old handle fails, and the next frame shows the
    // disconnected state.
    app.apply_result("set DPI", hid::set_dpi(*app.device_handle, 1600, 1600));
    const auto& lost = gui.frame();
    EXPECT_EQ(lost.texts_in(STATUS), (Strings{"Device disconnected. Waiting for replug."}));
    EXPECT_EQ(lost.texts_in(CENTRAL), EMPTY_STATE);
    EXPECT_FALSE(lost.has("Power"));
}

// ---------------------------------------------------------------------------------------------
// Several mice: the device selector

constexpr std::uint16_t GARNET_RECEIVER = 0x0088;  // earliest of these in the catalog
constexpr std::uint16_t FLINT = 0x00a3;
constexpr std::uint16_t JASPER_V2 = 0x0084;
const std::string GARNET_NAME = "Norvel Garnet Ultimate (Receiver)";

// Total exchanges across every simulated mouse, to show that no mouse was talked to.
std::size_t exchanges_on(const sim::SimulatedBus& bus) {
    std::size_t n = 0;
    for (const auto& mouse : bus.mice()) n += mouse->exchanges().size();
    return n;
}

// Texts drawn inside the selector's open list, whose panel id is ##device; the list is empty while
// the selector is closed.
std::vector<std::string> choices(const testkit::Frame& frame) {
    std::vector<std::string> out;
    for (const auto& item : frame.items)
        if (item.panel == "##device") out.push_back(item.text);
    return out;
}

TEST(DeviceSelector, ListsThePresentModelsInCatalogOrderWithoutTalkingToAnyMouse) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(FLINT);
    // A foreign device is enumerated but must not appear in the list.
    bus->add_foreign_device(0x046d, 0xc077);
    bus->plug(JASPER_V2);
    bus->plug(GARNET_RECEIVER);
    GuiHarness gui;
    gui.start(bus);
    const auto& frame = gui.frame();

    // Left of Reconnect, after the tabs, showing the connected one (the catalog's earliest).
    const auto* selector = testkit::combo_showing(frame, GARNET_NAME);
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->panel, HEADER);
    EXPECT_GT(selector->rect.min_x, frame.find("Power")->rect.max_x);
    EXPECT_LT(selector->rect.max_x, frame.find("Reconnect")->rect.min_x);
    EXPECT_TRUE(choices(frame).empty()) << "the list is closed";

    // A second Flint plugged in since: one entry per model. Opening the list enumerates anew
    // and nothing else: no open, no exchange.
    bus->plug(FLINT);
    const auto enumerations = bus->enumeration_count();
    const auto opens = bus->open_count();
    const auto exchanges = exchanges_on(*bus);
    const auto& open = gui.click("device");
    EXPECT_EQ(choices(open), (Strings{GARNET_NAME, "Norvel Flint", "Norvel Jasper V2"}));
    EXPECT_TRUE(open.find(ui::Kind::Selectable, GARNET_NAME)->selected);
    EXPECT_FALSE(open.find(ui::Kind::Selectable, "Norvel Flint")->selected);
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1) << "once, when the list opened";
    EXPECT_EQ(bus->open_count(), opens);
    EXPECT_EQ(exchanges_on(*bus), exchanges);
    // Three more frames with the list open must not enumerate again.
    gui.frames(3);
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1) << "not again while it stays open";
}

TEST(DeviceSelector, AChoiceConnectsLikeDeviceOptionAndHoldsUntilTheWindowCloses) {
    auto bus = sim::SimulatedBus::create();
    auto garnet = bus->plug(GARNET_RECEIVER);
    auto flint = bus->plug(FLINT);
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    gui.frame();
    gui.click("device");
    gui.frame();  // the list is laid out where it shows
    // The connected mouse's log is cleared, so any exchange after the choice would show up.
    garnet->clear_log();

    // Choosing a model pins it in app.requested, like the --device option, and connects to it in
    // the same frame.
    const auto& chosen = gui.click("Norvel Flint");
    EXPECT_EQ(chosen.texts_in(STATUS), (Strings{"Connected: Norvel Flint"})) << "in the frame of the choice";
    EXPECT_EQ(app.requested, (hid::VidPid{0x1532, FLINT}));
    EXPECT_TRUE(garnet->exchanges().empty());
    EXPECT_FALSE(flint->exchanges().empty()) << "its snapshot was read";
    EXPECT_EQ(app.snapshot.model_name, "Norvel Flint");
    ASSERT_TRUE(testkit::combo_showing(gui.frame(), "Norvel Flint")) << "still drawn, showing the choice";

    // Pinned: with the Flint away nothing else is opened, however often the attempts run.
    bus->unplug(*flint);
    gui.click("Reconnect");
    gui.clock().advance(2s);
    const auto& away = gui.frame();
    EXPECT_FALSE(app.device_handle);
    // Index 2 is the line after the two empty-state lines; it names the pin and where it came
    // from.
    EXPECT_EQ(away.texts_in(CENTRAL)[2], "Waiting for 1532:00a3 only (chosen in the window)");
    EXPECT_FALSE(testkit::combo_showing(away, "Norvel Flint")) << "one model present: no selector";
    bus->replug(*flint);
    gui.clock().advance(2s);
    EXPECT_EQ(gui.frame().texts_in(STATUS), (Strings{"Connected: Norvel Flint"}));
}

TEST(DeviceSelector, ChoosingTheConnectedModelKeepsTheConnectionAndItsEdits) {
    auto bus = sim::SimulatedBus::create();
    auto garnet = bus->plug(GARNET_RECEIVER);
    bus->plug(FLINT);
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    gui.frame();
    // An edit not yet applied, which must survive choosing the model that is already connected.
    app.dpi_edit = 4200;  // an edit not applied yet
    const auto opens = bus->open_count();
    gui.click("device");
    gui.frame();
    garnet->clear_log();

    // Clicks the list's selectable, not the combo that shows the same name.
    gui.click(ui::Kind::Selectable, GARNET_NAME);
    const auto& chosen = gui.frame();
    EXPECT_TRUE(choices(chosen).empty()) << "the list closed";
    EXPECT_EQ(bus->open_count(), opens) << "no new attempt";
    EXPECT_TRUE(garnet->exchanges().empty()) << "nothing read again";
    EXPECT_EQ(app.dpi_edit, 4200);
    // Choosing the connected model does not pin it.
    EXPECT_FALSE(app.requested) << "not pinned";
    EXPECT_EQ(chosen.texts_in(STATUS), (Strings{"Connected: " + GARNET_NAME}));
}

TEST(DeviceSelector, NotDrawnForOneModelOrWithDeviceOption) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> mice;
        std::optional<hid::VidPid> requested;
    };
    const Case cases[] = {
        {"one mouse", {FLINT}, std::nullopt},
        {"two of one model", {FLINT, FLINT}, std::nullopt},
        {"--device", {GARNET_RECEIVER, FLINT}, hid::VidPid{0x1532, FLINT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bus = sim::SimulatedBus::create();
        for (auto id : c.mice) bus->plug(id);
        GuiHarness gui;
        gui.start(bus, c.requested);
        const auto& frame = gui.frame();
        EXPECT_TRUE(header_combos(frame).empty());
        // With no selector, Reconnect is the header's last text.
        EXPECT_EQ(frame.texts_in(HEADER).back(), "Reconnect");
    }
}

TEST(DeviceSelector, HeaderFitsTheNarrowestWindowWithTheSelector) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(GARNET_RECEIVER);  // four tabs and the longest name here
    bus->plug(JASPER_V2);
    GuiHarness gui;
    gui.resize(520, 380);
    gui.start(bus);
    const auto& frame = gui.frame();
    const auto combos = header_combos(frame);
    // Two models give exactly one header combo.
    ASSERT_EQ(combos.size(), 1u);
    EXPECT_LT(frame.find("Power")->rect.max_x, combos[0]->rect.min_x);
    EXPECT_LT(combos[0]->rect.max_x, frame.find("Reconnect")->rect.min_x);
    EXPECT_LE(frame.find("Reconnect")->rect.max_x, 520.0f);

    gui.click("device");
    gui.frame();
    // A choice made in the narrowest window still reaches its list entry and connects.
    gui.click("Norvel Jasper V2");
    EXPECT_EQ(gui.app().snapshot.model_name, "Norvel Jasper V2");
}

// The header's items, left to right, as drawn.
std::vector<const ui::DrawnItem*> header_items(const testkit::Frame& frame) {
    // Separators are skipped, so the compared items are the ones that take width.
    std::vector<const ui::DrawnItem*> out;
    for (const auto& item : frame.items)
        if (item.panel == HEADER && item.kind != ui::Kind::Separator) out.push_back(&item);
    return out;
}

TEST(Header, FitsTheWindowsMinimumWidthAtEveryScale) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> mice;
    };
    const Case cases[] = {
        {"three tabs", {FLINT}},
        {"four tabs", {GARNET_RECEIVER}},
        {"four tabs and the selector", {GARNET_RECEIVER, JASPER_V2, FLINT}},
    };
    for (const Case& c : cases) {
        for (const float scale : {1.0f, 1.5f, 2.0f}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at scale " << scale);
            auto bus = sim::SimulatedBus::create();
            for (const auto id : c.mice) bus->plug(id);
            GuiHarness gui;
            ConfiguratorApp& app = gui.start(bus);
            ContentScale content_scale(1.0f);
            content_scale.apply(scale);
            // Natural widths are measured in a 3000-wide window, where nothing needs to shrink.
            const std::vector<float> natural = [&] {
                gui.resize(3000, 380 * scale);  // room for everything at its own width
                std::vector<float> widths;
                for (const auto* item : header_items(gui.frame())) widths.push_back(item->rect.width());
                return widths;
            }();
            // The window's minimum: the specified one, scaled, or what the header needs.
            const float width = std::max(520 * scale, app.header_min_width);
            if (c.mice.size() == 1 && scale == 1.0f) {
                // One mouse at scale 1 must fit the plain 520 minimum without widening.
                EXPECT_EQ(width, 520) << "one mouse: the specified minimum";
            }
            gui.resize(width, 380 * scale);
            const auto items = header_items(gui.frame());
            ASSERT_EQ(items.size(), natural.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                SCOPED_TRACE(items[i]->id);
                // Only the combo may be narrower than its natural width; every other item keeps
                // its width to within half a point.
                if (items[i]->kind != ui::Kind::Combo) {
                    EXPECT_NEAR(items[i]->rect.width(), natural[i], 0.5f) << "not squeezed";
                }
                if (i > 0) {
                    // Neighbouring items may touch but never overlap.
                    EXPECT_LE(items[i - 1]->rect.max_x, items[i]->rect.min_x);
                }
            }
            EXPECT_EQ(items.back()->text, "Reconnect");
            EXPECT_LE(items.back()->rect.max_x, width - 8) << "inside the panel's padding";
            // The selector appears only when more than one model is present.
            EXPECT_EQ(header_combos(gui.last()).size(), c.mice.size() > 1 ? 1u : 0u);
        }
    }
}

TEST(DeviceSelector, ALongNameIsCutShortWithAnEllipsisAndShownWholeInItsTooltip) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(GARNET_RECEIVER);
    bus->plug(JASPER_V2);
    bus->plug(FLINT);
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    // At 1400 wide the whole name fits and no tooltip is set.
    gui.resize(1400, 520);
    const auto* wide = gui.frame().find(ui::Kind::Combo, GARNET_NAME);
    ASSERT_TRUE(wide) << "whole where there is room";
    EXPECT_TRUE(wide->tooltip.empty());

    // The larger of 600 and the header's minimum, narrow enough that the name is cut.
    gui.resize(std::max(600.0f, app.header_min_width), 380);
    const auto combos = header_combos(gui.frame());
    ASSERT_EQ(combos.size(), 1u);
    const std::string shown = combos[0]->text;
    // The ellipsis is one code point but three bytes in UTF-8, and the sizes below are in bytes.
    const std::string ellipsis = "\u2026";
    ASSERT_TRUE(shown.ends_with(ellipsis)) << shown;
    const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
    EXPECT_FALSE(kept.empty());
    // What is kept must be a prefix of the full name.
    EXPECT_TRUE(GARNET_NAME.starts_with(kept)) << shown;

    gui.hover(shown);
    // Enough frames at 60 per second to pass the tooltip delay, plus one.
    gui.frames(static_cast<int>(ui::TOOLTIP_DELAY_SECONDS * 60) + 1);
    EXPECT_EQ(gui.last().find(ui::Kind::Combo, shown)->tooltip, GARNET_NAME);
}

// ---------------------------------------------------------------------------------------------
// Keyboard shortcuts

TEST(Shortcuts, CtrlDigitsSelectTheShownPagesCtrlRReconnectsCtrlQCloses) {
    auto bus = sim::SimulatedBus::create();
    auto garnet = bus->plug(GARNET_RECEIVER);  // with the Power page
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    gui.frame();

    struct Case {
        int key;
        bool ctrl;
        Tab tab;
    };
    // KEY_1 plus n is digit n+1. Ctrl+1 to Ctrl+4 pick the shown pages in order; without Ctrl, or
    // beyond the last page, the tab stays as it was.
    const Case cases[] = {
        {KEY_1 + 1, true, Tab::Performance},
        {KEY_1 + 3, true, Tab::Power},
        {KEY_1 + 2, false, Tab::Power},  // without Ctrl: nothing
        {KEY_1 + 2, true, Tab::Lighting},
        {KEY_1 + 4, true, Tab::Lighting},  // there is no fifth page
        {KEY_1, true, Tab::Overview},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key - KEY_1 + 1);
        gui.press_key_code(c.key, c.ctrl);
        EXPECT_EQ(app.tab, c.tab);
    }
    EXPECT_TRUE(gui.last().find("Overview")->selected);

    // A model without battery and idle timer shows three pages: Ctrl+4 selects nothing.
    bus->unplug(*garnet);
    bus->plug(FLINT);
    const auto opens = bus->open_count();
    // Ctrl+R runs the same attempt as Reconnect, and the frame of the press already shows the new
    // connection.
    const auto& reconnected = gui.press_key_code(KEY_R, true);
    EXPECT_EQ(bus->open_count(), opens + 1) << "Ctrl+R is Reconnect";
    EXPECT_EQ(reconnected.texts_in(STATUS), (Strings{"Connected: Norvel Flint"}));
    // Ctrl+4 with three pages leaves the Overview selected from before.
    gui.press_key_code(KEY_1 + 3, true);
    EXPECT_EQ(app.tab, Tab::Overview);

    EXPECT_FALSE(app.close_requested);
    // Q alone does nothing; only Ctrl+Q requests close.
    gui.press_key_code(KEY_Q, false);
    EXPECT_FALSE(app.close_requested);
    gui.press_key_code(KEY_Q, true);
    EXPECT_TRUE(app.close_requested);
}

TEST(Keyboard, SpaceEnterAndKeypadEnterPressTheFocusedControl) {
    const struct {
        const char* name;
        int key;
    } keys[] = {{"Space", ImGuiKey_Space}, {"Enter", ImGuiKey_Enter}, {"keypad Enter", ImGuiKey_KeyPadEnter}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        auto bus = sim::SimulatedBus::create();
        bus->plug(GARNET_RECEIVER);
        GuiHarness gui;
        ConfiguratorApp& app = gui.start(bus);
        gui.frame();
        gui.click("Lighting");  // the focus starts on the tab clicked
        gui.move_mouse_away();
        gui.press_key(ImGuiKey_RightArrow);  // on to "Power", not yet chosen
        ASSERT_EQ(app.tab, Tab::Lighting);
        // Space, Enter and keypad Enter each activate the focused tab.
        gui.press_key(k.key);
        EXPECT_EQ(app.tab, Tab::Power) << "a tab chosen from the keyboard";

        gui.press_key(ImGuiKey_RightArrow);  // on to "Reconnect"
        const auto opens = bus->open_count();
        gui.press_key(k.key);
        // Pressed on Reconnect, the key runs one more open.
        EXPECT_EQ(bus->open_count(), opens + 1) << "a button pressed from the keyboard";
    }
}

TEST(Shortcuts, AKeyTappedBetweenTwoFramesIsHeldForTheNextOne) {
    // KeyHold works on raw key codes that index io.KeysDown, so the control key is given by its
    // code.
    constexpr int LEFT_CONTROL = 341;
    auto bus = sim::SimulatedBus::create();
    bus->plug(GARNET_RECEIVER);
    GuiHarness gui;
    ConfiguratorApp& app = gui.start(bus);
    gui.frame();
    ImGuiIO& io = ImGui::GetIO();

    // Ctrl+2 went down and up before the frame: the frame still sees it, once.
    KeyHold hold;
    // pressed is all KeyHold hears of a tap; before_frame sets the keys in io so that this frame
    // sees Ctrl+2.
    hold.pressed(LEFT_CONTROL);
    hold.pressed(KEY_1 + 1);
    hold.before_frame(io);
    gui.frame();
    // after_frame lifts the tapped keys again and clears KeyCtrl, so the next frame does not see
    // them.
    hold.after_frame(io);
    EXPECT_EQ(app.tab, Tab::Performance);
    EXPECT_FALSE(io.KeysDown[KEY_1 + 1]);
    EXPECT_FALSE(io.KeyCtrl);

    // A key still held down stays down.
    io.KeysDown[LEFT_CONTROL] = true;
    hold.pressed(LEFT_CONTROL);
    hold.pressed(KEY_1 + 2);
    hold.before_frame(io);
    gui.frame();
    hold.after_frame(io);
    EXPECT_EQ(app.tab, Tab::Lighting);
    EXPECT_TRUE(io.KeysDown[LEFT_CONTROL]);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeysDown[KEY_1 + 2]);
}

}  // namespace
}  // namespace orvik::gui
