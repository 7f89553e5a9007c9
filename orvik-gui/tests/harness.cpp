/*
 * Runs the configurator's update loop inside a private Dear ImGui context that has no window, and
 * captures what each frame drew so tests can query it. The constructor points the D-Bus session
 * and XDG config and state variables away from the machine's own, and sets up ImGui IO and fonts.
 * The destructor restores those variables and removes the scratch state folder. An app must be
 * started with start or start_beside before any frame runs. Each input helper sets IO fields and
 * then runs frames through run_frame, which records update() into last_ for Frame's lookups.
 */
#include "harness.hpp"

#include <filesystem>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <imgui.h>

#include "key_hold.hpp"

namespace orvik::gui::testkit {

// Items with empty text are skipped, so the result can be shorter than items.
std::vector<std::string> Frame::texts() const {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (!item.text.empty()) out.push_back(item.text);
    return out;
}

std::vector<std::string> Frame::texts_in(std::string_view panel) const {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (!item.text.empty() && item.panel == panel) out.push_back(item.text);
    return out;
}

namespace {
// The id part of a label ("text##id" → "id"), empty without one.
std::string_view id_part(std::string_view label) {
    // Only the first "##" splits the label: "a##b##c" gives "b##c".
    auto hashes = label.find("##");
    return hashes == std::string_view::npos ? std::string_view{} : label.substr(hashes + 2);
}
}  // namespace

// A visible-text match anywhere in the frame wins over an id match drawn earlier, because the id
// pass runs only after the whole text pass. An empty text never matches by id, only an item whose
// own text is empty.
const ui::DrawnItem* Frame::find(std::string_view text) const {
    for (const auto& item : items)
        if (item.text == text) return &item;
    // Widgets without a visible text (a slider without text, a colour button) by their id.
    for (const auto& item : items)
        if (!text.empty() && (item.id == text || id_part(item.id) == text)) return &item;
    return nullptr;
}

// Unlike the find without a kind, the second pass compares the whole id only, not the part after
// "##".
const ui::DrawnItem* Frame::find(ui::Kind kind, std::string_view text) const {
    for (const auto& item : items)
        if (item.kind == kind && item.text == text) return &item;
    // One of several alike ("X" of each stage) by its whole id.
    for (const auto& item : items)
        if (item.kind == kind && !text.empty() && item.id == text) return &item;
    return nullptr;
}

// The pointers point into items, so they are valid only until items is next reassigned, as
// run_frame does to last_.
std::vector<const ui::DrawnItem*> Frame::all(ui::Kind kind) const {
    std::vector<const ui::DrawnItem*> out;
    for (const auto& item : items)
        if (item.kind == kind) out.push_back(&item);
    return out;
}

// A shortened label matches when text starts with the shown part minus the ellipsis: shown
// "Perfor…" matches "Performance". A lone "…" fails the size check, so it cannot match every text.
const ui::DrawnItem* combo_showing(const Frame& frame, std::string_view text) {
    constexpr std::string_view ELLIPSIS = "\u2026";
    for (const ui::DrawnItem* combo : frame.all(ui::Kind::Combo)) {
        const std::string_view shown = combo->text;
        if (shown == text) return combo;
        if (shown.ends_with(ELLIPSIS) && shown.size() > ELLIPSIS.size() &&
            text.starts_with(shown.substr(0, shown.size() - ELLIPSIS.size())))
            return combo;
    }
    return nullptr;
}

// The lambda holds its own shared_ptr, so the bus lives as long as any copy of the factory.
HidContextFactory sim_factory(std::shared_ptr<orvik::sim::SimulatedBus> bus) {
    return [bus = std::move(bus)] { return bus->open_context(); };
}

// Each variable's old value is saved before it is overwritten, so the destructor can restore it or
// unset it if it was absent.
GuiHarness::GuiHarness(float width, float height) : width_(width), height_(height) {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) session_bus_ = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvik-gui-harness", 1);
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) config_home_ = home;
    ::setenv("XDG_CONFIG_HOME", "/nonexistent/orvik-gui-harness", 1);
    if (const char* state = std::getenv("XDG_STATE_HOME")) state_home_ = state;
    // Effects the window sends are noted in a scratch folder of the harness's own.
    std::string scratch = (std::filesystem::temp_directory_path() / "orvik-gui-state-XXXXXX").string();
    // mkdtemp writes the unique name into scratch's own buffer. If it fails, state_scratch_ stays
    // empty and the state home falls back to the nonexistent path.
    if (::mkdtemp(scratch.data()) != nullptr) state_scratch_ = scratch;
    ::setenv("XDG_STATE_HOME", state_scratch_ ? scratch.c_str() : "/nonexistent/orvik-gui-harness", 1);
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width_, height_);
    io.DeltaTime = 1.0f / 60.0f;
    // As in the window: the keyboard moves the focus.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keys are fed by their ImGuiKey_ value.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    // The font atlas is built and given a non-null texture id here, ahead of the first NewFrame.
    ui::install_fonts();
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
}

// The context is made current first, so that tearing down app_ and destroying the context act on
// this harness's context.
GuiHarness::~GuiHarness() {
    ImGui::SetCurrentContext(context_);
    app_.reset();
    ui::set_recorder(nullptr);
    ui::set_fonts({});
    ImGui::DestroyContext(context_);
    if (session_bus_)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_bus_->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (config_home_)
        ::setenv("XDG_CONFIG_HOME", config_home_->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    if (state_home_)
        ::setenv("XDG_STATE_HOME", state_home_->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    // Removal errors go into ec, so the destructor never throws from here.
    if (state_scratch_) {
        std::error_code ec;
        std::filesystem::remove_all(*state_scratch_, ec);
    }
}

ConfiguratorApp& GuiHarness::start(AppConfig config) {
    ImGui::SetCurrentContext(context_);
    // FakeClock copies share one time point, so clock().advance also moves the time the app sees.
    if (!config.clock) config.clock = clock_.fn();
    app_ = make_configurator_app(std::move(config));
    return *app_;
}

ConfiguratorApp& GuiHarness::start_beside(AppConfig config) {
    ImGui::SetCurrentContext(context_);
    if (!config.clock) config.clock = clock_.fn();
    // The app is built on another thread while this one applies the dark style. get() waits for it
    // and rethrows anything the build threw.
    auto starting = std::async(std::launch::async, start_configurator_app, std::move(config));
    ImGui::StyleColorsDark();
    app_ = starting.get();
    return *app_;
}

ConfiguratorApp& GuiHarness::start(std::shared_ptr<orvik::sim::SimulatedBus> bus,
                                   std::optional<orvik::hid::VidPid> requested) {
    return start(AppConfig{.requested = requested, .hid_context_factory = sim_factory(std::move(bus)), .clock = {}});
}

const Frame& GuiHarness::run_frame() {
    if (!app_) throw std::logic_error("GuiHarness: start() the app before running frames");
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width_, height_);
    io.DeltaTime = 1.0f / 60.0f;
    // The recorder is installed only around this frame, so widgets drawn outside a frame are not
    // captured.
    recorder_.clear();
    ui::set_recorder(&recorder_);
    // As the window shell feeds a frame: the backend clears the navigation inputs, then Enter is mapped.
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    enter_presses_focused(io);
    ImGui::NewFrame();
    app_->update();
    ImGui::Render();
    ui::set_recorder(nullptr);
    // last_ is overwritten in place, so earlier Frame references see the new items and pointers
    // from find go stale.
    last_.items = recorder_.items;
    ran_ = true;
    return last_;
}

const Frame& GuiHarness::frame() { return run_frame(); }

// Any n of 1 or less still runs exactly one frame.
const Frame& GuiHarness::frames(int n) {
    for (int i = 1; i < n; ++i) run_frame();
    return run_frame();
}

const ui::DrawnItem& GuiHarness::require(std::string_view text, std::optional<ui::Kind> kind) {
    // A frame runs only if none has run yet; otherwise this searches the last frame as it stands.
    if (!ran_) run_frame();
    const ui::DrawnItem* item = kind ? last_.find(*kind, text) : last_.find(text);
    if (item == nullptr) {
        std::string drawn;
        for (const auto& t : last_.texts()) drawn += fmt::format(" \"{}\"", t);
        throw std::runtime_error(fmt::format("no widget \"{}\" in the last frame; drawn:{}", text, drawn));
    }
    return *item;
}

// The hover frame lets ImGui register the widget under the mouse before the button goes down.
// Without it, the press would land on nothing.
const Frame& GuiHarness::press_at(float x, float y) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = false;
    run_frame();  // hover
    io.MouseDown[0] = true;
    run_frame();  // press
    io.MouseDown[0] = false;
    return run_frame();  // release: the click takes effect
}

const Frame& GuiHarness::click(std::string_view text) {
    const ui::DrawnItem& item = require(text);
    const float x = item.rect.centre_x();
    const float y = item.rect.centre_y();
    return press_at(x, y);
}

const Frame& GuiHarness::click(ui::Kind kind, std::string_view text) {
    const ui::DrawnItem& item = require(text, kind);
    const float x = item.rect.centre_x();
    const float y = item.rect.centre_y();
    return press_at(x, y);
}

// With min_x 100, width 202 and fraction 0.5: x = 100 + 1 + 0.5 × 200 = 201. A fraction of 1.5 is
// clamped and acts as 1.
const Frame& GuiHarness::drag_slider(std::string_view text, float fraction) {
    const ui::DrawnItem& item = require(text, ui::Kind::Slider);
    const ui::Rect bar = item.frame;
    const float inset = 1.0f;
    const float x = bar.min_x + inset + std::clamp(fraction, 0.0f, 1.0f) * (bar.width() - 2 * inset);
    return press_at(x, bar.centre_y());
}

const Frame& GuiHarness::press_key_code(int code, bool ctrl) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl is cleared after the release, whatever it was before the call.
    io.KeyCtrl = ctrl;
    io.KeysDown[code] = true;
    run_frame();
    io.KeysDown[code] = false;
    io.KeyCtrl = false;
    return run_frame();
}

const Frame& GuiHarness::move_mouse_away() {
    ImGui::SetCurrentContext(context_);
    // A position of -FLT_MAX counts in ImGui as no mouse present, so nothing is hovered.
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::GetIO().MouseDown[0] = false;
    return run_frame();
}

const Frame& GuiHarness::hover(std::string_view text) {
    const ui::DrawnItem& item = require(text);
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = ImVec2(item.rect.centre_x(), item.rect.centre_y());
    ImGui::GetIO().MouseDown[0] = false;
    return run_frame();
}

const Frame& GuiHarness::press_key(int imgui_key) {
    ImGui::SetCurrentContext(context_);
    // The constructor maps KeyMap as the identity, so this passes the ImGuiKey_ value through
    // unchanged.
    return press_key_code(ImGui::GetIO().KeyMap[imgui_key]);
}

bool GuiHarness::popup_open() const {
    ImGui::SetCurrentContext(context_);
    // The empty id together with the Any flags matches a popup at any level of the stack.
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// The new size takes effect at the next run_frame, which sets DisplaySize.
void GuiHarness::resize(float width, float height) {
    width_ = width;
    height_ = height;
}

}  // namespace orvik::gui::testkit
