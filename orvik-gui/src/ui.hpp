#pragma once
// The thin widget layer between the pages and Dear ImGui.
//
// Every widget the application draws goes through these wrappers. They lay items out in the
// current layout (vertical by default, or a horizontal / wrapping row, or a centred column) and,
// while a Recorder is installed, note what was drawn: kind, visible text, rectangle, state.
//
// Labels follow ImGui's convention: "text##id" shows "text"; the id part only disambiguates.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/hid/commands.hpp"

struct ImFont;

namespace orvik::gui::ui {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct Rect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    float width() const { return max_x - min_x; }
    float height() const { return max_y - min_y; }
    float centre_x() const { return (min_x + max_x) / 2; }
    float centre_y() const { return (min_y + max_y) / 2; }
    bool contains(const Rect& inner) const {
        return inner.min_x >= min_x && inner.max_x <= max_x && inner.min_y >= min_y && inner.max_y <= max_y;
    }
};

enum class Kind : std::uint8_t {
    Label,
    Heading,
    Selectable,
    Button,
    RadioButton,
    Slider,
    ColourButton,
    Separator,
    Space,
    Combo,
    TextField,
};

std::string_view kind_name(Kind kind);

// One drawn widget, as the recorder saw it.
struct DrawnItem {
    Kind kind = Kind::Label;
    std::string text;      // visible text (label without its "##id" part; slider: its text)
    std::string id;        // full ImGui label, "##id" included
    std::string panel;     // id of the panel it was drawn in
    Rect rect;             // item rectangle in screen coordinates
    bool selected = false; // selectable: selected; radio button: checked
    std::optional<Colour> colour;  // coloured label: text colour; colour button: the colour
    // Sliders: the bar (without the text), the value after this frame and the range.
    Rect frame;
    int value = 0;
    int min = 0;
    int max = 0;
    float amount = 0;      // space: the amount; separator: its spacing
    bool vertical = false; // separator drawn as a vertical line (inside a row)
    bool disabled = false;    // drawn inside a Disabled scope: it cannot be clicked
    bool highlighted = false; // button: drawn in the highlight colours
    bool typing = false;      // text field: it has the keyboard
    std::string tooltip;      // the tooltip shown for it in this frame (hovered), else empty
    Rect tooltip_rect;        // where that tooltip was drawn
};

class Recorder {
public:
    std::vector<DrawnItem> items;
    void clear() { items.clear(); }
};

// Installs the recorder that the wrappers write to (null: record nothing).
void set_recorder(Recorder* recorder);
Recorder* recorder();

// ---------------------------------------------------------------------------------------------
// Fonts

struct Fonts {
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
};

// Adds the body and heading fonts to the current context's atlas (before it is built).
Fonts install_fonts(float scale = 1.0f);
void set_fonts(Fonts fonts);

// The tooltip of every slider.
inline constexpr std::string_view SLIDER_TOOLTIP = "Ctrl+click to type a value";

// How long the mouse pointer rests on a control before its tooltip shows.
inline constexpr float TOOLTIP_DELAY_SECONDS = 0.5f;

// The time within which the widgets drawn since the last call want another frame (a tooltip
// waiting for its delay), and forgets it.
std::optional<float> take_redraw_request();

// ---------------------------------------------------------------------------------------------
// Widgets

void label(std::string_view text);
void coloured_label(Colour colour, std::string_view text);
// A label in the theme's muted text colour, for hints beside controls.
void hint(std::string_view text);
void heading(std::string_view text);
// Returns true when clicked.
bool selectable(std::string_view label, bool selected);
// `highlighted`: drawn in the highlight colours, to draw the eye to it.
bool button(std::string_view label, bool highlighted = false);
bool radio_button(std::string_view label, bool checked);
// A small on/off control drawn as a selectable label, shown selected while `on`; a click flips
// `on`. Hovering it shows `tip`. Returns true when it was flipped.
bool toggle(std::string_view label, bool& on, std::string_view tip);
// A horizontal slider over an integer: clamped to [min, max], values moved by the user snap to
// multiples of `step`; `text` is shown beside the bar. Hovering it shows how to type a value. A
// typed value outside [min, max] is not taken: the field stays open and shows the range.
// Returns true when the value changed.
bool slider_int(std::string_view id, int& value, int min, int max, int step = 1, std::string_view text = {});

template <std::integral T>
bool slider(std::string_view id, T& value, int min, int max, int step = 1, std::string_view text = {}) {
    int v = static_cast<int>(value);
    bool changed = slider_int(id, v, min, max, step, text);
    if (changed) value = static_cast<T>(v);
    return changed;
}

// A one-line text field of `width` editing the zero-ended text in `buffer`; it takes the keyboard
// in the frame it appears, and again with `take_keys`. Returns true when Enter was pressed in it.
bool text_field(std::string_view id, char* buffer, std::size_t size, float width, bool take_keys = false);

// A small swatch that opens a picker for an opaque RGB colour; Escape or a click outside closes the
// picker. Returns true when the colour changed.
bool colour_button(std::string_view id, orvik::hid::Rgb& colour);
// A combo box showing `preview`; while its list is open, the choices are drawn with choice().
// A preview too long for the box is cut short with an ellipsis, the whole text in its tooltip.
// Recorded as a Combo item with the preview as shown as text; the choices as Selectable items in
// a panel named after the combo's id.
class Combo {
public:
    // `arrow_only`: a narrow box with the arrow alone, the preview only recorded.
    Combo(std::string_view id, std::string_view preview, float width, bool arrow_only = false);
    ~Combo();
    Combo(const Combo&) = delete;
    Combo& operator=(const Combo&) = delete;

    bool open() const { return open_; }
    // The list opened in this frame.
    bool just_opened() const { return just_opened_; }
    // One entry of the open list; true when it was picked.
    bool choice(std::string_view label, bool selected);

private:
    bool open_ = false;
    bool just_opened_ = false;
    std::string outer_panel_;
};
// Width of a combo box whose longest choice is `text`; of one with the arrow alone.
float combo_width(std::string_view text);
float combo_arrow_width();

// A separator line with 6 points of spacing: horizontal in a column, vertical inside a row.
void separator();
// Space in the layout's direction.
void space(float amount);

// ---------------------------------------------------------------------------------------------
// Layout

enum class RowKind : std::uint8_t { Horizontal, Wrapping };

// Items drawn while a Row lives are placed side by side. With `centre_height`, items are centred
// vertically in a row of that height.
class Row {
public:
    explicit Row(RowKind kind = RowKind::Horizontal, float centre_height = 0);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
};

// Items drawn while a CentredColumn lives are stacked top-down and centred horizontally.
class CentredColumn {
public:
    CentredColumn();
    ~CentredColumn();
    CentredColumn(const CentredColumn&) = delete;
    CentredColumn& operator=(const CentredColumn&) = delete;
};

// A two-column grid (an ImGui table with a fixed id, so column widths persist between frames).
// Items go into the current cell; next_column() moves on, end_row() starts a new row.
class Grid {
public:
    Grid(const char* id, float spacing_x, float spacing_y);
    ~Grid();
    void next_column();
    void end_row();
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

private:
    bool active_ = false;
};

// Scopes widget ids (for repeated labels such as one slider "X" per stage).
class IdScope {
public:
    explicit IdScope(int id);
    explicit IdScope(std::string_view id);
    ~IdScope();
    IdScope(const IdScope&) = delete;
    IdScope& operator=(const IdScope&) = delete;
};

// Items drawn while a Disabled scope with `disabled` lives are greyed out and ignore clicks.
class Disabled {
public:
    explicit Disabled(bool disabled);
    ~Disabled();
    Disabled(const Disabled&) = delete;
    Disabled& operator=(const Disabled&) = delete;

private:
    bool disabled_;
};

// Width of the sliders drawn while it lives.
class ItemWidth {
public:
    explicit ItemWidth(float width);
    ~ItemWidth();
    ItemWidth(const ItemWidth&) = delete;
    ItemWidth& operator=(const ItemWidth&) = delete;
};

// Horizontal gap between the items drawn while it lives.
class HorizontalSpacing {
public:
    explicit HorizontalSpacing(float gap);
    ~HorizontalSpacing();
    HorizontalSpacing(const HorizontalSpacing&) = delete;
    HorizontalSpacing& operator=(const HorizontalSpacing&) = delete;
};

// Inside a row: moves the next item so that an item of `width` ends at the right edge.
void align_right(float width);
float button_width(std::string_view label);
float heading_width(std::string_view text);
// Width of a separator inside a row.
float separator_width();
float selectable_width(std::string_view label);
// Inside a row: the width left between the last item and the right edge, less one item gap.
float row_remaining_width();
// Height of a row holding a heading and framed widgets.
float heading_row_height();
float text_line_height();

// A fixed-position window standing for a panel: the top and bottom bars and the central area.
enum class PanelEdge : std::uint8_t { None, Bottom, Top };

class Panel {
public:
    // `line`: the edge towards the content, where a separator line is drawn. Without
    // `keyboard_focus`, Ctrl+Tab passes the panel by (it has nothing to press).
    Panel(const char* id, Rect area, float padding_x, float padding_y, PanelEdge line, bool scrollable,
          bool keyboard_focus = true);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
};

}  // namespace orvik::gui::ui
