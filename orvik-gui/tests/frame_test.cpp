// The window frame drawn headlessly: header, status line, empty state, tabs, Reconnect.

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame.hpp"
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

const Strings EMPTY_STATE = {"No supported Norvel device found",
                             "Plug in a supported device. Reconnect attempts run automatically."};
const Strings PERMISSION_LINES = {"Permission denied opening the HID node.",
                                  "Install the bundled udev rule: `orvik udev install`",
                                  "(or launch this program with sudo)."};

Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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
    const auto& frame = gui.frame();

    EXPECT_EQ(frame.texts_in(HEADER), (Strings{"Orvik Configurator", "Overview", "Performance", "Lighting", "Reconnect"}));
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{"No device connected"}));
    EXPECT_EQ(frame.texts_in(CENTRAL), EMPTY_STATE);
    EXPECT_FALSE(frame.find("No device connected")->colour);

    using ui::Kind;
    EXPECT_EQ(kinds_in(frame, HEADER), (std::vector<Kind>{Kind::Heading, Kind::Separator, Kind::Selectable,
                                                          Kind::Selectable, Kind::Selectable, Kind::Button}));
    EXPECT_TRUE(frame.all(Kind::Separator).front()->vertical);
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
    EXPECT_GT(frame.find(EMPTY_STATE[0])->rect.min_y, frame.find("Overview")->rect.max_y + 40);

    EXPECT_EQ(gui.app().redraw_request, std::chrono::milliseconds(2000));
}

TEST(Frame, MousePluggedInIsConnectedAtTheNextAttemptWithoutInput) {
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    gui.frame();

    bus->plug(0x0088);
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
    bus->plug(0x0088)->arm_always(sim::Fault::open_fails("Permission denied"));
    GuiHarness gui;
    gui.start(bus);
    const auto& frame = gui.frame();

    const std::string error = "Connect failed: " + hid::DeviceError::permission_denied().message();
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{error}));
    EXPECT_EQ(frame.find(error)->colour, (ui::Colour{255, 128, 128, 255}));
    // The long message wraps inside the window instead of running off its edge.
    const ui::Rect status = frame.find(error)->rect;
    EXPECT_LE(status.max_x, 720 - 8);
    EXPECT_LE(status.max_y, 520);
    EXPECT_GT(status.height(), 1.5f * frame.find(EMPTY_STATE[1])->rect.height());
    EXPECT_EQ(frame.texts_in(CENTRAL), concat(EMPTY_STATE, PERMISSION_LINES));
    // One per line, no extra space between them.
    const auto* first = frame.find(PERMISSION_LINES[0]);
    const auto* second = frame.find(PERMISSION_LINES[1]);
    EXPECT_LT(second->rect.min_y - first->rect.max_y, 8);
}

TEST(Frame, PermissionHelpNeedsTheWordInLowerCaseOrCapitalised) {
    struct Case {
        const char* error;
        bool help;
    };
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
        ASSERT_TRUE(gui.app().device_handle);
        EXPECT_EQ(frame.has("Power"), c.power);
        EXPECT_EQ(frame.texts_in(HEADER).size(), c.power ? 6u : 5u);
    }
}

TEST(Frame, HeaderFitsTheNarrowestWindowWithReconnectClickable) {
    auto bus = sim::SimulatedBus::create();
    bus->plug(0x0088);  // four tabs
    GuiHarness gui;
    gui.resize(520, 380);
    gui.start(bus);
    const auto& frame = gui.frame();
    const auto* power = frame.find("Power");
    const auto* reconnect = frame.find("Reconnect");
    ASSERT_TRUE(power && reconnect);
    EXPECT_LT(power->rect.max_x, reconnect->rect.min_x);
    EXPECT_LE(reconnect->rect.max_x, 520.0f);
    gui.clock().advance(std::chrono::seconds(1));
    gui.click("Reconnect");
    EXPECT_EQ(bus->open_count(), 2u);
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
    EXPECT_EQ(bus->enumeration_count(), enumerations + 1) << "regardless of the 2 s interval";
    EXPECT_EQ(frame.texts_in(STATUS), (Strings{"Connected: Norvel Garnet Ultimate (Receiver)"}));
    EXPECT_TRUE(frame.has("Device"));

    // While connected it runs a full attempt too.
    gui.click("Reconnect");
    EXPECT_EQ(bus->open_count(), 2u);
    EXPECT_TRUE(gui.app().device_handle);
}

TEST(Frame, ClockBeforeTheLastAttemptGivesNoAttemptButTheRedrawRequestStands) {
    auto bus = sim::SimulatedBus::create();
    GuiHarness gui;
    gui.start(bus);
    const auto enumerations = bus->enumeration_count();
    gui.clock().set(gui.app().last_attempt - 30s);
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

    app.apply_result("set DPI", std::unexpected(hid::DeviceError::command_failed()));
    app.apply_result("set polling rate", {});
    const auto& failed = gui.frame();
    EXPECT_EQ(failed.texts_in(STATUS), (Strings{"set DPI: device reported the command failed"}));
    EXPECT_EQ(failed.find("set DPI: device reported the command failed")->colour, ERROR_TEXT_COLOUR);
    EXPECT_TRUE(failed.has("Device")) << "the mouse still works";

    bus->unplug(*mouse);
    app.apply_result("set DPI", hid::set_dpi(*app.device_handle, 1600, 1600));
    const auto& lost = gui.frame();
    EXPECT_EQ(lost.texts_in(STATUS), (Strings{"Device disconnected. Waiting for replug."}));
    EXPECT_EQ(lost.texts_in(CENTRAL), EMPTY_STATE);
    EXPECT_FALSE(lost.has("Power"));
}

}  // namespace
}  // namespace orvik::gui
