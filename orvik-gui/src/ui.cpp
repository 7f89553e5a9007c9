/*
 * Builds a widget layer over Dear ImGui in which each widget places itself from a stack of
 * layouts, draws through ImGui and then updates its layout. Each widget also records itself for a
 * Recorder when one is set and notes its rectangle as pressable, so that tooltips keep clear of
 * it. Shared state sits in one static State that lasts across frames. A Panel opens a fixed ImGui
 * window and starts with no layouts. Row, Grid, CentredColumn, a Combo's open list and the scope
 * types push on construction and pop on destruction, so they must end in reverse order inside
 * their Panel. Keyboard handling forwards Tab into typed controls and holds Enter back while a
 * typed value is refused. Tooltip delays ask for redraws through take_redraw_request.
 */
#include "ui.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace orvik::gui::ui {

namespace {

// Cell is a grid cell; Centred is a column whose items are centred.
enum class Mode : std::uint8_t { Vertical, Horizontal, Wrapping, Centred, Cell };

struct Layout {
    // The mode decides how before_item places the next item.
    Mode mode = Mode::Vertical;
    // No item drawn yet; before_item uses it to skip SameLine, and pop_row uses it to leave an
    // empty row's cursor alone.
    bool first = true;
    // Above zero, a horizontal row's items are centred vertically within this height.
    float centre_height = 0;
    float start_x = 0;     // screen x where the row starts
    float top = 0;         // screen y where the row starts
    float max_bottom = 0;  // lowest item edge so far
    float last_max_x = 0;  // right edge of the previous item
    std::optional<float> pending_x;  // screen x for the next item (align_right)
    bool row_pending = true;  // grid: start a new row before the next item
    bool cell_open = false;   // grid: the current cell has been entered
};

// One per process, reached through state().
struct State {
    // Null means widgets draw without recording.
    Recorder* recorder = nullptr;
    Fonts fonts;
    std::vector<Layout> layouts;
    std::string panel;
    int disabled_depth = 0;  // open Disabled scopes that disable
    // What can be pressed, where: drawn in the last whole frame and so far in this one. A tooltip
    // keeps clear of them.
    std::vector<Rect> pressable_last;
    std::vector<Rect> pressable_now;
    // The frame that pressable_now belongs to; at a new frame, the "now" list becomes the "last"
    // one.
    int pressable_frame = -1;
    // Seconds until a tooltip delay runs out; the earliest is kept until taken.
    std::optional<float> redraw_in;
    // Tab from a control that takes no typed value: whether this frame has drawn the control with
    // the focus frame (in the current panel), and whether the focus was passed on already.
    int tab_frame = -1;
    bool tab_passed_focus = false;
    bool tab_forwarded = false;
};

State& state() {
    static State s;
    return s;
}

// Null outside any layout; widgets then follow ImGui's own vertical flow.
Layout* current_layout() {
    auto& layouts = state().layouts;
    return layouts.empty() ? nullptr : &layouts.back();
}

// "Save##typed" shows as "Save"; a label without "##" is shown whole.
std::string_view visible_text(std::string_view label) {
    auto hashes = label.find("##");
    return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

Rect to_rect(ImVec2 min, ImVec2 max) { return Rect{min.x, min.y, max.x, max.y}; }

Rect last_item_rect() { return to_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

ImVec2 text_size(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

// In screen coordinates.
float content_right_edge() { return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x; }

// Places the cursor for the next item of the given size according to the current layout.
void before_item(float width, float height) {
    Layout* layout = current_layout();
    if (layout == nullptr) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    switch (layout->mode) {
    case Mode::Vertical:
        break;
    case Mode::Horizontal:
        if (!layout->first) ImGui::SameLine();
        if (layout->pending_x || layout->centre_height > 0) {
            ImVec2 pos = ImGui::GetCursorScreenPos();
            if (layout->pending_x) pos.x = std::max(pos.x, *layout->pending_x);
            if (layout->centre_height > 0)
                pos.y = layout->top + std::max(0.0f, (layout->centre_height - height) / 2);
            ImGui::SetCursorScreenPos(pos);
            layout->pending_x.reset();
        }
        break;
    case Mode::Wrapping:
        if (!layout->first && layout->last_max_x + style.ItemSpacing.x + width <= content_right_edge())
            ImGui::SameLine();
        break;
    case Mode::Cell:
        if (layout->row_pending) {
            ImGui::TableNextRow();
            layout->row_pending = false;
            layout->cell_open = false;
        }
        if (!layout->cell_open) {
            ImGui::TableNextColumn();
            layout->cell_open = true;
        }
        break;
    case Mode::Centred: {
        float avail = ImGui::GetContentRegionAvail().x;
        if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
        break;
    }
    }
    layout->first = false;
}

// The first call in a frame resets both flags.
void tab_frame_sync() {
    State& s = state();
    if (s.tab_frame == ImGui::GetFrameCount()) return;
    s.tab_frame = ImGui::GetFrameCount();
    s.tab_passed_focus = false;
    s.tab_forwarded = false;
}

// Tab, without modifiers, pressed while the focus frame rests on a control and nothing is typed in.
bool forward_tab_pressed() {
    const ImGuiContext& g = *GImGui;
    const ImGuiIO& io = g.IO;
    const int tab = ImGui::GetKeyIndex(ImGuiKey_Tab);
    return g.ActiveId == 0 && g.NavId != 0 && !io.KeyCtrl && !io.KeyAlt && !io.KeyShift && tab >= 0 &&
           ImGui::IsKeyPressed(tab, true);
}

// Before a control that takes typed values: Tab pressed on a control drawn above it in this panel
// (an Apply button, say) comes here, the next one down; the toolkit alone would go back to the
// panel's first. Tab on such a control itself starts typing in it.
void before_typed_item(ImGuiID id) {
    tab_frame_sync();
    State& s = state();
    if (s.tab_forwarded || !forward_tab_pressed()) return;
    if (s.tab_passed_focus || id == GImGui->NavId) {
        ImGui::SetKeyboardFocusHere();
        s.tab_forwarded = true;
    }
}

// Called for every widget from after_item; it marks that the focused control has been passed in
// this frame.
void note_focus_passed() {
    const ImGuiID nav = GImGui->NavId;
    if (nav == 0 || ImGui::GetItemID() != nav) return;
    tab_frame_sync();
    state().tab_passed_focus = true;
}

// Combo gives its frame's edge explicitly, since an open list makes a popup the last item.
void after_item(ImVec2 max) {
    note_focus_passed();
    Layout* layout = current_layout();
    if (layout == nullptr) return;
    layout->max_bottom = std::max(layout->max_bottom, max.y);
    layout->last_max_x = max.x;
}

void after_item() { after_item(ImGui::GetItemRectMax()); }

bool in_row() {
    const Layout* layout = current_layout();
    return layout != nullptr && (layout->mode == Mode::Horizontal || layout->mode == Mode::Wrapping);
}

// The returned reference points into the recorder's list, and the next record moves it. With no
// recorder, a scratch item is cleared every time, so callers may write to it either way.
DrawnItem& record(Kind kind, std::string_view label) {
    static DrawnItem discard;
    Recorder* rec = state().recorder;
    if (rec == nullptr) {
        discard = DrawnItem{};
        return discard;
    }
    DrawnItem item;
    item.kind = kind;
    item.text = std::string(visible_text(label));
    item.id = std::string(label);
    item.panel = state().panel;
    item.rect = last_item_rect();
    item.disabled = state().disabled_depth > 0;
    rec->items.push_back(std::move(item));
    return rec->items.back();
}

// The item recorded last; a scratch item while nothing records.
DrawnItem* recorded_last() {
    static DrawnItem discard;
    Recorder* rec = state().recorder;
    if (rec == nullptr || rec->items.empty()) {
        discard = DrawnItem{};
        return &discard;
    }
    return &rec->items.back();
}

// Lines wrap only in vertical and centred modes. There the width given to before_item is capped at
// the space available, so a long wrapped line is centred from the left edge.
DrawnItem& text_item(Kind kind, std::string_view text, std::optional<Colour> colour) {
    const ImVec2 size = text_size(text);
    const Layout* layout = current_layout();
    const Mode mode = layout ? layout->mode : Mode::Vertical;

    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(colour->r, colour->g, colour->b, colour->a));
    if (mode == Mode::Horizontal || mode == Mode::Wrapping || mode == Mode::Cell) {
        before_item(size.x, size.y);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    } else {
        // Columns wrap long lines at the available width.
        float avail = ImGui::GetContentRegionAvail().x;
        before_item(std::min(size.x, avail), size.y);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(avail, 1.0f));
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
    }
    if (colour) ImGui::PopStyleColor();
    after_item();
    DrawnItem& item = record(kind, text);
    item.colour = colour;
    return item;
}

std::string owned(std::string_view text) { return std::string(text); }

// Called from both note_pressable and tooltip_place, so whichever runs first in a frame rotates
// the lists.
void start_frame_if_new() {
    State& s = state();
    const int frame = ImGui::GetFrameCount();
    if (frame == s.pressable_frame) return;
    s.pressable_last = std::move(s.pressable_now);
    s.pressable_now.clear();
    s.pressable_frame = frame;
}

void note_pressable(Rect rect) {
    start_frame_if_new();
    state().pressable_now.push_back(rect);
}

// Strict comparisons: rectangles that only touch do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

// Where a tooltip of `size` for the item `item` goes: above it, else below, else beside it, each
// left- or right-aligned, the first place inside the window that covers nothing pressable.
Rect tooltip_place(const Rect& item, ImVec2 size) {
    start_frame_if_new();
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float above = item.min_y - gap - size.y;
    const float below = item.max_y + gap;
    const float right_aligned = item.max_x - size.x;
    const ImVec2 candidates[] = {{item.min_x, above},      {right_aligned, above},
                                 {item.min_x, below},      {right_aligned, below},
                                 {item.max_x + gap, item.min_y}};
    const auto at = [&](ImVec2 pos) { return Rect{pos.x, pos.y, pos.x + size.x, pos.y + size.y}; };
    for (const ImVec2 pos : candidates) {
        const Rect r = at(pos);
        if (r.min_x < 0 || r.min_y < 0 || r.max_x > display.x || r.max_y > display.y) continue;
        const auto covers = [&](const Rect& p) { return overlaps(r, p); };
        if (std::ranges::none_of(state().pressable_last, covers) && std::ranges::none_of(state().pressable_now, covers))
            return r;
    }
    return at(candidates[0]);
}

// The last item's tooltip: once the mouse pointer (not the keyboard's focus) has rested on it for
// the delay, outside the pressable items. Until then a frame is asked for when the delay ends,
// since the window draws nothing while the pointer keeps still. Returns where it was drawn.
std::optional<Rect> delayed_tooltip(std::string_view text) {
    const ImGuiContext& g = *GImGui;
    if (g.HoveredId == 0 || g.HoveredId != ImGui::GetItemID() || g.ActiveId == g.HoveredId) return std::nullopt;
    const float waited = g.HoveredIdNotActiveTimer;
    if (waited < TOOLTIP_DELAY_SECONDS) {
        const float left = TOOLTIP_DELAY_SECONDS - waited;
        state().redraw_in = state().redraw_in ? std::min(*state().redraw_in, left) : left;
        return std::nullopt;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text_extent = text_size(text);
    // Padding on both sides of the text.
    const ImVec2 size(text_extent.x + 2 * style.WindowPadding.x, text_extent.y + 2 * style.WindowPadding.y);
    const Rect place = tooltip_place(last_item_rect(), size);
    ImGui::SetNextWindowPos(ImVec2(place.min_x, place.min_y));
    ImGui::SetNextWindowSize(ImVec2(place.width(), place.height()));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 drawn = ImGui::GetWindowSize();
    ImGui::EndTooltip();
    return Rect{pos.x, pos.y, pos.x + drawn.x, pos.y + drawn.y};
}

// A tooltip under the last item, at its left edge, in `colour`; where it was drawn.
Rect tooltip_below(std::string_view text, ImU32 colour) {
    const Rect item = last_item_rect();
    ImGui::SetNextWindowPos(ImVec2(item.min_x, item.max_y + ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginTooltip();
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 drawn = ImGui::GetWindowSize();
    ImGui::EndTooltip();
    return Rect{pos.x, pos.y, pos.x + drawn.x, pos.y + drawn.y};
}

// While it lives, Enter does not reach the widgets and a Tab that would move the focus is
// cancelled: a field holding a value it cannot take stays open.
class HeldKeys {
public:
    // A key duration of -1 reads as not held for the widgets drawn while this lives, and the
    // destructor puts the saved durations back. Its life must enclose only the widget call.
    // NavMoveRequestCancel drops a Tab move already submitted for this frame.
    explicit HeldKeys(bool hold) : hold_(hold) {
        if (!hold_) return;
        ImGuiIO& io = ImGui::GetIO();
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            const int key = ImGui::GetKeyIndex(KEYS[i]);
            if (key < 0) continue;
            saved_[i] = io.KeysDownDuration[key];
            io.KeysDownDuration[key] = -1.0f;
        }
        // The navigation's own reading of Enter (and Space) validates a field too.
        for (std::size_t i = 0; i < NAV_INPUTS.size(); ++i) {
            saved_nav_[i] = io.NavInputsDownDuration[NAV_INPUTS[i]];
            io.NavInputsDownDuration[NAV_INPUTS[i]] = -1.0f;
        }
        const ImGuiContext& g = *GImGui;
        if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) ImGui::NavMoveRequestCancel();
    }
    ~HeldKeys() {
        if (!hold_) return;
        ImGuiIO& io = ImGui::GetIO();
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            const int key = ImGui::GetKeyIndex(KEYS[i]);
            if (key >= 0) io.KeysDownDuration[key] = saved_[i];
        }
        for (std::size_t i = 0; i < NAV_INPUTS.size(); ++i) io.NavInputsDownDuration[NAV_INPUTS[i]] = saved_nav_[i];
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

private:
    // Both Enter keys, main and keypad.
    static constexpr std::array<ImGuiKey, 2> KEYS{ImGuiKey_Enter, ImGuiKey_KeyPadEnter};
    static constexpr std::array<ImGuiNavInput, 2> NAV_INPUTS{ImGuiNavInput_Input, ImGuiNavInput_Activate};
    bool hold_;
    std::array<float, 2> saved_{};
    std::array<float, 2> saved_nav_{};
};

// `text` cut short with an ellipsis so that it fits `width`; as it is when it fits.
std::string elided(std::string_view text, float width) {
    if (text_size(text).x <= width) return owned(text);
    // The ellipsis character where the font has it, else three dots.
    const std::string ellipsis = ImGui::GetFont()->FindGlyphNoFallback(0x2026) ? "\u2026" : "...";
    std::size_t end = text.size();
    while (end > 0) {
        // Back to the start of the previous character (never inside a UTF-8 sequence).
        do --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        std::string candidate = owned(text.substr(0, end));
        while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
        candidate += ellipsis;
        if (text_size(candidate).x <= width) return candidate;
    }
    return ellipsis;
}

// Clamped to 0..1, then rounded: 0.5 gives 128, since 127.5 rounds up.
std::uint8_t to_byte(float f) { return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); }

Colour to_colour(const ImVec4& c) { return Colour{to_byte(c.x), to_byte(c.y), to_byte(c.z), to_byte(c.w)}; }

// A held key reports once, without repeats.
bool escape_pressed() {
    const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
    return key >= 0 && ImGui::IsKeyPressed(key, false);
}

// A separator's box: its height in a column, its width in a row.
constexpr float SEPARATOR_SPACING = 6;

// A typed value that is refused: the status line's error colour.
constexpr ImU32 REFUSED_TEXT = IM_COL32(255, 128, 128, 255);

// An amber fill for highlighted buttons: it stands out from the theme's blue ones.
const ImVec4 HIGHLIGHT_BUTTON{0.78f, 0.50f, 0.08f, 0.70f};
const ImVec4 HIGHLIGHT_BUTTON_HOVERED{0.88f, 0.58f, 0.12f, 1.00f};
const ImVec4 HIGHLIGHT_BUTTON_ACTIVE{0.95f, 0.66f, 0.20f, 1.00f};

}  // namespace

// "?" is returned only for a value outside the listed kinds.
std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::Label: return "label";
    case Kind::Heading: return "heading";
    case Kind::Selectable: return "selectable";
    case Kind::Button: return "button";
    case Kind::RadioButton: return "radio button";
    case Kind::Slider: return "slider";
    case Kind::ColourButton: return "colour button";
    case Kind::Separator: return "separator";
    case Kind::Space: return "space";
    case Kind::Combo: return "combo";
    case Kind::TextField: return "text field";
    }
    return "?";
}

void set_recorder(Recorder* recorder) { state().recorder = recorder; }

// Returns the pending delay and clears it, so each request is taken once.
std::optional<float> take_redraw_request() { return std::exchange(state().redraw_in, std::nullopt); }
Recorder* recorder() { return state().recorder; }

void set_fonts(Fonts fonts) { state().fonts = fonts; }

// ---------------------------------------------------------------------------------------------

void label(std::string_view text) { text_item(Kind::Label, text, std::nullopt); }

void coloured_label(Colour colour, std::string_view text) { text_item(Kind::Label, text, colour); }

// The theme's disabled-text colour, turned into bytes.
void hint(std::string_view text) {
    const Colour muted = to_colour(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text_item(Kind::Label, text, muted);
}

// The default font is used when no heading font is installed.
void heading(std::string_view text) {
    ImFont* font = state().fonts.heading;
    if (font) ImGui::PushFont(font);
    text_item(Kind::Heading, text, std::nullopt);
    if (font) ImGui::PopFont();
}

float selectable_width(std::string_view label) {
    return text_size(visible_text(label)).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Half the frame padding above and below the text, centred across the given width.
bool selectable(std::string_view label, bool selected) {
    const std::string id = owned(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text = text_size(visible_text(label));
    const ImVec2 size(selectable_width(label), text.y + 2 * style.FramePadding.y * 0.5f);
    before_item(size.x, size.y);
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    bool clicked = ImGui::Selectable(id.c_str(), selected, ImGuiSelectableFlags_None, size);
    ImGui::PopStyleVar();
    note_pressable(last_item_rect());
    after_item();
    record(Kind::Selectable, label).selected = selected;
    return clicked;
}

float heading_width(std::string_view text) {
    ImFont* font = state().fonts.heading;
    if (font) ImGui::PushFont(font);
    const float width = text_size(visible_text(text)).x;
    if (font) ImGui::PopFont();
    return width;
}

float separator_width() { return SEPARATOR_SPACING; }

float button_width(std::string_view label) {
    return text_size(visible_text(label)).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// The three colours pushed for a highlighted button are popped together after it.
bool button(std::string_view label, bool highlighted) {
    const std::string id = owned(label);
    before_item(button_width(label), ImGui::GetFrameHeight());
    if (highlighted) {
        ImGui::PushStyleColor(ImGuiCol_Button, HIGHLIGHT_BUTTON);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, HIGHLIGHT_BUTTON_HOVERED);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, HIGHLIGHT_BUTTON_ACTIVE);
    }
    bool clicked = ImGui::Button(id.c_str());
    if (highlighted) ImGui::PopStyleColor(3);
    note_pressable(last_item_rect());
    after_item();
    record(Kind::Button, label).highlighted = highlighted;
    return clicked;
}

// The selectable is the last item, so both its record and the tooltip attach to it.
bool toggle(std::string_view label, bool& on, std::string_view tip) {
    const bool clicked = selectable(label, on);
    if (clicked) on = !on;
    DrawnItem& item = *recorded_last();
    if (const std::optional<Rect> shown = delayed_tooltip(tip)) {
        item.tooltip = owned(tip);
        item.tooltip_rect = *shown;
    }
    item.selected = on;
    return clicked;
}

bool radio_button(std::string_view label, bool checked) {
    const std::string id = owned(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + text_size(visible_text(label)).x;
    before_item(width, ImGui::GetFrameHeight());
    bool clicked = ImGui::RadioButton(id.c_str(), checked);
    note_pressable(last_item_rect());
    after_item();
    record(Kind::RadioButton, label).selected = checked;
    return clicked;
}

// Ctrl-click or keyboard entry turns the slider into a typed field. A refused value is kept per
// slider in window storage under the label plus "#refused", and only while typing lasts. Held keys
// keep Enter and Tab from taking a refused value or leaving the field.
bool slider_int(std::string_view id, int& value, int min, int max, int step, std::string_view text) {
    const std::string label = text.empty() ? "##" + owned(id) : owned(text) + "##" + owned(id);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = ImGui::CalcItemWidth();
    const float width = bar + (text.empty() ? 0 : style.ItemInnerSpacing.x + text_size(text).x);
    before_item(width, ImGui::GetFrameHeight());
    const ImGuiID item_id = ImGui::GetID(label.c_str());
    before_typed_item(item_id);

    // A typed value outside the range is not taken (nor clamped): the field stays open and shows
    // the range until the value fits or typing is given up.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID refused_key = ImGui::GetID((label + "#refused").c_str());
    bool refused = ImGui::TempInputIsActive(item_id) && storage->GetBool(refused_key, false);
    int v = value;
    bool changed = false;
    {
        const HeldKeys held(refused);
        // The range is the slider's own; typed values are checked here rather than clamped.
        changed = ImGui::SliderInt(label.c_str(), &v, min, max, "%d", ImGuiSliderFlags_None);
    }
    const bool typing = ImGui::TempInputIsActive(item_id);
    // Only a newly typed value changes the refusal; giving up typing clears it.
    if (typing && changed) refused = v < min || v > max;
    if (!typing) refused = false;
    storage->SetBool(refused_key, refused);
    if (refused) {
        changed = false;
    } else if (changed) {
        // Rounded to the nearest step, then clamped: with step 5, 12 gives 10 and 13 gives 15.
        // `changed` then compares with the caller's value, so a drag that rounds back reports
        // nothing.
        if (step > 1) v = static_cast<int>(std::lround(static_cast<double>(v) / step)) * step;
        v = std::clamp(v, min, max);
        changed = v != value;
        value = v;
    }
    // Not while dragging or typing: the tip is for finding the typing mode.
    std::optional<Rect> tip = delayed_tooltip(SLIDER_TOOLTIP);
    const std::string range = refused ? fmt::format("Type a value from {} to {}", min, max) : std::string();
    // The refusal's range tip takes the place of the hover tip.
    if (refused) tip = tooltip_below(range, REFUSED_TEXT);
    after_item();

    DrawnItem& item = record(Kind::Slider, label);
    item.text = owned(text);
    if (tip) {
        item.tooltip = refused ? range : owned(SLIDER_TOOLTIP);
        item.tooltip_rect = *tip;
    }
    const Rect r = item.rect;
    // The bar alone, without the text label beside it.
    item.frame = Rect{r.min_x, r.min_y, r.min_x + bar, r.min_y + ImGui::GetFrameHeight()};
    item.value = value;
    item.min = min;
    item.max = max;
    return changed;
}

// The focus is set when the caller asks, or when the field was not drawn in the frame before. The
// default -2 never equals frame-1, so a first showing always takes the keys. Returns true on Enter
// only; the buffer is edited in place.
bool text_field(std::string_view id, char* buffer, std::size_t size, float width, bool take_keys) {
    const std::string label = "##" + owned(id);
    before_item(width, ImGui::GetFrameHeight());
    before_typed_item(ImGui::GetID(label.c_str()));
    // A field not drawn in the frame before has just opened: it takes the keys at once.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID drawn_key = ImGui::GetID((label + "#drawn").c_str());
    const int frame = ImGui::GetFrameCount();
    if (take_keys || storage->GetInt(drawn_key, -2) != frame - 1) ImGui::SetKeyboardFocusHere();
    storage->SetInt(drawn_key, frame);
    ImGui::SetNextItemWidth(width);
    const bool entered = ImGui::InputText(label.c_str(), buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
    const bool typing = ImGui::IsItemActive();
    note_pressable(last_item_rect());
    after_item();
    DrawnItem& item = record(Kind::TextField, label);
    item.text = std::string(buffer);
    item.typing = typing;
    return entered;
}

// Opening stores the colour as a packed 32-bit value in window storage, so the picker can keep
// showing it as the reference while the colour changes.
bool colour_button(std::string_view id, orvik::hid::Rgb& colour) {
    // The toolkit's swatch-and-picker pair, built from its parts so that Escape can close the picker.
    const std::string label = "##" + owned(id);
    const float swatch = ImGui::GetFrameHeight();
    before_item(swatch, swatch);
    ImGui::PushID(label.c_str());
    const ImVec4 current(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID original_id = ImGui::GetID("original");
    if (ImGui::ColorButton("##swatch", current, ImGuiColorEditFlags_NoAlpha)) {
        // The picker shows the colour it was opened with beside the current one.
        storage->SetInt(original_id, static_cast<int>(ImGui::ColorConvertFloat4ToU32(current)));
        ImGui::OpenPopup("picker");
        ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x - 1, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y));
    }
    note_pressable(last_item_rect());
    after_item();
    DrawnItem& item = record(Kind::ColourButton, label);
    item.text = owned(id);

    bool changed = false;
    if (ImGui::BeginPopup("picker")) {
        const ImVec4 original = ImGui::ColorConvertU32ToFloat4(static_cast<ImU32>(storage->GetInt(original_id)));
        const float reference[4] = {original.x, original.y, original.z, 1.0f};
        float rgba[4] = {current.x, current.y, current.z, 1.0f};
        ImGui::SetNextItemWidth(swatch * 12.0f);
        if (ImGui::ColorPicker4("##picker", rgba,
                                ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_DisplayMask_ |
                                    ImGuiColorEditFlags_NoLabel,
                                reference)) {
            // Changed only when the rounded bytes differ from the colour held.
            const orvik::hid::Rgb picked{to_byte(rgba[0]), to_byte(rgba[1]), to_byte(rgba[2])};
            changed = !(picked == colour);
            colour = picked;
        }
        if (escape_pressed()) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopID();
    item.colour = Colour{colour.r, colour.g, colour.b, 255};
    return changed;
}

// The frame's rectangle is taken from the cursor before BeginCombo. Whether the list was open last
// frame is kept in storage to spot the frame it opens. The preview is cut to the width less the
// arrow and padding, and the full text becomes the tooltip only while closed. While open, the
// list's label becomes the panel name and a fresh layout is pushed; the destructor undoes both
// before EndCombo.
Combo::Combo(std::string_view id, std::string_view preview, float width, bool arrow_only) {
    const std::string label = "##" + owned(id);
    before_item(width, ImGui::GetFrameHeight());
    // The frame's rectangle, taken before an open list starts its own window.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + ImGui::GetFrameHeight());
    // Whether the list was open in the last frame, kept in the window's storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID open_key = ImGui::GetID((label + "#open").c_str());
    const bool was_open = storage->GetBool(open_key, false);
    ImGui::SetNextItemWidth(width);
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string shown =
        arrow_only ? owned(preview) : elided(preview, width - ImGui::GetFrameHeight() - 2 * style.FramePadding.x);
    open_ = ImGui::BeginCombo(label.c_str(), shown.c_str(), arrow_only ? ImGuiComboFlags_NoPreview : 0);
    just_opened_ = open_ && !was_open;
    storage->SetBool(open_key, open_);
    const bool cut = shown != preview;
    // An open list has begun its own window: the box is no longer the last item.
    const std::optional<Rect> tip = cut && !open_ ? delayed_tooltip(preview) : std::nullopt;

    // Recorded in the panel it sits in, before the list takes over.
    DrawnItem& item = record(Kind::Combo, label);
    item.text = shown;
    item.rect = to_rect(min, max);
    if (tip) {
        item.tooltip = owned(preview);
        item.tooltip_rect = *tip;
    }
    note_pressable(item.rect);
    after_item(max);

    if (open_) {
        outer_panel_ = state().panel;
        state().panel = label;
        state().layouts.push_back(Layout{});
    }
}

Combo::~Combo() {
    if (!open_) return;
    state().layouts.pop_back();
    state().panel = outer_panel_;
    ImGui::EndCombo();
}

// On the frame the list opens, the selected choice takes the keyboard focus.
bool Combo::choice(std::string_view label, bool selected) {
    const std::string id = owned(label);
    const bool picked = ImGui::Selectable(id.c_str(), selected);
    if (selected && just_opened_) ImGui::SetItemDefaultFocus();
    record(Kind::Selectable, label).selected = selected;
    return picked;
}

// The visible text, padding on both sides, and the square arrow.
float combo_width(std::string_view text) {
    return text_size(visible_text(text)).x + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
}

float combo_arrow_width() { return ImGui::GetFrameHeight(); }

// A vertical line between items in a row, a horizontal one elsewhere. The line sits on a pixel
// centre (floor plus 0.5) so that it draws one pixel wide.
void separator() {
    constexpr float SPACING = SEPARATOR_SPACING;
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Separator);
    const bool vertical = in_row();
    if (vertical) {
        const Layout* layout = current_layout();
        const float height = layout->centre_height > 0 ? layout->centre_height : ImGui::GetFrameHeight();
        before_item(SPACING, height);
        ImGui::Dummy(ImVec2(SPACING, height));
        const Rect r = last_item_rect();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(std::floor(r.centre_x()) + 0.5f, r.min_y),
                                            ImVec2(std::floor(r.centre_x()) + 0.5f, r.max_y), colour);
    } else {
        const float width = ImGui::GetContentRegionAvail().x;
        before_item(width, SPACING);
        ImGui::Dummy(ImVec2(width, SPACING));
        const Rect r = last_item_rect();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(r.min_x, std::floor(r.centre_y()) + 0.5f),
                                            ImVec2(r.max_x, std::floor(r.centre_y()) + 0.5f), colour);
    }
    after_item();
    DrawnItem& item = record(Kind::Separator, "");
    item.amount = SPACING;
    item.vertical = vertical;
}

// Along the row in a row, downward otherwise.
void space(float amount) {
    const bool horizontal = in_row();
    const ImVec2 size = horizontal ? ImVec2(amount, 0) : ImVec2(0, amount);
    before_item(size.x, size.y);
    ImGui::Dummy(size);
    after_item();
    record(Kind::Space, "").amount = amount;
}

// ---------------------------------------------------------------------------------------------

namespace {
// The row's start, top and lowest edge all begin at the cursor.
void push_layout(Mode mode, float centre_height) {
    Layout layout;
    layout.mode = mode;
    layout.centre_height = centre_height;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    layout.start_x = pos.x;
    layout.top = pos.y;
    layout.max_bottom = pos.y;
    state().layouts.push_back(layout);
}

// The cursor goes below the lower of the tallest item and the centring height, plus spacing, back
// at the row's start.
void pop_row() {
    Layout layout = state().layouts.back();
    state().layouts.pop_back();
    if (layout.first) return;  // nothing was drawn
    float bottom = std::max(layout.max_bottom, layout.top + layout.centre_height);
    ImGui::SetCursorScreenPos(ImVec2(layout.start_x, bottom + ImGui::GetStyle().ItemSpacing.y));
}
}  // namespace

Row::Row(RowKind kind, float centre_height) {
    push_layout(kind == RowKind::Horizontal ? Mode::Horizontal : Mode::Wrapping, centre_height);
}
Row::~Row() { pop_row(); }

CentredColumn::CentredColumn() { push_layout(Mode::Centred, 0); }
// Leaves the cursor where the last item left it.
CentredColumn::~CentredColumn() { state().layouts.pop_back(); }

// Two columns. Half the spacing on each side of a cell puts neighbouring cells a full spacing
// apart. When the table does not begin, items fall back to a vertical layout and EndTable is not
// called.
Grid::Grid(const char* id, float spacing_x, float spacing_y) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing_x / 2, spacing_y / 2));
    active_ = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
    ImGui::PopStyleVar();
    push_layout(active_ ? Mode::Cell : Mode::Vertical, 0);
}

Grid::~Grid() {
    state().layouts.pop_back();
    if (active_) ImGui::EndTable();
}

// The next item enters a new cell in the same row.
void Grid::next_column() {
    if (Layout* layout = current_layout()) layout->cell_open = false;
}

void Grid::end_row() {
    if (Layout* layout = current_layout()) {
        layout->row_pending = true;
        layout->cell_open = false;
    }
}

IdScope::IdScope(int id) { ImGui::PushID(id); }
IdScope::IdScope(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }
IdScope::~IdScope() { ImGui::PopID(); }

// BeginDisabled runs even when not disabling, to pair with EndDisabled. The depth counts only
// scopes that disable, for the recorded items.
Disabled::Disabled(bool disabled) : disabled_(disabled) {
    ImGui::BeginDisabled(disabled);
    if (disabled_) ++state().disabled_depth;
}
Disabled::~Disabled() {
    ImGui::EndDisabled();
    if (disabled_) --state().disabled_depth;
}

ItemWidth::ItemWidth(float width) { ImGui::PushItemWidth(width); }
ItemWidth::~ItemWidth() { ImGui::PopItemWidth(); }

HorizontalSpacing::HorizontalSpacing(float gap) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, ImGui::GetStyle().ItemSpacing.y));
}
HorizontalSpacing::~HorizontalSpacing() { ImGui::PopStyleVar(); }

// Only in horizontal rows, and only for the next item.
void align_right(float width) {
    Layout* layout = current_layout();
    if (layout == nullptr || layout->mode != Mode::Horizontal) return;
    layout->pending_x = content_right_edge() - width;
}

// Before the first item, the whole available width; after it, what is left right of the last item
// and its spacing.
float row_remaining_width() {
    const Layout* layout = current_layout();
    if (layout == nullptr || layout->first) return ImGui::GetContentRegionAvail().x;
    return content_right_edge() - layout->last_max_x - ImGui::GetStyle().ItemSpacing.x;
}

float heading_row_height() {
    const float heading = state().fonts.heading ? state().fonts.heading->FontSize : ImGui::GetFontSize();
    return std::max(heading, ImGui::GetFrameHeight());
}

float text_line_height() { return ImGui::GetTextLineHeight(); }

// A fixed window, filling `area`, that takes no title, resize, move or saved state. The edge line
// is drawn with the clip set to the full screen, so that it shows on the area's border. The
// panel's name is set and the layout stack emptied, so no layouts carry over from one panel to the
// next.
Panel::Panel(const char* id, Rect area, float padding_x, float padding_y, PanelEdge line, bool scrollable,
             bool keyboard_focus) {
    ImGui::SetNextWindowPos(ImVec2(area.min_x, area.min_y));
    ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding_x, padding_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (!scrollable) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (!keyboard_focus) flags |= ImGuiWindowFlags_NoNavFocus;
    // The window's clear colour is the panels' background: filling it again would double the
    // software-painted pixels of every frame.
    flags |= ImGuiWindowFlags_NoBackground;
    ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar(3);

    if (line != PanelEdge::None) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float y = line == PanelEdge::Bottom ? area.max_y - 0.5f : area.min_y + 0.5f;
        draw->PushClipRectFullScreen();
        draw->AddLine(ImVec2(area.min_x, y), ImVec2(area.max_x, y), ImGui::GetColorU32(ImGuiCol_Border));
        draw->PopClipRect();
    }
    state().panel = id;
    state().layouts.clear();
}

Panel::~Panel() {
    state().layouts.clear();
    state().panel.clear();
    ImGui::End();
}

}  // namespace orvik::gui::ui
