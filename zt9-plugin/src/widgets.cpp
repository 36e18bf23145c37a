/*
 * Immediate-mode widgets, painted directly into a frame of 32-bit pixels. Once row() has set up a
 * strip, widget calls place themselves from left to right, paint, and return at once what the user
 * did to them. What must outlast a frame, such as the open menu, the dragged slider, the position
 * of the press and the hovered id, is kept in WidgetState. finish() has to come after the widgets:
 * it paints the open menu and the tooltip over them and clears the press that they still needed to
 * see.
 */
#include "widgets.hpp"

#include "zt9/panel/draw.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace zt9::plugin::editor {

namespace {

namespace pn = zt9::panel;

constexpr uint32_t TEXT = 0xE6E6E6, TEXT_DIM = 0x8A8C90, ACCENT = 0x3D7BD9, ACCENT_DIM = 0x2F5E9E;
constexpr uint32_t BOX_EDGE = 0x1E1F22, FIELD = 0x202226, FIELD_HOT = 0x282B30;
constexpr uint32_t POPUP = 0x2A2C31, POPUP_EDGE = 0x55585E, POPUP_HOT = 0x3A3E46, TIP = 0x141518;
// At this scale a character cell is 6 * 2 = 12 pixels wide. The 12.0f in menu() and finish() is
// that same width, so the two have to change together.
constexpr unsigned SCALE = 2;
constexpr float WIDGET_H = 26.0f, PAD = 10.0f, SPACING = 8.0f, ENTRY_H = 26.0f;

// The small letters (x-height from the third row, descenders in an eighth row below the panel
// font's seven), in the panel font's form: five columns, bit 0 the top row.
constexpr std::array<std::array<uint8_t, 5>, 26> SMALL = {{
    {0x20, 0x54, 0x54, 0x54, 0x78}, {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20},
    {0x38, 0x44, 0x44, 0x48, 0x7F}, {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02},
    {0x18, 0xA4, 0xA4, 0xA4, 0x7C}, {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00},
    {0x40, 0x80, 0x84, 0x7D, 0x00}, {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00},
    {0x7C, 0x04, 0x18, 0x04, 0x78}, {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38},
    {0xFC, 0x24, 0x24, 0x24, 0x18}, {0x18, 0x24, 0x24, 0x18, 0xFC}, {0x7C, 0x08, 0x04, 0x04, 0x08},
    {0x48, 0x54, 0x54, 0x54, 0x20}, {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C},
    {0x1C, 0x20, 0x40, 0x20, 0x1C}, {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44},
    {0x1C, 0xA0, 0xA0, 0xA0, 0x7C}, {0x44, 0x64, 0x54, 0x4C, 0x44},
}};

// Signs and small letters the panel font lacks, in its form.
std::array<uint8_t, 5> extra_glyph(char c) {
    if (c >= 'a' && c <= 'z') return SMALL[std::size_t(c - 'a')];
    switch (c) {
    case '(': return {0x00, 0x00, 0x3E, 0x41, 0x00};
    case ')': return {0x00, 0x41, 0x3E, 0x00, 0x00};
    case '!': return {0x00, 0x00, 0x5F, 0x00, 0x00};
    case '\'': return {0x00, 0x00, 0x03, 0x00, 0x00};
    case '"': return {0x00, 0x03, 0x00, 0x03, 0x00};
    case '_': return {0x40, 0x40, 0x40, 0x40, 0x40};
    case '%': return {0x23, 0x13, 0x08, 0x64, 0x62};
    case '#': return {0x14, 0x7F, 0x14, 0x7F, 0x14};
    case '&': return {0x36, 0x49, 0x55, 0x22, 0x50};
    case '[': return {0x00, 0x7F, 0x41, 0x41, 0x00};
    case ']': return {0x00, 0x41, 0x41, 0x7F, 0x00};
    case '*': return {0x14, 0x08, 0x3E, 0x08, 0x14};
    case ':': return {0x00, 0x00, 0x36, 0x36, 0x00};
    case ',': return {0x00, 0x80, 0x60, 0x00, 0x00};
    case ';': return {0x00, 0x80, 0x64, 0x00, 0x00};
    default: return pn::glyph(c);
    }
}

// Words of `s` in lines of at most `cols` characters.
std::vector<std::string> wrap(const std::string& s, std::size_t cols) {
    // Fills lines greedily: with 6 columns, "aaa bb cccc" gives "aaa bb" and "cccc", since 3 + 1 +
    // 2 still fits and 6 + 1 + 4 does not.
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t end = s.find(' ', at);
        if (end == std::string::npos) end = s.size();
        std::string word = s.substr(at, end - at);
        at = end + 1;
        // A word longer than a line is cut into full pieces, and its remainder goes on as an
        // ordinary word: "abcdefgh" in 3 columns gives "abc", "def" and then "gh". `cols` must not
        // be 0, or the word would never get shorter.
        while (word.size() > cols) {
            if (!line.empty()) lines.push_back(std::move(line)), line.clear();
            lines.push_back(word.substr(0, cols));
            word.erase(0, cols);
        }
        if (!line.empty() && line.size() + 1 + word.size() > cols) lines.push_back(std::move(line)), line.clear();
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace

void fill_rect(std::span<uint32_t> f, unsigned width, Rect r, uint32_t colour) {
    if (width == 0) return;
    // The height is derived from the buffer's size, and the rectangle is clipped to both. With x =
    // -3 and w = 10, columns 0 to 6 are painted. The x1 > x0 test below matters because a negative
    // difference would become a huge std::size_t.
    const int rows = int(f.size() / width);
    int x0 = std::max(0, int(r.x)), x1 = std::min(int(width), int(r.x + r.w));
    int y0 = std::max(0, int(r.y)), y1 = std::min(rows, int(r.y + r.h));
    for (int y = y0; y < y1; ++y)
        if (x1 > x0) pn::fill_span(f.data() + std::size_t(y) * width + std::size_t(x0), std::size_t(x1 - x0), colour);
}

// Turns UTF-8 into text with one byte per drawn character, which text_width() and draw_text()
// count on. An ellipsis becomes three dots and "é" a single blank.
std::string drawable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            static_cast<unsigned char>(s[i + 2]) == 0xA6) {
            out += "...";
            i += 2;
        } else if (c >= 0x80) {
            // A character outside ASCII: one blank for it.
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
            out += ' ';
        } else {
            out += char(c);
        }
    }
    return out;
}

// Counts bytes, six font pixels for each: five columns and a blank one. "Save" at scale 2 is 4 * 6
// * 2 = 48 wide. Text outside ASCII has to pass through drawable() first.
float text_width(std::string_view s, unsigned scale) { return float(s.size() * 6 * scale); }

void draw_text(std::span<uint32_t> f, unsigned width, std::string_view s, unsigned scale, uint32_t colour, float x,
               float y) {
    if (width == 0) return;
    const int rows = int(f.size() / width), sc = int(scale);
    // The origin is rounded once for the whole text, so the spacing of the letters does not vary
    // with a fractional position.
    const int left = int(std::lround(x)), top = int(std::lround(y));
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto g = extra_glyph(s[i]);
        for (int c = 0; c < 5; ++c) {
            // Eight rows, because the descenders of the small letters use one more than the panel
            // font's seven.
            for (int k = 0; k < 8; ++k) {
                if (!(g[std::size_t(c)] >> k & 1)) continue;
                int x0 = left + int(i) * 6 * sc + c * sc, y0 = top + k * sc;
                // Clipped pixel by pixel, so text that crosses an edge of the frame is cut there
                // and nothing is written outside the buffer.
                for (int yy = std::max(y0, 0); yy < std::min(y0 + sc, rows); ++yy)
                    for (int xx = std::max(x0, 0); xx < std::min(x0 + sc, int(width)); ++xx)
                        f[std::size_t(yy) * width + std::size_t(xx)] = colour;
            }
        }
    }
}

Widgets::Widgets(WidgetState& state, std::vector<uint32_t>& frame, unsigned width, const Input& in, Instant now)
    : state_(state), frame_(frame), width_(width), in_(in), now_(now) {
    state_.placed.clear();
    // Kept in the state until the release, so that a later frame can tell whether the press and
    // the release fell on the same widget.
    if (in.down) state_.pressed_at = in.pos;
    // A press while a menu is open belongs to that menu (it chooses or closes).
    if (in.down && state_.open_menu != 0) took_press_ = menu_press_ = true;
}

void Widgets::row(float y, float line_h, uint32_t top, uint32_t bottom) {
    row_y_ = line_y_ = y;
    line_h_ = line_h;
    top_ = top;
    bottom_ = bottom;
    start_line();
}

void Widgets::new_line() {
    line_y_ += line_h_;
    start_line();
}

// Paints the background of the line, so it has to run before a widget is drawn there. CANVAS_W is
// state outside this object and is set to this frame's width ahead of the pn drawing calls.
void Widgets::start_line() {
    x_ = PAD;
    pn::CANVAS_W = width_;
    pn::rrect(frame_, top_, bottom_, 0, line_y_, float(width_), line_h_, 0.0f);
}

void Widgets::keep(float w) {
    // A widget that is first on its line stays there even if it is too wide, since a new line
    // would not help. In a frame 200 wide, one of width 60 at x = 150 would end at 210, past 190,
    // and moves down.
    if (x_ > PAD && x_ + w > float(width_) - PAD) new_line();
}

// Gives a widget its rectangle and advances the cursor. It is centred in the line: a height of 26
// in a line of 40 starts 7 pixels down, floored to a whole pixel. An id of 0 leaves it out of
// `placed`, but a press on it still counts as taken.
Rect Widgets::place(float w, float h, int id) {
    keep(w);
    Rect r{x_, std::floor(line_y_ + (line_h_ - h) / 2.0f), w, h};
    x_ += w + SPACING;
    last_ = r;
    if (id != 0) state_.placed.emplace_back(id, r);
    if (in_.down && in_.pos && r.contains(in_.pos->first, in_.pos->second)) took_press_ = true;
    return r;
}

bool Widgets::hover(const Rect& r) const { return in_.pos && r.contains(in_.pos->first, in_.pos->second); }

// Tests where the press began, not where the pointer is now; hover() covers the latter.
bool Widgets::pressed_in(const Rect& r) const {
    return state_.pressed_at && r.contains(state_.pressed_at->first, state_.pressed_at->second);
}

// Only notes the text. finish() draws it, so that widgets painted later in the frame cannot cover
// the tooltip.
void Widgets::hint(int id, const Rect& r, std::string_view text) {
    if (!text.empty() && id != 0 && hover(r)) {
        hint_id_ = id;
        hint_text_ = std::string(text);
    }
}

void Widgets::frame_box(const Rect& r, bool enabled, bool hot, bool down) {
    // Disabled takes precedence over down, and down over hot.
    uint32_t top = !enabled ? 0x3A3C40 : down ? ACCENT : hot ? 0x5A5E66 : 0x4A4D54;
    uint32_t bottom = !enabled ? 0x333538 : down ? ACCENT_DIM : hot ? 0x4A4E56 : 0x3C3F45;
    pn::CANVAS_W = width_;
    pn::rrect(frame_, BOX_EDGE, BOX_EDGE, r.x - 1, r.y - 1, r.w + 2, r.h + 2, 6.0f);
    pn::rrect(frame_, top, bottom, r.x, r.y, r.w, r.h, 5.0f);
}

void Widgets::label(std::string_view text, uint32_t colour, std::string_view hover_text, int id) {
    std::string t = drawable(text);
    Rect r = place(text_width(t), 14.0f, id);
    draw_text(frame_, width_, t, SCALE, colour, r.x, r.y);
    hint(id, r, hover_text);
}

void Widgets::separator() {
    Rect r = place(1.0f, line_h_ - 16.0f);
    fill_rect(frame_, width_, r, 0x55585E);
}

// True only in the frame of the release, and only if the press began on the button and the pointer
// is still over it. Dragging off before letting go therefore cancels the click. A disabled button,
// or one called while a menu is open, is not hot and cannot fire.
bool Widgets::button(int id, std::string_view text, bool enabled, std::string_view hover_text, bool small) {
    std::string t = drawable(text);
    const float pad = small ? 6.0f : PAD;
    Rect r = place(text_width(t) + 2 * pad, WIDGET_H, id);
    const bool hot = enabled && hover(r) && state_.open_menu == 0;
    const bool held = hot && pressed_in(r);
    frame_box(r, enabled, hot, false);
    if (held) pn::rrect(frame_, 0x3F4248, 0x45484F, r.x, r.y, r.w, r.h, 5.0f);
    draw_text(frame_, width_, t, SCALE, enabled ? TEXT : TEXT_DIM, r.x + pad, r.y + 6.0f);
    hint(id, r, hover_text);
    return held && in_.up;
}

bool Widgets::checkbox(int id, std::string_view text, bool& value, std::string_view hover_text) {
    std::string t = drawable(text);
    Rect r = place(18.0f + 8.0f + text_width(t), WIDGET_H, id);
    // The hot area is the whole placed rectangle, so a click on the text works like one on the
    // box.
    const bool hot = hover(r) && state_.open_menu == 0;
    Rect box{r.x, r.y + 4.0f, 18.0f, 18.0f};
    pn::CANVAS_W = width_;
    pn::rrect(frame_, BOX_EDGE, BOX_EDGE, box.x - 1, box.y - 1, box.w + 2, box.h + 2, 4.0f);
    pn::rrect(frame_, hot ? FIELD_HOT : FIELD, hot ? FIELD_HOT : FIELD, box.x, box.y, box.w, box.h, 3.0f);
    if (value) {
        // A tick of two strokes.
        pn::tri(frame_, {box.x + 3, box.y + 9, box.x + 6, box.y + 12, box.x + 8, box.y + 15}, TEXT);
        pn::tri(frame_, {box.x + 3, box.y + 9, box.x + 8, box.y + 15, box.x + 5, box.y + 8}, TEXT);
        pn::tri(frame_, {box.x + 6, box.y + 12, box.x + 14, box.y + 3, box.x + 8, box.y + 15}, TEXT);
        pn::tri(frame_, {box.x + 8, box.y + 15, box.x + 14, box.y + 3, box.x + 15, box.y + 5}, TEXT);
    }
    draw_text(frame_, width_, t, SCALE, TEXT, r.x + 26.0f, r.y + 6.0f);
    hint(id, r, hover_text);
    // The value flips after the box has been painted, so the new tick shows from the next frame
    // on.
    const bool clicked = hot && in_.up && pressed_in(r);
    if (clicked) value = !value;
    return clicked;
}

bool Widgets::toggle(int id, std::string_view text, bool& value, std::string_view hover_text) {
    std::string t = drawable(text);
    Rect r = place(text_width(t) + 2 * PAD, WIDGET_H, id);
    const bool hot = hover(r) && state_.open_menu == 0;
    // The value itself gives the pressed look; otherwise a toggle follows the same click rule as
    // checkbox().
    frame_box(r, true, hot, value);
    draw_text(frame_, width_, t, SCALE, value ? 0xFFFFFF : TEXT, r.x + PAD, r.y + 6.0f);
    hint(id, r, hover_text);
    const bool clicked = hot && in_.up && pressed_in(r);
    if (clicked) value = !value;
    return clicked;
}

SliderMove Widgets::slider(int id, float w, double value, double lo, double hi,
                           const std::function<std::string(double)>& text, std::string_view hover_text) {
    Rect r = place(w, WIDGET_H, id);
    SliderMove m;
    const bool hot = hover(r) && state_.open_menu == 0;
    // Maps a pointer position to a whole value, with a margin of 6 pixels at each end so that both
    // limits are easy to reach. For r.x = 10, w = 112 and a range of 0 to 127, a pointer at 66
    // gives 50 / 100 = 0.5, then 63.5, which rounds to 64.
    auto at = [&](float px) {
        double t = std::clamp(double(px - r.x - 6.0f) / double(std::max(1.0f, r.w - 12.0f)), 0.0, 1.0);
        return std::round(lo + t * (hi - lo));
    };
    if (in_.down && hot && !menu_press_) {
        // From here the slider owns the drag through the state, so it follows the pointer even
        // outside its box until finish() sees the release.
        state_.active = id;
        m.begin = true;
    }
    if (state_.active == id && in_.pos) {
        double v = at(in_.pos->first);
        // Reported only when it differs from the caller's value. The local copy is updated too, so
        // the knob and the text show the new value in this same frame.
        if (v != value) m.value = v, value = v;
    }
    // `active` is still set in the frame of the release because finish() clears it later, so a
    // drag gets its end. A press and release in one frame give both begin and end.
    if (state_.active == id && in_.up) m.end = true;

    const bool dragging = state_.active == id;
    pn::CANVAS_W = width_;
    pn::rrect(frame_, BOX_EDGE, BOX_EDGE, r.x - 1, r.y - 1, r.w + 2, r.h + 2, 6.0f);
    uint32_t field = hot || dragging ? FIELD_HOT : FIELD;
    pn::rrect(frame_, field, field, r.x, r.y, r.w, r.h, 5.0f);
    // An empty range puts the knob at the left end and avoids a division by zero.
    const double t = hi > lo ? std::clamp((value - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    // The travel leaves room for the knob of 10 pixels and a gap of 2 on each side: at t = 1 its
    // right edge is at r.w - 2.
    const float gx = r.x + 2.0f + float(t) * (r.w - 14.0f);
    pn::rrect(frame_, dragging ? 0x5B93E6 : ACCENT, dragging ? 0x4A80D0 : ACCENT_DIM, gx, r.y + 2.0f, 10.0f,
              r.h - 4.0f, 3.0f);
    std::string s = drawable(text(value));
    draw_text(frame_, width_, s, SCALE, TEXT, r.x + (r.w - text_width(s)) / 2.0f, r.y + 6.0f);
    hint(id, r, hover_text);
    return m;
}

std::optional<std::size_t> Widgets::menu(int id, float w, std::string_view shown, std::span<const MenuEntry> entries,
                                         std::string_view hover_text) {
    Rect r = place(w, WIDGET_H, id);
    const bool open = state_.open_menu == id;
    // While a menu is open, only its own box still reacts to the pointer.
    const bool hot = hover(r) && (state_.open_menu == 0 || open);
    frame_box(r, true, hot, open);
    std::string s = drawable(shown);
    // The shown text is cut to the box, leaving room for the arrow.
    const std::size_t fits = std::size_t(std::max(0.0f, (r.w - 28.0f) / 12.0f));
    // With a box 148 wide, (148 - 28) / 12 = 10 characters fit, so a text of 14 is shown as its
    // first 7 and three dots.
    if (s.size() > fits) s = fits >= 3 ? s.substr(0, fits - 3) + "..." : s.substr(0, fits);
    draw_text(frame_, width_, s, SCALE, TEXT, r.x + 8.0f, r.y + 6.0f);
    pn::tri(frame_, {r.x + r.w - 18.0f, r.y + 10.0f, r.x + r.w - 8.0f, r.y + 10.0f, r.x + r.w - 13.0f, r.y + 16.0f},
            TEXT);
    if (!open) hint(id, r, hover_text);

    std::optional<std::size_t> chosen;
    if (open) {
        // Tells finish() that the owner of the open menu was called in this frame. If it was not,
        // the menu is closed there and does not go on blocking the other widgets.
        menu_seen_ = true;
        float pw = w;
        for (auto& e : entries) pw = std::max(pw, text_width(drawable(e.text)) + 24.0f);
        // Below the box; up against the window's top when it would pass the bottom edge, and in
        // columns when even the window's height is too short.
        const float rows = float(frame_.size() / std::max(1u, width_));
        const std::size_t n = std::max<std::size_t>(entries.size(), 1);
        std::size_t per = n;
        float y = r.y + r.h + 2.0f;
        if (y + ENTRY_H * float(n) + 4.0f > rows - 2.0f) {
            // With 400 rows and 20 entries the list needs 520 pixels, so y becomes 2 and a column
            // takes 392 / 26 = 15 entries. The rounded-up division below then gives 2 columns. If
            // the list does fit the window, `per` is at least n and it stays in one column.
            y = std::max(2.0f, rows - 6.0f - ENTRY_H * float(n));
            per = std::max<std::size_t>(1, std::size_t((rows - 8.0f) / ENTRY_H));
        }
        const std::size_t cols = (n + per - 1) / per;
        popup_per_ = std::min(per, n);
        popup_col_w_ = pw;
        popup_ = {r.x, y, pw * float(cols), ENTRY_H * float(popup_per_) + 4.0f};
        if (popup_.x + popup_.w > float(width_) - 2.0f) popup_.x = std::max(2.0f, float(width_) - 2.0f - popup_.w);
        // Copied because finish() draws the entries after this call, when the caller's span may no
        // longer be valid.
        popup_entries_.assign(entries.begin(), entries.end());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Rect er = popup_entry(i);
            // Entries are placed under ids of their own, so each can have its own tooltip.
            state_.placed.emplace_back(menu_entry_id(id, i), er);
            hint(menu_entry_id(id, i), er, entries[i].hover);
            // An entry is chosen on the press, not on the release as with a button.
            if (in_.down && hover(er)) chosen = i;
        }
        if (in_.down) state_.open_menu = 0;  // every press closes it: on an entry, the box or elsewhere
    } else if (in_.down && hot && state_.open_menu == 0 && !menu_press_) {
        // This call only marks the menu as open. Its entries are laid out by the next call that
        // finds it open.
        state_.open_menu = id;
        menu_seen_ = true;
    }
    return chosen;
}

Rect Widgets::popup_entry(std::size_t i) const {
    // Entries run down a column before the next one starts: with 15 per column, entry 17 is in
    // column 1, row 2. menu() must have set popup_per_, which it keeps at 1 or more.
    const std::size_t col = i / popup_per_, row = i % popup_per_;
    return {popup_.x + popup_col_w_ * float(col), popup_.y + 2.0f + ENTRY_H * float(row), popup_col_w_, ENTRY_H};
}

void Widgets::finish() {
    if (!menu_seen_) state_.open_menu = 0;
    // In the frame that opens a menu no entries have been laid out yet, so nothing is drawn.
    if (state_.open_menu != 0 && !popup_entries_.empty()) {
        pn::CANVAS_W = width_;
        const Rect& p = popup_;
        pn::rrect(frame_, POPUP_EDGE, POPUP_EDGE, p.x - 1, p.y - 1, p.w + 2, p.h + 2, 5.0f);
        pn::rrect(frame_, POPUP, POPUP, p.x, p.y, p.w, p.h, 4.0f);
        for (std::size_t i = 0; i < popup_entries_.size(); ++i) {
            Rect er = popup_entry(i);
            er.x += 2.0f;
            er.w -= 4.0f;
            if (popup_entries_[i].selected) pn::rrect(frame_, ACCENT_DIM, ACCENT_DIM, er.x, er.y, er.w, er.h, 3.0f);
            // Painted after the selection mark, so the entry under the pointer stands out even if
            // it is the selected one.
            if (hover(er)) pn::rrect(frame_, POPUP_HOT, POPUP_HOT, er.x, er.y, er.w, er.h, 3.0f);
            draw_text(frame_, width_, drawable(popup_entries_[i].text), SCALE, TEXT, er.x + 10.0f, er.y + 6.0f);
        }
    }

    // The tooltip, once the pointer has rested on a widget for a moment.
    if (hint_id_ != state_.hovered) {
        // Moving to another widget restarts the delay, and so does moving off, since hint_id_ is
        // then 0.
        state_.hovered = hint_id_;
        state_.hovered_since = now_;
    }
    if (hint_id_ != 0 && !state_.pressed_at && now_ - state_.hovered_since >= std::chrono::milliseconds(600) &&
        in_.pos) {
        // A frame 400 wide gives 360 / 12 = 30 columns. The lower bound of 10 also keeps wrap()
        // from being called with 0.
        const std::size_t cols = std::size_t(std::clamp((float(width_) - 40.0f) / 12.0f, 10.0f, 56.0f));
        auto lines = wrap(drawable(hint_text_), cols);
        float w = 0;
        for (auto& l : lines) w = std::max(w, text_width(l));
        Rect box{in_.pos->first + 14.0f, in_.pos->second + 22.0f, w + 20.0f, 20.0f * float(lines.size()) + 12.0f};
        const float rows = float(frame_.size() / std::max(1u, width_));
        if (box.x + box.w > float(width_) - 4.0f) box.x = std::max(4.0f, float(width_) - 4.0f - box.w);
        // At the bottom edge the box moves above the pointer instead of sliding up, which could
        // put it under the pointer.
        if (box.y + box.h > rows - 4.0f) box.y = std::max(4.0f, in_.pos->second - 8.0f - box.h);
        pn::CANVAS_W = width_;
        pn::rrect(frame_, POPUP_EDGE, POPUP_EDGE, box.x - 1, box.y - 1, box.w + 2, box.h + 2, 5.0f);
        pn::rrect(frame_, TIP, TIP, box.x, box.y, box.w, box.h, 4.0f);
        for (std::size_t i = 0; i < lines.size(); ++i)
            draw_text(frame_, width_, lines[i], SCALE, TEXT, box.x + 10.0f, box.y + 8.0f + 20.0f * float(i));
    }

    // Cleared only now, because the widgets called before needed the press position and the active
    // slider to recognise a click or the end of a drag.
    if (in_.up) {
        state_.pressed_at.reset();
        state_.active = 0;
    }
    // A press that chose from a menu or closed it is forgotten, so its release in a later frame
    // cannot click the widget that lay beneath.
    if (menu_press_) state_.pressed_at.reset();
}

}  // namespace zt9::plugin::editor
