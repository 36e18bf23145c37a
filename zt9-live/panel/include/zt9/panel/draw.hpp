// The drawing primitives of the panels: a filled rounded rectangle with a vertical gradient, discs,
// the ZT-9 knob, the 5 x 7 panel font and an anti-aliased triangle, on a frame of 0x00RRGGBB words.
// Every primitive clips to the frame; none allocates.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zt9::panel {

using Frame = std::span<uint32_t>;

// The row length every primitive draws with, per thread; the panels' base and draw set it.
extern thread_local unsigned CANVAS_W;

// A rectangle of pixels [x0, x1) x [y0, y1).
struct Box {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool within(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
    bool operator==(const Box&) const = default;
};
inline constexpr Box EVERYWHERE{INT_MIN, INT_MIN, INT_MAX, INT_MAX};

// The pixels drawing may change, per thread, besides the frame's own bounds: everywhere, except
// while a painter redraws one part of a frame (`Clip`).
extern thread_local Box CLIP;

// Narrows CLIP to a box for as long as it lives.
class Clip {
public:
    explicit Clip(Box b) : saved_(CLIP) { CLIP = b; }
    ~Clip() { CLIP = saved_; }
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

private:
    Box saved_;
};

// Stops the program with a message: a caller broke an invariant of the drawing.
[[noreturn]] void broken(const char* what);

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A non-negative channel value rounded to the nearest, halves up (away from zero).
inline uint32_t round_channel(float v) {
    int i = int(v);
    return uint32_t(i + (v - float(i) >= 0.5f));
}

// a + (b - a) * t per channel, rounded half away from zero.
inline uint32_t mix(uint32_t a, uint32_t b, float t) {
#if defined(__SSE2__)
    // The same single-precision steps as below, the three channels side by side.
    const __m128i zero = _mm_setzero_si128();
    auto lanes = [&](uint32_t c) {
        __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c)), zero);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    };
    __m128 x = lanes(a), y = lanes(b);
    __m128 v = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), _mm_set1_ps(t)));
    __m128i i = _mm_cvttps_epi32(v);
    __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(i));
    i = _mm_sub_epi32(i, _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f))));
    __m128i w = _mm_packs_epi32(i, zero);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, zero)));
#else
    auto ch = [&](int s) {
        float x = float((a >> s) & 255), y = float((b >> s) & 255);
        return round_channel(x + (y - x) * t) << s;
    };
    return ch(16) | ch(8) | ch(0);
#endif
}

// Colour c over pixel p with coverage k.
inline void blend(uint32_t& p, uint32_t c, float k) {
    if (k >= 1.0f)
        p = c;
    else if (k > 0.0f)
        p = mix(p, c, k);
}

// Fills [x, x + w) x [y, y + h) with corners of radius r, from `top` at the top edge to `bottom` at
// the bottom edge, anti-aliased at the edges.
void rrect(Frame f, uint32_t top, uint32_t bottom, float x, float y, float w, float h, float r);

// A disc of radius R around (cx, cy); colour(dx, dy) gives the colour of the pixel whose centre lies
// (dx, dy) from the centre.
template <class Colour>
void disc(Frame f, float cx, float cy, float R, Colour&& colour) {
    const int W = int(CANVAS_W);
    const int H = int(f.size() / CANVAS_W);
    int r0 = int(cy - R - 1), r1 = int(cy + R + 1);
    int c0 = int(cx - R - 1), c1 = int(cx + R + 1);
    r0 = std::max({r0, 0, CLIP.y0});
    r1 = std::min({r1, H - 1, CLIP.y1 - 1});
    c0 = std::max({c0, 0, CLIP.x0});
    c1 = std::min({c1, W - 1, CLIP.x1 - 1});
    for (int row = r0; row <= r1; ++row) {
        float dy = float(row) + 0.5f - cy;
        uint32_t* line = f.data() + std::size_t(row) * CANVAS_W;
        for (int col = c0; col <= c1; ++col) {
            float dx = float(col) + 0.5f - cx;
            float k = clampf(R - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            if (k > 0.0f) blend(line[col], colour(dx, dy), k);
        }
    }
}

// A disc of one colour.
void disc(Frame f, float cx, float cy, float R, uint32_t colour);

// A row of pixels set to one colour.
inline void fill_span(uint32_t* p, std::size_t n, uint32_t v) {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi32(int(v));
    for (; n >= 8; n -= 8, p += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), q);
    }
    if (n >= 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), q);
        p += 4;
        n -= 4;
    }
#endif
    for (; n > 0; --n) *p++ = v;
}

// What a shape does to the pixels it touches. Shapes that are drawn in every frame at the same
// place (the knobs' bodies, pad halos) are worked out once per thread and then only applied, which
// gives the same pixels as drawing them afresh: runs of fully covered pixels are copied (or
// filled), the partly covered ones blended.
struct Dab {
    uint32_t at;
    uint32_t colour;
    float k;
};

struct Dabs {
    struct Run {
        uint32_t at, n, first;  // n covered pixels from `at`, their colours from solid[first]
    };
    std::vector<Run> runs;
    std::vector<uint32_t> solid;
    std::vector<Dab> part;
    Box box{0, 0, 0, 0};  // holds every pixel of the shape

    // Pixels are added in scan order.
    void add(uint32_t at, uint32_t colour, float k) {
        if (k < 1.0f) {
            part.push_back({at, colour, k});
            return;
        }
        if (!runs.empty() && runs.back().at + runs.back().n == at)
            ++runs.back().n;
        else
            runs.push_back({at, 1, uint32_t(solid.size())});
        solid.push_back(colour);
    }
};

enum ShapeKind : uint32_t { FLAT, KNOB_BODY, KNOB_CAP, KPX_BODY, KPX_CAP, PAD_HALO };

struct ShapeKey {
    uint32_t kind;  // which shape and colour rule
    float a, b, c, d, e;
    unsigned w, h;  // the frame's size
    bool operator==(const ShapeKey&) const = default;
};
// The shape's dabs, or a new empty list to fill (then `fresh` is set).
Dabs& shape_dabs(const ShapeKey& key, bool& fresh);

// The partly covered pixels parts[i0, i1) of a shape blended in one colour, four at a time, a
// channel per vector: the same single-precision steps as `mix`.
inline void blend_dabs(uint32_t* p, const Dab* d, std::size_t n, uint32_t colour) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i byte = _mm_set1_epi32(255);
    const __m128 cr = _mm_set1_ps(float(colour >> 16 & 255)), cg = _mm_set1_ps(float(colour >> 8 & 255)),
                 cb = _mm_set1_ps(float(colour & 255));
    auto channel = [&](__m128i px, int shift, __m128 c, __m128 k) {
        __m128 x = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, shift), byte));
        __m128 v = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(c, x), k));
        __m128i r = _mm_cvttps_epi32(v);
        r = _mm_sub_epi32(r, _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(r)), half)));
        return _mm_slli_epi32(r, shift);
    };
    for (; i + 4 <= n; i += 4) {
        const Dab* q = d + i;
        __m128i px = _mm_set_epi32(int(p[q[3].at]), int(p[q[2].at]), int(p[q[1].at]), int(p[q[0].at]));
        __m128 k = _mm_set_ps(q[3].k, q[2].k, q[1].k, q[0].k);
        __m128i out = _mm_or_si128(_mm_or_si128(channel(px, 16, cr, k), channel(px, 8, cg, k)), channel(px, 0, cb, k));
        alignas(16) uint32_t o[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o), out);
        for (int j = 0; j < 4; ++j) p[q[j].at] = o[j];
    }
#endif
    for (; i < n; ++i) blend(p[d[i].at], colour, d[i].k);
}

// The pixels of a shape whose places lie in [lo, hi) (a band of whole rows is such a range), in its
// own colours or, given `colour`, all in that one.
void stamp_range(Frame f, const Dabs& dabs, uint32_t lo, uint32_t hi, const uint32_t* colour);

// A shape that reaches outside CLIP: only its pixels inside it.
void stamp_clipped(Frame f, const Dabs& dabs, const uint32_t* colour);

// The shape in its own colours.
inline void stamp(Frame f, const Dabs& dabs) {
    if (!dabs.box.within(CLIP)) return stamp_clipped(f, dabs, nullptr);
    uint32_t* p = f.data();
    for (const Dabs::Run& r : dabs.runs) std::copy_n(dabs.solid.data() + r.first, r.n, p + r.at);
    for (const Dab& d : dabs.part) blend(p[d.at], d.colour, d.k);
}

// The shape in one colour.
inline void stamp(Frame f, const Dabs& dabs, uint32_t colour) {
    if (!dabs.box.within(CLIP)) return stamp_clipped(f, dabs, &colour);
    uint32_t* p = f.data();
    for (const Dabs::Run& r : dabs.runs) fill_span(p + r.at, r.n, colour);
    blend_dabs(p, dabs.part.data(), dabs.part.size(), colour);
}

// The dabs of a disc (as `disc` draws it) in this frame, computed on first use.
template <class Colour>
const Dabs& disc_dabs(Frame f, uint32_t kind, float cx, float cy, float R, float param, Colour&& colour) {
    bool fresh = false;
    Dabs& dabs = shape_dabs({kind, cx, cy, R, param, 0, CANVAS_W, unsigned(f.size() / CANVAS_W)}, fresh);
    if (!fresh) return dabs;
    const int W = int(CANVAS_W);
    const int H = int(f.size() / CANVAS_W);
    int r0 = std::max(int(cy - R - 1), 0), r1 = std::min(int(cy + R + 1), H - 1);
    int c0 = std::max(int(cx - R - 1), 0), c1 = std::min(int(cx + R + 1), W - 1);
    dabs.box = {c0, r0, c1 + 1, r1 + 1};
    for (int row = r0; row <= r1; ++row) {
        float dy = float(row) + 0.5f - cy;
        for (int col = c0; col <= c1; ++col) {
            float dx = float(col) + 0.5f - cx;
            float k = clampf(R - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            if (k > 0.0f) dabs.add(uint32_t(row) * CANVAS_W + uint32_t(col), colour(dx, dy), k);
        }
    }
    return dabs;
}

// `disc` of one colour through the shape cache.
void flat_disc(Frame f, float cx, float cy, float R, uint32_t colour);

// A ZT-9 knob of radius r whose mark points at `angle` (radians, 0 up, clockwise), with a ring light
// of strength `light` (0 off, 1 full).
void knob(Frame f, float cx, float cy, float r, float angle, float light);

inline constexpr float DEG = std::numbers::pi_v<float> / 180.0f;
// A knob's ring light from its recent-turn counter (full from 10 on).
inline float ring_of(uint32_t turn) { return std::min(float(turn) / 10.0f, 1.0f); }
// Where an endless knob points after `clicks` clicks: twenty are one turn; the count may be any value.
inline float click_angle(int32_t clicks) { return float(clicks % 20) * 18.0f * DEG; }

// `s` in the panel font, centred on x, top row at y, each font pixel a square of `scale` (at most 4).
void text(Frame f, std::string_view s, unsigned scale, uint32_t colour, float x, float y);
// The box that holds every pixel `text` may paint for these arguments.
Box text_box(std::string_view s, unsigned scale, float x, float y);

// A filled triangle (x0, y0, x1, y1, x2, y2), either winding, sampled 16 times a pixel.
void tri(Frame f, const std::array<float, 6>& p, uint32_t colour);

// The five column bytes of a character in the panel font (blank outside printable ASCII).
std::array<uint8_t, 5> glyph(char c);

// An RGB565 LCD pixel as 0x00RRGGBB, each channel widened by x * 255 / max (rounded down).
inline uint32_t lcd_rgb(uint16_t v) {
    uint32_t r = (v >> 11) * 255u / 31u, g = ((v >> 5) & 63u) * 255u / 63u, b = (v & 31u) * 255u / 31u;
    return r << 16 | g << 8 | b;
}

// Draws the 240 x 240 LCD picture doubled, its top-left 2 x 2 block at (x, y).
void lcd_blit(Frame f, std::span<const uint16_t> lcd, int x, int y);

// Starts a frame: the background copied in (the lengths must be equal), the doubled LCD at (x, y)
// over it. Pixels that the frame's drawing is bound to cover with opaque colours before anything
// reads them are not copied first: the LCD's own, and those of `covered` (boxes inside the
// frame that do not overlap each other or the LCD, in order of x0 where they share rows).
void background_and_lcd(Frame f, std::span<const uint32_t> background, std::span<const uint16_t> lcd, int x, int y,
                        std::span<const Box> covered = {});

}  // namespace zt9::panel
