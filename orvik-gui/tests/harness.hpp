#pragma once
// Headless GUI harness: a Dear ImGui context without a window that runs real frames of
// ConfiguratorApp::update, feeds synthetic mouse input, and reads back what each frame drew
// through the ui layer's recorder.
//
//   GuiHarness gui;
//   gui.start(sim_config(bus));          // builds the app (dark theme, first connection attempt)
//   gui.frame();                          // one frame; gui.texts() lists what it drew
//   gui.click("Performance");             // press and release over the widget with that text
//   gui.clock().advance(2s); gui.frame(); // reconnect timing without sleeping
//   gui.find("Power")->selected;

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "orvik/sim/simulated_bus.hpp"
#include "ui.hpp"

struct ImGuiContext;

namespace orvik::gui::testkit {

// A monotonic clock that moves only when told. Copies share the same time.
class FakeClock {
public:
    FakeClock() : now_(std::make_shared<TimePoint>(TimePoint{} + std::chrono::hours(1))) {}
    TimePoint now() const { return *now_; }
    void advance(std::chrono::nanoseconds by) { *now_ += by; }
    void set(TimePoint to) { *now_ = to; }
    ClockFn fn() const {
        return [now = now_] { return *now; };
    }

private:
    std::shared_ptr<TimePoint> now_;
};

// What one frame drew, in drawing order.
struct Frame {
    std::vector<ui::DrawnItem> items;

    std::vector<std::string> texts() const;                       // every non-empty text
    std::vector<std::string> texts_in(std::string_view panel) const;
    // First item with this visible text; else the first whose id ("text##id" or the "id" part) matches.
    const ui::DrawnItem* find(std::string_view text) const;
    // Of a kind: by visible text, else by whole id ("X##stage2_x").
    const ui::DrawnItem* find(ui::Kind kind, std::string_view text) const;
    std::vector<const ui::DrawnItem*> all(ui::Kind kind) const;
    bool has(std::string_view text) const { return find(text) != nullptr; }
};

// The combo box showing `text`, whole or cut short with an ellipsis; null when none does.
const ui::DrawnItem* combo_showing(const Frame& frame, std::string_view text);

// Panel ids, for Frame::texts_in.
inline constexpr std::string_view HEADER = "##orvik_header";
inline constexpr std::string_view STATUS = "##orvik_status";
inline constexpr std::string_view CENTRAL = "##orvik_central";

// A context factory for the simulated bus (shaped like hidapi's: fails when the bus's init switch is set).
HidContextFactory sim_factory(std::shared_ptr<orvik::sim::SimulatedBus> bus);

class GuiHarness {
public:
    explicit GuiHarness(float width = 720, float height = 520);
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    // Builds the app through the state factory, inside this harness's ImGui context. An empty
    // clock in `config` is replaced by the harness's fake clock.
    ConfiguratorApp& start(AppConfig config);
    // Builds the app as the window does: on a thread of its own, while this one sets the theme.
    ConfiguratorApp& start_beside(AppConfig config);
    // Shorthand: the app on a simulated bus, optionally with a requested device.
    ConfiguratorApp& start(std::shared_ptr<orvik::sim::SimulatedBus> bus,
                           std::optional<orvik::hid::VidPid> requested = std::nullopt);

    ConfiguratorApp& app() { return *app_; }
    FakeClock& clock() { return clock_; }

    // Runs one frame of update() and returns what it drew.
    const Frame& frame();
    // Runs n frames; returns the last.
    const Frame& frames(int n);
    const Frame& last() const { return last_; }

    // Of the last frame.
    std::vector<std::string> texts() const { return last_.texts(); }
    const ui::DrawnItem* find(std::string_view text) const { return last_.find(text); }
    bool has(std::string_view text) const { return last_.has(text); }

    // Moves the mouse over the widget with this text (found in the last frame; one frame is run
    // first if none ran yet), presses and releases the left button: three frames, the action runs
    // in the last one. Throws std::runtime_error when no such widget was drawn.
    const Frame& click(std::string_view text);
    // The same for the widget of this kind with this text (a list entry beside a box showing it).
    const Frame& click(ui::Kind kind, std::string_view text);
    // Presses on the slider with this text at `fraction` (0..1) of its bar and releases.
    const Frame& drag_slider(std::string_view text, float fraction);
    // Presses and releases a key by its code as the window shell reports it (io.KeysDown's
    // index), with Ctrl held if asked: two frames, the key acts in the first.
    const Frame& press_key_code(int code, bool ctrl = false);
    // Moves the mouse out of every widget and runs a frame.
    const Frame& move_mouse_away();
    // Moves the mouse over the widget with this text and runs a frame.
    const Frame& hover(std::string_view text);
    // Presses and releases a key (an ImGuiKey_ value): two frames, the press lands in the first.
    const Frame& press_key(int imgui_key);
    // Whether any popup (a colour picker, say) is open after the last frame.
    bool popup_open() const;

    void resize(float width, float height);

private:
    const Frame& run_frame();
    const ui::DrawnItem& require(std::string_view text, std::optional<ui::Kind> kind = std::nullopt);
    const Frame& press_at(float x, float y);

    ImGuiContext* context_ = nullptr;
    // The session bus of the machine is never touched: a test that wants one sets its own.
    std::optional<std::string> session_bus_;
    // Nor the user's remembered settings.
    std::optional<std::string> config_home_;
    // Nor the effects it noted: they go to a scratch folder of its own.
    std::optional<std::string> state_home_;
    std::optional<std::string> state_scratch_;
    FakeClock clock_;
    std::unique_ptr<ConfiguratorApp> app_;
    ui::Recorder recorder_;
    Frame last_;
    bool ran_ = false;
    float width_;
    float height_;
};

}  // namespace orvik::gui::testkit
