// The editor's small immediate-mode layer: labels, buttons, check boxes,
// toggles, a slider and a drop-down menu, laid out in rows that wrap, drawn
// with the panel library's primitives and font into the window's frame.
// Every call draws its widget and answers what the pointer did to it this
// frame; what must live from one frame to the next is in `WidgetState`.
// Nothing here knows a window system.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt9::plugin::editor {

using Instant = std::chrono::steady_clock::time_point;

// The pointer as the shell saw it since the last frame.
struct Input {
    std::optional<std::pair<float, float>> pos;  // window pixels
    bool down = false, up = false;               // primary button went down / up this frame
    float scroll = 0.0f;                         // vertical scroll this frame (40 per encoder step)
};

// A placed rectangle in window pixels.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// What the widgets keep between frames.
struct WidgetState {
    std::optional<std::pair<float, float>> pressed_at;  // where the primary button went down
    int active = 0;                                      // the widget that holds the pointer (a slider)
    int open_menu = 0;                                   // the drop-down whose entries are shown
    int hovered = 0;                                     // the widget under the pointer, and since when
    Instant hovered_since{};
    std::vector<std::pair<int, Rect>> placed;            // the widgets of the last frame, by id
};

// Text in the editor's font (the panel font's capitals, digits and signs, with small letters and
// the signs it lacks added),
// each font pixel a square of `scale`; 6 x `scale` pixels a character.
void draw_text(std::span<uint32_t> frame, unsigned width, std::string_view s, unsigned scale, uint32_t colour,
               float x, float y);
// The text as the font shows it: "…" as "...", characters outside ASCII as blanks.
std::string drawable(std::string_view s);
float text_width(std::string_view s, unsigned scale = 2);

// Fills a rectangle of the frame (width pixels a row), clipped to it.
void fill_rect(std::span<uint32_t> frame, unsigned width, Rect r, uint32_t colour);

// The id of entry i of the drop-down `id` while it is open.
inline int menu_entry_id(int id, std::size_t i) { return (id << 8) + int(i) + 1; }

// One drop-down entry.
struct MenuEntry {
    std::string text;
    bool selected = false;
    std::string hover;
};

// A slider's answer for one frame: a gesture begins at the press, each move
// gives a new value, and it ends at the release.
struct SliderMove {
    bool begin = false, end = false;
    std::optional<double> value;
};

class Widgets {
public:
    Widgets(WidgetState& state, std::vector<uint32_t>& frame, unsigned width, const Input& in, Instant now);

    // Starts a row at y: lines of `line_h` pixels, each filled with the row's
    // colours before its widgets are drawn; a widget that does not fit on the
    // line goes to the next one.
    void row(float y, float line_h, uint32_t top, uint32_t bottom);
    // The row's bottom edge (below its last line).
    float row_bottom() const { return line_y_ + line_h_; }

    void label(std::string_view text, uint32_t colour, std::string_view hover = {}, int id = 0);
    void separator();
    void gap(float w) { x_ += w; }
    // Goes to the next line now unless `w` more pixels fit on this one (a label and its control stay together).
    void keep(float w);
    std::span<uint32_t> frame() { return frame_; }
    unsigned width() const { return width_; }
    // Clicked when the press and the release both fall inside it while it is enabled.
    bool button(int id, std::string_view text, bool enabled, std::string_view hover = {}, bool small = false);
    // The rectangle of the widget placed last.
    Rect last() const { return last_; }
    // A check box: true when the user flipped it this frame (then `value` is already flipped).
    bool checkbox(int id, std::string_view text, bool& value, std::string_view hover = {});
    // A toggle button: like the check box, drawn as a button that stays down.
    bool toggle(int id, std::string_view text, bool& value, std::string_view hover = {});
    // A horizontal slider over [lo, hi] in whole steps showing `text`.
    SliderMove slider(int id, float w, double value, double lo, double hi,
                      const std::function<std::string(double)>& text, std::string_view hover = {});
    // A drop-down showing `shown`; the index of the entry chosen this frame, if any.
    std::optional<std::size_t> menu(int id, float w, std::string_view shown, std::span<const MenuEntry> entries,
                                    std::string_view hover = {});

    // Draws what lies over everything (an open menu's entries, the tooltip).
    void finish();

    // True when this frame's press belongs to the widgets (it fell on one, on
    // an open menu, or closed a menu): the panel below must not take it.
    bool took_press() const { return took_press_; }
    bool menu_open() const { return state_.open_menu != 0; }

private:
    Rect place(float w, float h, int id = 0);
    void new_line();
    // The line at line_y_ filled with the row's colours, its widgets placed from the left.
    void start_line();
    bool hover(const Rect& r) const;
    // The primary button went down inside `r` (and has not come up before this frame).
    bool pressed_in(const Rect& r) const;
    void hint(int id, const Rect& r, std::string_view text);
    void frame_box(const Rect& r, bool enabled, bool hot, bool down);
    Rect popup_entry(std::size_t i) const;

    WidgetState& state_;
    std::vector<uint32_t>& frame_;
    unsigned width_;
    const Input& in_;
    Instant now_;
    float x_ = 0, line_y_ = 0, line_h_ = 0, row_y_ = 0;
    uint32_t top_ = 0, bottom_ = 0;
    Rect last_;
    bool took_press_ = false;
    bool menu_seen_ = false;   // the open menu was laid out this frame
    bool menu_press_ = false;  // this frame's press came while a menu was open

    // The open menu's entries, drawn last.
    Rect popup_;
    std::size_t popup_per_ = 1;  // entries a column
    float popup_col_w_ = 0;
    std::vector<MenuEntry> popup_entries_;
    int hint_id_ = 0;
    std::string hint_text_;
};

}  // namespace zt9::plugin::editor
