/*
 * Draws the ZT-9 panel and finds which control lies under a point, both from the same fixed tables
 * of positions. The still picture comes from base; draw lays it and the LCD into a frame and then
 * paints the parts, which are numbered encoders, master, buttons, keys. Painter::draw also
 * computes the box and state values of each part, so that its repaint helper can redraw single
 * parts. CANVAS_W is shared with the other panel, so the entry points set it before they draw.
 */
#include "zt9/panel/panel.hpp"

#include <algorithm>
#include <cstring>
#include <numbers>

namespace zt9::panel {

namespace {

constexpr ButtonEntry BUTTON_LIST[BUTTONS] = {
    {"OCT-", 62, 398, 112, 44, 0},  {"OCT+", 186, 398, 112, 44, 1}, {"FX", 906, 232, 50, 64, 2},
    {"SCL", 964, 232, 50, 64, 3},   {"ENV", 1022, 232, 50, 64, 4},  {"LFO", 1080, 232, 50, 64, 5},
    {"EDIT", 1138, 232, 50, 64, 6}, {"GLO", 1196, 232, 50, 64, 7},  {"HOME", 906, 308, 50, 64, 8},
    {"SAVE", 964, 308, 50, 64, 9},  {"ARP", 1022, 308, 50, 64, 10}, {"SEQ", 1080, 308, 50, 64, 11},
    {"PLAY", 1138, 308, 50, 64, 12}, {"REC", 1196, 308, 50, 64, 13},
};

constexpr std::array<KeyEntry, KEYS> make_keys() {
    std::array<KeyEntry, KEYS> k{};
    // The ids 14 to 40 follow on from the buttons and run in pitch order across both colours,
    // while the list itself holds the white keys first. A position in KEY_LIST is therefore not an
    // id.
    constexpr uint8_t white[16] = {14, 16, 18, 20, 21, 23, 25, 26, 28, 30, 32, 33, 35, 37, 38, 40};
    constexpr uint8_t black[11] = {15, 17, 19, 22, 24, 27, 29, 31, 34, 36, 39};
    constexpr int black_x[11] = {98, 171, 244, 390, 463, 609, 682, 755, 901, 974, 1120};
    for (int i = 0; i < 16; ++i) k[std::size_t(i)] = {white[i], 61 + 73 * i, 680, 62, 106, false};
    for (int i = 0; i < 11; ++i) k[std::size_t(16 + i)] = {black[i], black_x[i], 574, 62, 94, true};
    return k;
}
constexpr std::array<KeyEntry, KEYS> KEY_LIST = make_keys();

// The fourth number matches the encoder's place in the profile order used for the labels: PRESETS
// is row 1 here but number 6 there. A Hit carries the row, so the two must not be mixed.
constexpr EncoderEntry ENCODER_LIST[ENCODERS] = {
    {"SELECT", 250, 135, 0, 44}, {"PRESETS", 110, 295, 6, 44}, {"ALGORITHM", 250, 295, 1, 44},
    {"KNOB1", 935, 120, 2, 36},  {"KNOB2", 1027, 120, 3, 36},  {"KNOB3", 1119, 120, 4, 36},
    {"KNOB4", 1211, 120, 5, 36},
};
constexpr int MASTER_X = 110, MASTER_Y = 135, MASTER_R = 44;

bool in_circle(float x, float y, int cx, int cy, int r) {
    float dx = x - float(cx), dy = y - float(cy);
    return dx * dx + dy * dy <= float(r * r);
}

bool in_rect(float x, float y, int rx, int ry, int w, int h) {
    return x >= float(rx) && x < float(rx + w) && y >= float(ry) && y < float(ry + h);
}

// Brightness of a ZT-9 light: 0.08 or more is full.
float light_of(float led) { return std::sqrt(clampf(led / 0.08f, 0.0f, 1.0f)); }

}  // namespace

std::span<const ButtonEntry> buttons() { return BUTTON_LIST; }
std::span<const KeyEntry> keys() { return KEY_LIST; }
std::span<const EncoderEntry> encoders() { return ENCODER_LIST; }

// Round controls accept points up to 6 pixels outside their drawn radius. The small knobs stand 92
// apart and reach 42 each, so their areas do not meet.
std::optional<Hit> hit(float x, float y) {
    for (uint8_t i = 0; i < ENCODERS; ++i) {
        auto& e = ENCODER_LIST[i];
        if (in_circle(x, y, e.cx, e.cy, e.radius + 6)) return Hit{Hit::Enc, i};
    }
    if (in_circle(x, y, MASTER_X, MASTER_Y, MASTER_R + 6)) return Hit{Hit::Master, 0};
    for (auto& b : BUTTON_LIST)
        if (in_rect(x, y, b.x, b.y, b.w, b.h)) return Hit{Hit::Button, b.id};
    // The black keys are tested first; the list holds them after the white ones.
    for (bool black : {true, false})
        for (auto& k : KEY_LIST)
            if (k.black == black && in_rect(x, y, k.x, k.y, k.w, k.h)) return Hit{Hit::Key, k.id};
    return std::nullopt;
}

std::vector<uint32_t> base(const Theme& t) {
    // Row offsets in a frame follow from this width, and the other panel leaves its own value
    // here.
    CANVAS_W = WIDTH;
    std::vector<uint32_t> v(std::size_t(WIDTH) * HEIGHT, 0x18191Bu);
    Frame f(v);
    rrect(f, t.body_top, t.body_bottom, 14, 14, 1252, 792, 30);
    rrect(f, 0x0E0E10, 0x0B0B0C, 352, 24, 516, 516, 22);
    rrect(f, t.plate, t.plate, 50, 388, 260, 64, 14);
    rrect(f, t.plate, t.plate, 896, 222, 360, 160, 16);
    rrect(f, 0x2F2F33, 0x27272A, 34, 562, 1212, 236, 26);
    text(f, "MASTER", 2, t.legend, 110, 67);
    for (auto& e : ENCODER_LIST) text(f, e.name, 2, t.legend, float(e.cx), e.radius == 44 ? float(e.cy - 68) : 60.0f);
    // The plate-coloured rectangle on top is 2 smaller on each side, which leaves a green outline
    // around PLAY and REC.
    rrect(f, 0x3C6B43, 0x3C6B43, 1134, 302, 112, 72, 10);
    rrect(f, t.plate, t.plate, 1136, 304, 108, 68, 9);
    text(f, "ZT-9  KESTRIN", 1, t.brand, 640, 550);
    // Button and key shadows belong to the still picture because they stay put while the part
    // above moves down.
    for (auto& b : BUTTON_LIST)
        rrect(f, 0x1C1D20, 0x1C1D20, float(b.x + 1), float(b.y + 3), float(b.w), float(b.h), 9);
    for (auto& k : KEY_LIST)
        rrect(f, 0x1A1A1C, 0x1A1A1C, float(k.x + 1), float(k.y + 4), float(k.w), float(k.h), float(k.w / 2));
    return v;
}

namespace {

constexpr std::size_t KNOB_PARTS = ENCODERS + 1;

// A sweep of 270 degrees: 0 gives -135 and 1023 gives +135 before the scaling by DEG.
float master_angle(uint16_t master) { return (float(master) * 270.0f / 1023.0f - 135.0f) * DEG; }

}  // namespace

// Gives the box a part may paint in and the values its look depends on. Encoder clicks are taken
// modulo 20, so 3 and 23 count as the same picture; that is right as long as click_angle repeats
// every 20 clicks. The index must be below PARTS, as the last branch takes whatever remains.
Part part_of(std::size_t i, const State& s) {
    if (i < KNOB_PARTS) {
        bool m = i == ENCODERS;
        int cx = m ? MASTER_X : ENCODER_LIST[i].cx, cy = m ? MASTER_Y : ENCODER_LIST[i].cy;
        int r = m ? MASTER_R : ENCODER_LIST[i].radius;
        // The shadow lies 2 right and 4 down, the ring light 4 out.
        return {{cx - r - 7, cy - r - 7, cx + r + 8, cy + r + 10},
                {m ? uint32_t(s.master) : uint32_t(s.enc[i] % 20), bits(ring_of(s.turn[i]))}};
    }
    if (i < KNOB_PARTS + BUTTONS) {
        const ButtonEntry& b = BUTTON_LIST[i - KNOB_PARTS];
        return {{b.x - 2, b.y - 2, b.x + b.w + 2, b.y + b.h + 5}, {bits(s.led[b.id]), s.pressed[b.id]}};
    }
    const KeyEntry& k = KEY_LIST[i - KNOB_PARTS - BUTTONS];
    return {{k.x - 2, k.y - 2, k.x + k.w + 2, k.y + k.h + 6}, {bits(s.led[k.id]), s.pressed[k.id]}};
}

// Paints one part over the background. Shifts, shadows and lights here have to stay inside the box
// from part_of, and new state read here needs a place in that part's values.
void draw_part(Frame frame, std::size_t i, const State& s, const Theme& t) {
    if (i < ENCODERS) {
        auto& e = ENCODER_LIST[i];
        knob(frame, float(e.cx), float(e.cy), float(e.radius), click_angle(s.enc[i]), ring_of(s.turn[i]));
    } else if (i == ENCODERS) {
        knob(frame, MASTER_X, MASTER_Y, MASTER_R, master_angle(s.master), ring_of(s.turn[7]));
    } else if (i < KNOB_PARTS + BUTTONS) {
        const ButtonEntry& b = BUTTON_LIST[i - KNOB_PARTS];
        float l = light_of(s.led[b.id]);
        uint32_t lit = b.id == 12 ? 0x62D36Eu : 0xF2A33Au;
        int p = s.pressed[b.id] ? 2 : 0;
        rrect(frame, mix(t.button_top, lit, clampf(0.85f * l, 0, 1)), mix(t.button_bottom, lit, clampf(0.7f * l, 0, 1)),
              float(b.x), float(b.y + p), float(b.w), float(b.h), 9);
        // The label turns dark once the light passes 0.5, which is an led value of 0.02, to stay
        // readable on the lit face.
        text(frame, b.label, 2, l > 0.5f ? 0x2A1A03u : t.button_text, float(b.x + b.w / 2), float(b.y + b.h / 2 - 7 + p));
    } else {
        const KeyEntry& k = KEY_LIST[i - KNOB_PARTS - BUTTONS];
        float l = light_of(s.led[k.id]);
        bool down = s.pressed[k.id];
        int p = down ? 3 : 0;
        // A pressed key has a fixed tint whatever its led says; a released one follows the light
        // up to 0.6.
        float m = down ? 0.55f : 0.6f * l;
        rrect(frame, mix(t.key_top, 0xF2A33A, clampf(m, 0, 1)), mix(t.key_bottom, 0xF2A33A, clampf(0.8f * m, 0, 1)),
              float(k.x), float(k.y + p), float(k.w), float(k.h), float(k.w / 2));
        uint32_t strip = mix(t.key_strip, 0xFFE2B0, down ? 1.0f : l);
        rrect(frame, strip, strip, float(k.x + k.w / 2) - 2.5f, float(k.y + 18 + p), 5, float(k.h - 36), 2.5f);
    }
}

namespace {

constexpr int LCD_X = 370, LCD_Y = 42;

// A theme as a number: the background and every colour of a frame follow from it.
uint64_t look_of(const Theme& t) {
    uint64_t v = 1469598103934665603ull;
    // A theme colour left out of this list could change without changing the number.
    for (uint32_t c : {t.body_top, t.body_bottom, t.plate, t.legend, t.brand, t.button_top, t.button_bottom,
                       t.button_text, t.key_top, t.key_bottom, t.key_strip})
        v = (v ^ c) * 1099511628211ull;
    return v;
}

}  // namespace

void draw(Frame frame, std::span<const uint32_t> background, const State& s, const Theme& t) {
    CANVAS_W = WIDTH;
    background_and_lcd(frame, background, s.lcd, LCD_X, LCD_Y);
    for (std::size_t i = 0; i < PARTS; ++i) draw_part(frame, i, s, t);
}

void Painter::draw(Frame frame, std::span<const uint32_t> background, const State& s, const Theme& t) {
    CANVAS_W = WIDTH;
    std::array<Part, PARTS> parts;
    for (std::size_t i = 0; i < PARTS; ++i) parts[i] = part_of(i, s);
    // The helper gets two ways to paint: the whole frame, or one part by index. Both end in
    // draw_part, so a full and a partial repaint use the same code for a part.
    repaint_.run(
        frame, background, look_of(t), s.lcd, LCD_X, LCD_Y, parts, [&] { panel::draw(frame, background, s, t); },
        [&](std::size_t i) { draw_part(frame, i, s, t); });
}

}  // namespace zt9::panel
