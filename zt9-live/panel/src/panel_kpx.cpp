/*
 * Draws the KPX-37 panel and finds the control under a point. As on the ZT-9 panel, base makes the
 * still picture, part_of describes a moving part by its box and state values, and draw_part paints
 * it. Parts are numbered knobs, pads, faders, the two wheels, buttons, then white and black keys,
 * and draw paints them in that order after the background and the LCD. Painter::draw offers its
 * repaint helper both a full draw and single parts. The shared CANVAS_W must hold this panel's
 * width before anything is painted.
 */
#include "zt9/panel/panel_kpx.hpp"

#include <algorithm>
#include <cstring>
#include <numbers>

namespace zt9::panel_kpx {

using panel::clampf;
using panel::click_angle;
using panel::disc;
using panel::mix;
using panel::ring_of;
using panel::round_channel;
using panel::rrect;
using panel::text;

namespace {

// The last number is the id, which follows the key ids 0 to 36 and indexes State::pressed
// directly. Labels also steer the drawing: "BT" selects another light colour, and a blank is where
// a long label may be split.
constexpr ButtonEntry BUTTON_LIST[BUTTONS] = {
    {"KNOB BANK", 42, 384, 90, 42, 37}, {"FADER BANK", 140, 384, 90, 42, 38}, {"<", 42, 436, 90, 42, 39},
    {">", 140, 436, 90, 42, 40},        {"OCTAVE-", 42, 488, 90, 42, 41},     {"OCTAVE+", 140, 488, 90, 42, 42},
    {"ARP", 1514, 410, 56, 44, 43},     {"NOTE REPEAT", 1576, 410, 56, 44, 44}, {"SCALE", 1638, 410, 56, 44, 45},
    {"CHORD", 1700, 410, 56, 44, 46},   {"GLOBE", 1762, 410, 56, 44, 47},     {"BT", 1824, 410, 56, 44, 48},
    {"PATCH", 1514, 462, 56, 44, 49},   {"PARA", 1576, 462, 56, 44, 50},      {"FX", 1638, 462, 56, 44, 51},
    {"SEQ", 1700, 462, 56, 44, 52},     {"SEQ PLAY", 1762, 462, 56, 44, 53},  {"SEQ REC", 1824, 462, 56, 44, 54},
};

// Counts semitones from a C, so key 0 is a white C and the pattern repeats every 12 ids.
constexpr bool is_black(unsigned id) {
    unsigned n = id % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

// Walks the ids upward, with whites counting the white keys already placed to the left. Key 1
// comes after one white key and gets x = 22 + 83 = 105, so it spans 105 to 155, centred on the gap
// between the white keys at 49 to 128 and 132 to 211.
constexpr std::array<KeyEntry, KEYS> make_keys() {
    std::array<KeyEntry, KEYS> k{};
    int whites = 0;
    for (unsigned i = 0; i < KEYS; ++i) {
        if (is_black(i)) {
            k[i] = {uint8_t(i), 22 + 83 * whites, 584, 50, 172, true};
        } else {
            k[i] = {uint8_t(i), 49 + 83 * whites, 584, 79, 272, false};
            ++whites;
        }
    }
    return k;
}
// Unlike the ZT-9 list, this one is in id order, so an id can be used as an index.
constexpr std::array<KeyEntry, KEYS> KEY_LIST = make_keys();

constexpr std::string_view LEGENDS[KEYS] = {
    "CHN 1", "CHN 2", "CHN 3", "CHN 4", "CHN 5", "CHN 6", "CHN 7", "CHN 8", "CHN 9", "CHN 10", "CHN 11", "CHN 12",
    "CHN 13", "CHN 14", "CHN 15", "CHN 16", "PRE 1", "PRE 2", "PRE 3", "PRE 4", "PRE 5", "PRE 6", "PRE 7", "PRE 8",
    "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "", "", "", "", "RESET",
};

constexpr uint32_t LEGEND = 0xB9BBBF, PRINT = 0x7D8085, BODY = 0x222327;

bool in_rect(float x, float y, int rx, int ry, int w, int h) {
    return x >= float(rx) && x < float(rx + w) && y >= float(ry) && y < float(ry + h);
}

uint32_t rgb(float r, float g, float b) { return round_channel(r) << 16 | round_channel(g) << 8 | round_channel(b); }

// Paints from the bottom up: shadow, light ring, ridged body, cap, pointer. The ring is a full
// disc 4 wider than the body, so it shows as a ring only because the body covers its middle.
void kpx_knob(Frame f, float cx, float cy, float r, float angle, float light) {
    panel::flat_disc(f, cx + 1.5f, cy + 4, r + 2, 0x0C0C0Eu);
    if (light > 0) {
        // The colour runs from the body colour (34, 35, 39) toward orange (242, 163, 58). The
        // factor 0.7 keeps a light of 1 short of the full orange.
        float g = std::min(0.7f * light, 1.0f);
        panel::flat_disc(f, cx, cy, r + 4, rgb(34 + 208 * g, 35 + 128 * g, 39 + 19 * g));
    }
    // The sine of 22 times the angle makes 22 ridges around the rim, and the dy term makes the top
    // brighter. The shading uses the offset and r alone, so turning the knob leaves the body as it
    // is and moves just the pointer.
    panel::stamp(f, panel::disc_dabs(f, panel::KPX_BODY, cx, cy, r, r, [r](float dx, float dy) {
        float h = clampf(std::pow(std::sin(22 * std::atan2(dy, dx)) * 0.5f + 0.5f, 0.6f) * 0.55f - 0.25f * dy / r + 0.15f,
                         0.0f, 1.0f);
        return rgb(42 + 52 * h, 44 + 53 * h, 48 + 56 * h);
    }));
    // The cap is brightest at the upper left, where both dx and dy are negative.
    panel::stamp(f, panel::disc_dabs(f, panel::KPX_CAP, cx, cy, 0.74f * r, r, [r](float dx, float dy) {
        float o = clampf(-(0.4f * dx + dy) / (0.9f * r), -1.0f, 1.0f) * 0.5f + 0.5f;
        return rgb(69 + 41 * o, 72 + 42 * o, 78 + 44 * o);
    }));
    // The pointer is a row of dots one pixel apart, from 0.28 r to about 0.7 r, inside the cap's
    // 0.74 r. With r = 30 there are 12 dots, at distances 8.4 to 19.4. Angle 0 points up and
    // positive angles turn clockwise.
    int n = int(0.42f * r);
    float sa = std::sin(angle), ca = std::cos(angle);
    for (int l = 0; l < n; ++l) {
        float dist = 0.28f * r + float(l);
        disc(f, cx + sa * dist, cy - ca * dist, 1.4f, 0xF2F2EEu);
    }
}

void transport_icon(Frame f, unsigned pad, float cx, float cy) {
    const uint32_t c = PRINT;
    switch (pad) {
    case 8: tri(f, {cx - 5, cy - 6, cx - 5, cy + 6, cx + 6, cy}, c); break;
    case 9:
        rrect(f, c, c, cx - 5, cy - 6, 3, 12, 0.5f);
        rrect(f, c, c, cx + 2, cy - 6, 3, 12, 0.5f);
        break;
    case 10: disc(f, cx, cy, 5.5f, c); break;
    case 11:
    case 12: {
        // The sign d mirrors the icon: pad 11 points left and pad 12 right, from the same
        // coordinates.
        float d = pad == 11 ? -1.0f : 1.0f;
        tri(f, {cx - 8 * d, cy - 6, cx - 8 * d, cy + 6, cx - d, cy}, c);
        tri(f, {cx - d, cy - 6, cx - d, cy + 6, cx + 6 * d, cy}, c);
        break;
    }
    case 13:
    case 14: {
        float d = pad == 13 ? -1.0f : 1.0f;
        tri(f, {cx - 6 * d, cy - 7, cx - 6 * d, cy + 7, cx + 6 * d, cy}, c);
        // A smaller triangle in the body colour covers the middle of the larger one, leaving an
        // outline.
        tri(f, {cx - 3.5f * d, cy - 3.5f, cx - 3.5f * d, cy + 3.5f, cx + 2 * d, cy}, BODY);
        break;
    }
    case 15: text(f, "UNDO", 1, c, cx, cy - 3); break;
    default: break;
    }
}

// A soft light around a lit pad, reaching 11 pixels out and brighter toward the bottom.
void halo(Frame f, float x, float y, float w, float h, uint32_t colour) {
    const int W = int(panel::CANVAS_W), H = int(f.size() / panel::CANVAS_W);
    bool fresh = false;
    // The dabs hold positions and strengths but no colour, so one list serves any pad colour at
    // this place and size. The list is filled just when fresh is set; otherwise it is stamped as
    // it stands.
    panel::Dabs& dabs = panel::shape_dabs({panel::PAD_HALO, x, y, w, h, 0, unsigned(W), unsigned(H)}, fresh);
    if (fresh) {
        // The bounds come from the frame size, which is part of the shape's key, and not from the
        // current clip. A list cut to one clip would be wrong for the next.
        int r0 = std::max(int(y - 8), 0), r1 = std::min(int(y + h + 14), H);
        int c0 = std::max(int(x - 10), 0), c1 = std::min(int(x + w + 10), W);
        dabs.box = {c0, r0, c1, r1};
        for (int row = r0; row < r1; ++row) {
            float py = float(row) + 0.5f;
            float ddy = std::max({y - py, 0.0f, py - (y + h)});
            float bright = 0.25f + 0.6f * clampf((py - y) / h, 0.0f, 1.0f);
            for (int col = c0; col < c1; ++col) {
                float px = float(col) + 0.5f;
                float ddx = std::max({x - px, 0.0f, px - (x + w)});
                if (ddx == 0.0f && ddy == 0.0f) continue;  // the pad itself
                float dist = std::sqrt(ddx * ddx + ddy * ddy);
                // The light falls off with the square of k. A pixel centre 5.5 straight below the
                // pad has k = 0.5 and bright = 0.85, so its strength is about 0.21.
                float k = clampf(1.0f - dist / 11.0f, 0.0f, 1.0f);
                float strength = k * k * bright;
                if (strength > 0.0f) dabs.add(uint32_t(row) * panel::CANVAS_W + uint32_t(col), 0, strength);
            }
        }
    }
    panel::stamp(f, dabs, colour);
}

// Writes pixels straight into the frame, so it applies the clip box itself. Rows are also held to
// the frame's height, while columns rely on the clip box lying within the canvas width.
void wheel(Frame f, float x, float t) {
    const float y = WHEEL_Y, w = WHEEL_W, h = WHEEL_H;
    const int H = int(f.size() / panel::CANVAS_W);
    // The edge darkening depends on the column only; most columns share one value.
    float side[WHEEL_W + 1];
    // The side values are stored from the first visible column, so reads have to subtract the same
    // c0. The range is never wider than the wheel, which keeps the index within the array.
    const int c0 = std::max(int(x), panel::CLIP.x0), c1 = std::min(int(x + w), panel::CLIP.x1);
    for (int col = c0; col < c1; ++col) {
        float px = float(col) + 0.5f;
        float edge = clampf(std::min(x + w - px, px - x) / 5, 0.0f, 1.0f);
        side[col - c0] = 0.55f * edge + 0.45f;
    }
    for (int row = std::max(int(y), panel::CLIP.y0); row < int(y + h) && row < H && row < panel::CLIP.y1; ++row) {
        // Here u runs from -1 at the wheel's top to 1 at its bottom, and the arcsine turns it into
        // an angle on a cylinder. Evenly spaced ridges then crowd together toward both ends, as on
        // a round wheel. The clamp keeps the arcsine's input inside its range.
        float u = clampf((float(row) + 0.5f - (y + h / 2)) / (h / 2), -0.999f, 0.999f);
        float a = std::asin(u);
        float shade = clampf(0.85f * std::cos(a) - 0.25f * u, 0.0f, 1.0f);
        // Adding 5 t moves the ridges as the wheel turns. The sixth power narrows the bright
        // bands: halfway up the sine, 0.5 falls to about 0.016.
        float e = clampf(std::pow(std::sin(18 * a + 5 * t) * 0.5f + 0.5f, 6.0f), 0.0f, 1.0f);
        float rr = float(round_channel(52 + 40 * e)), rg = float(round_channel(54 + 41 * e)),
              rb = float(round_channel(59 + 43 * e));
        uint32_t* line = f.data() + std::size_t(row) * panel::CANVAS_W;
        // Side values are at least 0.45, so -1 cannot match and the first column always computes a
        // colour.
        float last = -1;
        uint32_t colour = 0;
        for (int col = c0; col < c1; ++col) {
            float s = side[col - c0];
            if (s != last) {
                float k = clampf(s * shade, 0.0f, 1.0f);
                colour = rgb(11 + k * (rr - 11), 11 + k * (rg - 11), 13 + k * (rb - 13));
                last = s;
            }
            line[col] = colour;
        }
    }
    // The mark is held between the wheel's ends, but the ridges use t unclamped and keep moving
    // beyond that range.
    rrect(f, LEGEND, LEGEND, x - 7, y + clampf(t, 0, 1) * h - 1.5f, 5, 3, 1);
}

// What the frame covers with opaque colours before reading it, so that the background need not be
// copied there: the wheels, the pads' insides (pressed or not) and the white keys' straight parts.
constexpr std::array<panel::Box, 2 + PADS + 22> make_covered() {
    // A box may be listed only if later drawing fills all of it with opaque colour in every state;
    // otherwise old pixels would show through. The count of 22 is the number of white keys among
    // the 37.
    std::array<panel::Box, 2 + PADS + 22> c{};
    std::size_t n = 0;
    for (int x : {PITCH_X, MOD_X}) c[n++] = {x, WHEEL_Y, x + WHEEL_W, WHEEL_Y + WHEEL_H};
    // Starting 9 below the pad's top allows for the 2 a pressed pad drops plus its corner radius
    // of 7. The white keys are inset by 6 at top and bottom for their radius of 5. A change to
    // those shapes in draw_part needs a change here.
    for (unsigned p = 0; p < PADS; ++p) c[n++] = {pad_x(p) + 1, pad_y(p) + 9, pad_x(p) + PAD_SIZE - 1, pad_y(p) + 69};
    for (const KeyEntry& k : KEY_LIST)
        if (!k.black) c[n++] = {k.x + 1, k.y + 6, k.x + k.w - 1, k.y + k.h - 6};
    return c;
}
constexpr auto COVERED = make_covered();

}  // namespace

std::span<const ButtonEntry> buttons() { return BUTTON_LIST; }
std::span<const KeyEntry> keys() { return KEY_LIST; }
std::string_view key_legend(unsigned id) { return id < KEYS ? LEGENDS[id] : std::string_view(); }

// Brightens dim pad colours by raising each channel to the power 0.6, which leaves 0 and 255 in
// place. A channel of 64 becomes 111, so 0x400000 turns into 0x6F0000.
uint32_t lift(uint32_t c) {
    auto ch = [&](int s) { return uint32_t(255.0f * std::pow(float((c >> s) & 255) / 255.0f, 0.6f)) << s; };
    return ch(16) | ch(8) | ch(0);
}

// A key hit also carries how far down the key the point lies, from 0 at its top to just under 1.
// At y = 670 that is 0.5 on a black key, 172 tall, but about 0.32 on a white one, 272 tall.
std::optional<Hit> hit(float x, float y) {
    for (uint8_t k = 0; k < KNOBS; ++k) {
        float dx = x - float(knob_x(k)), dy = y - float(KNOB_Y);
        if (dx * dx + dy * dy <= float(KNOB_HIT_R * KNOB_HIT_R)) return Hit{Hit::Knob, k};
    }
    for (uint8_t p = 0; p < PADS; ++p)
        if (in_rect(x, y, pad_x(p), pad_y(p), PAD_SIZE, PAD_SIZE)) return Hit{Hit::Pad, p};
    for (uint8_t f = 0; f < FADERS; ++f)
        if (in_rect(x, y, fader_hit_x(f), FADER_HIT_Y, FADER_HIT_W, FADER_HIT_H)) return Hit{Hit::Fader, f};
    if (in_rect(x, y, PITCH_X, WHEEL_Y, WHEEL_W, WHEEL_H)) return Hit{Hit::Pitch};
    if (in_rect(x, y, MOD_X, WHEEL_Y, WHEEL_W, WHEEL_H)) return Hit{Hit::Mod};
    for (auto& b : BUTTON_LIST)
        if (in_rect(x, y, b.x, b.y, b.w, b.h)) return Hit{Hit::Button, b.id};
    // Black keys first: where one overlaps a white key, the black key is under the point.
    for (bool black : {true, false})
        for (auto& k : KEY_LIST)
            if (k.black == black && in_rect(x, y, k.x, k.y, k.w, k.h))
                return Hit{Hit::Key, k.id, (y - float(k.y)) / float(k.h)};
    return std::nullopt;
}

// Holds just what no state changes: the body, printed texts, slots and shadows. Anything that
// moves or lights up belongs in draw_part, since this picture is what shows again when a part
// leaves a place.
std::vector<uint32_t> base() {
    panel::CANVAS_W = WIDTH;
    std::vector<uint32_t> v(std::size_t(WIDTH) * HEIGHT, 0x18191Bu);
    Frame f(v);
    rrect(f, 0x3A3C41, 0x2A2B2F, 8, 8, 1904, 864, 30);
    rrect(f, BODY, 0x18191C, 11, 11, 1898, 858, 28);
    rrect(f, 0x34363B, 0x2A2B2F, 246, 28, 512, 512, 16);
    rrect(f, 0x060607, 0x09090A, 248, 30, 508, 508, 15);
    for (float wx : {46.0f, 142.0f}) rrect(f, 0x08080A, 0x0E0E10, wx, 60, 84, 234, 12);
    text(f, "PITCH", 2, LEGEND, 88, 40);
    text(f, "MOD", 2, LEGEND, 184, 40);
    text(f, "KPX-37", 4, 0xE4E5E8, 138, 312);
    text(f, "PAD BANK", 1, LEGEND, 138, 364);
    rrect(f, PRINT, PRINT, 52, 367, 46, 1, 0.5f);
    rrect(f, PRINT, PRINT, 178, 367, 46, 1, 0.5f);
    for (unsigned k = 0; k < KNOBS; ++k) {
        char name[] = "K1";
        // One character is replaced, so this naming works for up to nine knobs; the fader names
        // below work the same way.
        name[1] = char('1' + k);
        text(f, name, 1, LEGEND, float(knob_x(k)), 105);
    }
    for (unsigned p = 8; p < PADS; ++p) transport_icon(f, p, float(pad_x(p) + 38), 428);
    for (unsigned i = 0; i < FADERS; ++i) {
        float fi = float(i);
        char name[] = "FADER1";
        name[5] = char('1' + i);
        text(f, name, 1, LEGEND, 1562 + 92 * fi, 36);
        rrect(f, 0x050506, 0x0A0A0B, 1558 + 92 * fi, 78, 8, 252, 4);
        // The eleven ticks are centred on y = 84 to 324 in steps of 24, the same 240 pixels that
        // the fader cap's centre travels in draw_part. Every fifth tick is longer.
        for (int m = 0; m <= 10; ++m)
            rrect(f, PRINT, PRINT, 1528 + 92 * fi, 83.5f + 24 * float(m), m % 5 == 0 ? 10 : 6, 1, 0.5f);
    }
    rrect(f, 0x060607, 0x0B0B0C, 38, 572, 1844, 294, 8);
    // Black key legends sit 11 higher than white ones, so neighbouring texts do not share a row.
    for (auto& k : KEY_LIST)
        if (!LEGENDS[k.id].empty()) text(f, LEGENDS[k.id], 1, PRINT, float(k.x + k.w / 2), k.black ? 546 : 557);
    for (auto& b : BUTTON_LIST)
        rrect(f, 0x09090A, 0x09090A, float(b.x + 1), float(b.y + 3), float(b.w), float(b.h), 7);
    return v;
}

namespace {

// Each constant is the first part index of its group, and part_of and draw_part both test them in
// ascending order. The assertion below stops the build if the groups no longer add up to PARTS.
constexpr std::size_t PAD0 = KNOBS, FADER0 = PAD0 + PADS, WHEEL0 = FADER0 + FADERS, BUTTON0 = WHEEL0 + 2,
                      KEY0 = BUTTON0 + BUTTONS;
static_assert(KEY0 + KEYS == PARTS);
constexpr int LCD_X = 262, LCD_Y = 44;

// The keys in drawing order: the white ones, then the black ones.
constexpr std::array<uint8_t, KEYS> make_key_order() {
    // Black keys overlap the upper part of the white ones, so a white key painted later would
    // cover them. The order starts 0, 2, 4, 5 and reaches 1, 3, 6 after the last white key.
    std::array<uint8_t, KEYS> o{};
    std::size_t n = 0;
    for (bool black : {false, true})
        for (unsigned i = 0; i < KEYS; ++i)
            if (is_black(i) == black) o[n++] = uint8_t(i);
    return o;
}
constexpr auto KEY_ORDER = make_key_order();

// A value of 640 puts the mark at the wheel's top and 445 at its bottom, so larger values lie
// higher.
float pitch_turn(uint16_t v) { return (640.0f - float(v)) / 195.0f; }
// This runs the other way: 474 gives 0 at the top and 629 gives 1 at the bottom.
float mod_turn(uint16_t v) { return (float(v) - 474.0f) / 155.0f; }

using panel::bits;

}  // namespace

// Boxes must enclose everything draw_part paints for the same index, in every state. The values
// list what the look depends on, with 0 filling an unused second place.
Part part_of(std::size_t i, const State& s) {
    if (i < PAD0) {
        int cx = knob_x(unsigned(i));
        return {{cx - KNOB_R - 7, KNOB_Y - KNOB_R - 7, cx + KNOB_R + 8, KNOB_Y + KNOB_R + 10},
                {uint32_t(s.knob_pos[i] % 20), bits(ring_of(s.turn[i]))}};
    }
    if (i < FADER0) {
        unsigned p = unsigned(i - PAD0);
        // The halo reaches 10 out and 14 below; a pressed pad lies 2 lower.
        return {{pad_x(p) - 12, pad_y(p) - 10, pad_x(p) + PAD_SIZE + 12, pad_y(p) + PAD_SIZE + 16},
                {s.pad_rgb[p], s.pad_level[p]}};
    }
    if (i < WHEEL0) {
        // The left edge repeats the formula in draw_part, and the two have to change together. The
        // cap's centre lies between 84 and 324, the cap starts 17 above it and the shadow ends 21
        // below. With the whole travel in the box, both the old and the new cap position fall
        // inside it.
        int x0 = 1541 + 92 * int(i - FADER0);
        // The cap with its shadow, anywhere along the track.
        return {{x0 - 2, 84 - 17 - 3, x0 + 44, 324 + 21 + 3}, {s.fader[i - FADER0], 0}};
    }
    if (i < BUTTON0) {
        int x = i == WHEEL0 ? PITCH_X : MOD_X;
        // The wheel and its position mark, 7 to the left and past either end.
        return {{x - 9, WHEEL_Y - 4, x + WHEEL_W + 2, WHEEL_Y + WHEEL_H + 5},
                {i == WHEEL0 ? s.pitch : s.mod_wheel, 0}};
    }
    if (i < KEY0) {
        // The led array starts at the first button, while pressed covers keys and buttons
        // together, hence the two ways of indexing.
        const ButtonEntry& b = BUTTON_LIST[i - BUTTON0];
        // The light's glow reaches 2 around the button, which drops by 2 when pressed.
        return {{b.x - 4, b.y - 4, b.x + b.w + 4, b.y + b.h + 7},
                {bits(s.led[b.id - FIRST_BUTTON]), s.pressed[b.id]}};
    }
    const KeyEntry& k = KEY_LIST[KEY_ORDER[i - KEY0]];
    // A black key's shadow lies 3 right and 8 below it.
    return {{k.x - 2, k.y - 2, k.x + k.w + (k.black ? 5 : 2), k.y + k.h + (k.black ? 10 : 2)}, {s.pressed[k.id], 0}};
}

void draw_part(Frame frame, std::size_t i, const State& s) {
    if (i < PAD0) {
        kpx_knob(frame, float(knob_x(unsigned(i))), KNOB_Y, KNOB_R, click_angle(s.knob_pos[i]),
                 ring_of(s.turn[i]));
    } else if (i < FADER0) {
        unsigned p = unsigned(i - PAD0);
        const float x = float(pad_x(p)), y = float(pad_y(p)), w = PAD_SIZE, h = PAD_SIZE;
        uint32_t c = s.pad_rgb[p];
        float v = float(s.pad_level[p]) / 1023.0f;
        // Any level above 0 drops the pad by the full 2 pixels; the strength shows in the colour
        // mix instead.
        float q = v > 0 ? 2.0f : 0.0f;
        // Colour 0 means an unlit pad, which gets a plain shadow instead of a halo. It still drops
        // when pressed, since q depends on the level alone.
        if (c == 0) {
            rrect(frame, 0x0C0C0E, 0x0C0C0E, x + 1, y + 3, w, h, 7);
            rrect(frame, 0x2C2D32, 0x1B1C20, x, y + q, w, h, 7);
            return;
        }
        uint32_t g = lift(c);
        // The halo goes first and leaves out the pad's own area, which the pad face then fills.
        halo(frame, x, y, w, h, g);
        rrect(frame, mix(0x2C2D32, g, std::min(0.15f * v + 0.05f, 1.0f)), mix(0x1D1E22, g, std::min(0.25f * v + 0.22f, 1.0f)),
              x, y + q, w, h, 7);
        rrect(frame, mix(g, 0xFFFFFF, 0.15f), g, x + 3, y + h - 7 + q, w - 6, 5, 2.5f);
    } else if (i < WHEEL0) {
        float x0 = 1541 + 92 * float(i - FADER0);
        // The scale is turned over because y grows downward: 1023 puts the cap's centre at 84, the
        // top, and 0 puts it at 324.
        float cy = (1 - float(s.fader[i - FADER0]) / 1023.0f) * 240 + 84;
        rrect(frame, 0x060607, 0x060607, x0, cy - 13, 42, 34, 5);
        rrect(frame, 0x3A3C42, 0x16171A, x0, cy - 17, 42, 34, 5);
        rrect(frame, 0x4A4D54, 0x33353A, x0 + 2, cy - 15, 38, 8, 3);
        rrect(frame, 0xE6E6E2, 0xE6E6E2, x0 + 4, cy - 1, 34, 2, 1);
    } else if (i < BUTTON0) {
        if (i == WHEEL0)
            wheel(frame, PITCH_X, pitch_turn(s.pitch));
        else
            wheel(frame, MOD_X, mod_turn(s.mod_wheel));
    } else if (i < KEY0) {
        const ButtonEntry& b = BUTTON_LIST[i - BUTTON0];
        // An led up to 0.15 counts as dark and 0.5 or more as full; 0.325 gives half.
        float c = clampf((s.led[b.id - FIRST_BUTTON] - 0.15f) / 0.35f, 0.0f, 1.0f);
        uint32_t lit = b.label == "BT" ? 0x5B8CFFu : 0xE9EEFCu;
        bool down = s.pressed[b.id];
        float q = down ? 2.0f : 0.0f;
        float x = float(b.x), y = float(b.y), w = float(b.w), h = float(b.h);
        // The glow is a rectangle 2 larger on each side, painted before the button so that just
        // its rim stays visible.
        if (c > 0)
            rrect(frame, mix(BODY, lit, std::min(0.45f * c, 1.0f)), mix(0x18191C, lit, std::min(0.35f * c, 1.0f)), x - 2,
                  y - 2 + q, w + 4, h + 4, 9);
        uint32_t top = down ? 0x232428u : 0x2B2C31u, bottom = down ? 0x1C1D20u : 0x1F2024u;
        rrect(frame, mix(top, lit, clampf(0.12f * c, 0, 1)), mix(bottom, lit, clampf(0.08f * c, 0, 1)), x, y + q, w, h, 7);
        uint32_t ink = mix(0x9FA2A8, lit, c);
        float cx = x + w / 2, cy = y + h / 2 + q;
        auto blank = b.label.find(' ');
        // Reckons 6 pixels per character and a margin of 8. "NOTE REPEAT" needs 66 where 48 are
        // free and is split at its first blank, while "SEQ PLAY" needs exactly 48 and stays on one
        // line.
        if (blank != std::string_view::npos && w - 8 < 6.0f * float(b.label.size())) {
            text(frame, b.label.substr(0, blank), 1, ink, cx, cy - 9);
            text(frame, b.label.substr(blank + 1), 1, ink, cx, cy + 2);
        } else {
            text(frame, b.label, 1, ink, cx, cy - 3);
        }
    } else {
        const KeyEntry& k = KEY_LIST[KEY_ORDER[i - KEY0]];
        bool down = s.pressed[k.id];
        float x = float(k.x), y = float(k.y), w = float(k.w), h = float(k.h);
        // Pressing lengthens the black key's inner face from h - 16 to h - 2 and drops the
        // highlight, so the front edge seems to sink. The outer shape and shadow do not move.
        if (k.black) {
            rrect(frame, 0x030303, 0x050506, x + 3, y, w, h + 8, 4);
            rrect(frame, down ? 0x101113u : 0x16171Au, down ? 0x1D1E21u : 0x2E3035u, x, y, w, h, 4);
            if (down) {
                rrect(frame, 0x0E0F11, 0x15161A, x + 4, y, w - 8, h - 2, 3);
            } else {
                rrect(frame, 0x0E0F11, 0x1B1C20, x + 4, y, w - 8, h - 16, 3);
                rrect(frame, 0x34363C, 0x26282C, x + 8, y + 6, 3, h - 30, 1.5f);
            }
        } else {
            rrect(frame, down ? 0xBCBDC0u : 0xD9DADDu, down ? 0xCFD0D3u : 0xEEEFF1u, x, y, w, h, 5);
            // The lip at the front shrinks from 14 to 6 when the key is down, and a darker band
            // appears along its top.
            float a = down ? 6.0f : 14.0f;
            rrect(frame, 0xC3C4C8, 0xA9AAAE, x, y + h - a, w, a, 5);
            if (down) rrect(frame, 0x8E8F93, 0xBCBDC0, x, y, w, 10, 2);
        }
    }
}

void draw(Frame frame, std::span<const uint32_t> background, const State& s) {
    panel::CANVAS_W = WIDTH;
    // The covered areas may still hold old pixels after this call, so the loop below has to paint
    // all the parts.
    panel::background_and_lcd(frame, background, s.lcd, LCD_X, LCD_Y, COVERED);
    for (std::size_t i = 0; i < PARTS; ++i) draw_part(frame, i, s);
}

void Painter::draw(Frame frame, std::span<const uint32_t> background, const State& s) {
    panel::CANVAS_W = WIDTH;
    std::array<Part, PARTS> parts;
    for (std::size_t i = 0; i < PARTS; ++i) parts[i] = part_of(i, s);
    // There is no theme here, so the look is a constant 0 where the ZT-9 panel passes a number
    // made from its colours.
    repaint_.run(
        frame, background, 0, s.lcd, LCD_X, LCD_Y, parts, [&] { panel_kpx::draw(frame, background, s); },
        [&](std::size_t i) { draw_part(frame, i, s); });
}

}  // namespace zt9::panel_kpx
