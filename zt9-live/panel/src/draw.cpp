/*
 * Paints rounded rectangles, knobs, text, triangles and the doubled LCD picture into a frame of
 * colour words. The geometry of rectangles and of keyed shapes is kept in per-thread tables, so a
 * repeated shape is looked up and only its pixels are put down again. Rectangles, recorded shapes,
 * text, triangles and the LCD keep inside CLIP; background_and_lcd copies the background without
 * looking at it. CANVAS_W turns the flat frame into rows, so it has to equal the frame's width
 * before anything is drawn. Shapes blend with what is already there, which makes the order of the
 * calls part of the picture.
 */
#include "zt9/panel/draw.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zt9::panel {

// The length of a frame row in pixels. A frame carries only its total size, so a wrong value here
// shears the picture and gives a wrong row count. Being thread_local, it has to be set on the
// thread that draws.
thread_local unsigned CANVAS_W = 1280;
// The box drawing is limited to, with x1 and y1 just outside it. Each thread has its own, so a
// narrowed clip on one thread does not affect frames drawn on another.
thread_local Box CLIP = EVERYWHERE;

// Ends the process, so the code after a failed check is not reached and may rely on the condition
// it tested.
void broken(const char* what) {
    std::fprintf(stderr, "panel: %s\n", what);
    std::abort();
}

namespace {

// The printable ASCII characters " " (32) through "~" (126), five column bytes each, bit 0 the top row.
constexpr uint8_t FONT[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00},    //   !
    {0x00, 0x07, 0x00, 0x07, 0x00}, {0x14, 0x7F, 0x14, 0x7F, 0x14},    // " #
    {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},    // $ %
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00},    // & '
    {0x00, 0x1C, 0x22, 0x41, 0x00}, {0x00, 0x41, 0x22, 0x1C, 0x00},    // ( )
    {0x14, 0x08, 0x3E, 0x08, 0x14}, {0x08, 0x08, 0x3E, 0x08, 0x08},    // * +
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08},    // , -
    {0x00, 0x60, 0x60, 0x00, 0x00}, {0x20, 0x10, 0x08, 0x04, 0x02},    // . /
    {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},    // 0 1
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31},    // 2 3
    {0x18, 0x14, 0x12, 0x7F, 0x10}, {0x27, 0x45, 0x45, 0x45, 0x39},    // 4 5
    {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},    // 6 7
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E},    // 8 9
    {0x00, 0x36, 0x36, 0x00, 0x00}, {0x00, 0x56, 0x36, 0x00, 0x00},    // : ;
    {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},    // < =
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06},    // > ?
    {0x32, 0x49, 0x79, 0x41, 0x3E}, {0x7E, 0x11, 0x11, 0x11, 0x7E},    // @ A
    {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},    // B C
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41},    // D E
    {0x7F, 0x09, 0x09, 0x09, 0x01}, {0x3E, 0x41, 0x49, 0x49, 0x7A},    // F G
    {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},    // H I
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41},    // J K
    {0x7F, 0x40, 0x40, 0x40, 0x40}, {0x7F, 0x02, 0x0C, 0x02, 0x7F},    // L M
    {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},    // N O
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E},    // P Q
    {0x7F, 0x09, 0x19, 0x29, 0x46}, {0x46, 0x49, 0x49, 0x49, 0x31},    // R S
    {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},    // T U
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F},    // V W
    {0x63, 0x14, 0x08, 0x14, 0x63}, {0x07, 0x08, 0x70, 0x08, 0x07},    // X Y
    {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},    // Z [
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00},    // \ ]
    {0x04, 0x02, 0x01, 0x02, 0x04}, {0x40, 0x40, 0x40, 0x40, 0x40},    // ^ _
    {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},    // ` a
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20},    // b c
    {0x38, 0x44, 0x44, 0x48, 0x7F}, {0x38, 0x54, 0x54, 0x54, 0x18},    // d e
    {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x54, 0x54, 0x54, 0x3C},    // f g
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00},    // h i
    {0x20, 0x40, 0x44, 0x3D, 0x00}, {0x7F, 0x10, 0x28, 0x44, 0x00},    // j k
    {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},    // l m
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38},    // n o
    {0x7C, 0x14, 0x14, 0x14, 0x08}, {0x08, 0x14, 0x14, 0x18, 0x7C},    // p q
    {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},    // r s
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C},    // t u
    {0x1C, 0x20, 0x40, 0x20, 0x1C}, {0x3C, 0x40, 0x30, 0x40, 0x3C},    // v w
    {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},    // x y
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00},    // z {
    {0x00, 0x00, 0x7F, 0x00, 0x00}, {0x00, 0x41, 0x36, 0x08, 0x00},    // | }
    {0x08, 0x04, 0x08, 0x10, 0x08},                                    // ~
};

// The division drops an incomplete last row, so loops bounded by this count stay inside the frame.
int rows_of(Frame f) { return int(f.size() / CANVAS_W); }


// The sine gives 18 ridges around the rim, and since 18 is whole they join without a seam where
// atan2 jumps from pi to -pi. The ridges add 0 to 0.25 and the dy term brightens the upper side:
// at the bottom edge (dy = r) s is 0 to 0.25, near the top edge up to 0.65.
uint32_t knob_body(float r, float dx, float dy) {
    float s = clampf((std::sin(18 * std::atan2(dy, dx)) * 0.5f + 0.5f) * 0.25f - 0.2f * dy / r + 0.2f, 0.0f, 1.0f);
    return round_channel(46 + 34 * s) << 16 | round_channel(48 + 35 * s) << 8 | round_channel(52 + 38 * s);
}

// Lit from the upper left, where dx + dy is negative. `r` is the radius of the whole knob, not of
// the cap: with the cap ending at 0.72 r, the quotient reaches about 0.85 there, so w runs from
// about 0.08 to 0.92 and is 0.5 in the centre.
uint32_t knob_cap(float r, float dx, float dy) {
    float w = clampf(-(dx + dy) / (1.2f * r), -1.0f, 1.0f) * 0.5f + 0.5f;
    return round_channel(58 + 51 * w) << 16 | round_channel(61 + 52 * w) << 8 | round_channel(67 + 53 * w);
}

struct Shape {
    ShapeKey key;
    Dabs dabs;
};
// Searched from front to back by shape_dabs. Adding a shape may move the others in memory, so a
// reference to one shape's dabs must not be kept while another is looked up.
thread_local std::vector<Shape> SHAPES;

}  // namespace

// Going through unsigned char keeps bytes of 128 and above from becoming negative; they land past
// index 94 and give an empty glyph, as control characters do. 'A' is 65 and so takes entry 33.
std::array<uint8_t, 5> glyph(char c) {
    int i = static_cast<unsigned char>(c) - 32;
    if (i < 0 || i > 94) return {};
    return {FONT[i][0], FONT[i][1], FONT[i][2], FONT[i][3], FONT[i][4]};
}

namespace {

// What a rounded rectangle does to each row it touches, whatever its colours: the row's place in
// the gradient, the partly covered edge pixels and the fully covered span between them.
struct RectPlan {
    // Rows are stored in ascending order, which rrect needs for its binary search. Edge pixels are
    // named by first index and count, not by pointer, because the shared `edges` vector moves as
    // it grows.
    struct Row {
        uint32_t row;
        float t;
        int a, b;  // the span, clipped (empty when a > b)
        uint32_t first_edge, edges;
    };
    struct Edge {
        int col;
        float k;
    };
    std::vector<Row> rows;
    std::vector<Edge> edges;
    // The rows' colours for the last pair of gradient colours: lights change them far less
    // often than frames are drawn.
    std::vector<uint32_t> colours;
    // The gradient that `colours` was mixed for. The zeros of a new plan are not mistaken for a
    // real match, because rrect also compares the number of colours with the number of rows.
    uint32_t top = 0, bottom = 0;
};

// Everything a plan depends on. The canvas size belongs here because spans and edges are cut to
// the frame; colours and CLIP do not, since rrect applies them at each draw.
struct RectKey {
    float x, y, w, h, r;
    unsigned canvas_w, rows;
    bool operator==(const RectKey&) const = default;
};

// Hashes the bit patterns of the floats, so positions that differ by a fraction of a pixel get
// plans of their own.
struct RectKeyHash {
    std::size_t operator()(const RectKey& k) const {
        uint64_t v = 1469598103934665603ull;
        for (float f : {k.x, k.y, k.w, k.h, k.r}) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            v = (v ^ u) * 1099511628211ull;
        }
        return std::size_t((v ^ k.canvas_w) * 1099511628211ull ^ k.rows);
    }
};

// The scans of the coverage rules, recorded. Rows run from floor(y) - 1 to ceil(y + h); the left
// scan blends up to the first fully covered pixel, the right scan back down to it, and the span
// between the two fully covered pixels is filled.
void plan_rect(RectPlan& plan, const RectKey& key) {
    const float x = key.x, y = key.y, w = key.w, h = key.h, r = key.r;
    const int W = int(key.canvas_w), H = int(key.rows);
    int row0 = std::max(int(std::floor(y)) - 1, 0);
    int row1 = std::min(int(std::ceil(y + h)), H - 1);
    const int colL = int(std::floor(x)) - 1;
    const int colR = int(std::ceil(x + w));
    const float cx = x + w / 2, cy = y + h / 2;
    const float hw = w / 2 - r, hw2 = w / 2, hh2 = h / 2;
    // A pixel can only be touched while qx stays below this bound plus a margin that covers the
    // rounding of the coverage formula; the scans start where that becomes possible, so the pixels
    // they pass over would all have had coverage 0.
    constexpr float MARGIN = 0.01f;
    // Coverage falls to 0 half a pixel outside the outline, which is r + 0.5 from the centre of a
    // corner's arc.
    const float reach = r + 0.5f;
    for (int row = row0; row <= row1; ++row) {
        float py = float(row) + 0.5f;
        float qy = std::fabs(py - cy) + r - hh2;
        float qy0 = std::max(qy, 0.0f);
        if (qy0 >= reach + MARGIN) continue;
        // How far qx may go in this row before coverage is 0, by Pythagoras. With r = 8, reach is
        // 8.5; a row with qy0 = 5.1 gives sqrt(72.25 - 26.01) = 6.8, plus the margin. Rows between
        // the corners have qy0 = 0 and use the full reach.
        float bound = (qy0 > 0 ? std::sqrt(std::max(reach * reach - qy0 * qy0, 0.0f)) : reach) + MARGIN;
        // The signed distance d from the pixel's centre to the outline, negative inside, turned
        // into coverage over one pixel's width. For x = 10.25, w = 20, r = 0 and a row well
        // inside, column 10 has qx = 9.75 - 10 = -0.25, so d = -0.25 and the coverage is 0.75.
        auto coverage = [&](int col) {
            float qx = std::fabs(float(col) + 0.5f - cx) + r - hw2;
            float qx0 = std::max(qx, 0.0f);
            float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(qx0 * qx0 + qy0 * qy0) - r;
            return clampf(0.5f - d, 0.0f, 1.0f);
        };
        // The span starts empty (0 to -1) and stays so when no pixel of the row is fully covered.
        // The gradient place is clamped because the outermost rows can have their centres outside
        // the rectangle.
        RectPlan::Row pr{uint32_t(row), clampf((py - y) / h, 0.0f, 1.0f), 0, -1, uint32_t(plan.edges.size()), 0};
        auto edge = [&](int col, float k) {
            if (k > 0.0f && col >= 0 && col < W) plan.edges.push_back({col, k});
        };
        // One past the last column stands for "no fully covered pixel". The left scan has then
        // recorded the whole row, and the right scan must be left out or its edges would be
        // blended twice.
        int jl = colR + 1;
        for (int col = std::max(colL, int(std::floor(cx - hw - bound - 0.5f)) - 1); col <= colR; ++col) {
            float k = coverage(col);
            if (k >= 1.0f) {
                jl = col;
                break;
            }
            edge(col, k);
        }
        if (jl <= colR) {
            int jr = jl;
            // Stops before jl, so no column is recorded by both scans. If jl is the only fully
            // covered pixel, jr stays equal to it and the span is one pixel wide.
            for (int col = std::min(colR, int(std::ceil(cx + hw + bound - 0.5f)) + 1); col > jl; --col) {
                float k = coverage(col);
                if (k >= 1.0f) {
                    jr = col;
                    break;
                }
                edge(col, k);
            }
            // A span wholly beside the frame comes out with a > b, which counts as empty.
            pr.a = std::max(jl, 0);
            pr.b = std::min(jr, W - 1);
        }
        pr.edges = uint32_t(plan.edges.size()) - pr.first_edge;
        if (pr.edges > 0 || pr.a <= pr.b) plan.rows.push_back(pr);
    }
}

// Plans of the rectangles drawn lately on this thread: a panel draws the same ones every frame.
thread_local std::unordered_map<RectKey, RectPlan, RectKeyHash> RECT_PLANS;

}  // namespace

// Looks up or makes the geometry, refreshes the row colours if the gradient changed, then draws
// what CLIP lets through. The plan itself is never cut to CLIP, so a narrow repaint and a full
// frame share it.
void rrect(Frame f, uint32_t top, uint32_t bottom, float x, float y, float w, float h, float r) {
    const RectKey key{x, y, w, h, r, CANVAS_W, unsigned(f.size() / CANVAS_W)};
    auto it = RECT_PLANS.find(key);
    if (it == RECT_PLANS.end()) {
        // Moving parts (fader caps) make new plans; the table is not allowed to grow without bound.
        if (RECT_PLANS.size() >= 4096) RECT_PLANS.clear();
        // The table is emptied before this insertion and not after, so the reference taken below
        // stays good for the rest of the call.
        it = RECT_PLANS.emplace(key, RectPlan{}).first;
        plan_rect(it->second, key);
    }
    RectPlan& plan = it->second;
    // A new plan has no colours yet and fails the size test, even when both gradient colours are
    // 0.
    if (plan.colours.size() != plan.rows.size() || plan.top != top || plan.bottom != bottom) {
        plan.colours.resize(plan.rows.size());
        for (std::size_t i = 0; i < plan.rows.size(); ++i)
            plan.colours[i] = top == bottom ? top : mix(top, bottom, plan.rows[i].t);
        plan.top = top;
        plan.bottom = bottom;
    }
    // The plan's rows (in order), only what lies inside the clip.
    const Box clip = CLIP;
    auto from = std::lower_bound(plan.rows.begin(), plan.rows.end(), clip.y0,
                                 [](const RectPlan::Row& r, int y) { return int(r.row) < y; });
    for (std::size_t i = std::size_t(from - plan.rows.begin()), n = plan.rows.size(); i < n; ++i) {
        const RectPlan::Row& pr = plan.rows[i];
        if (int(pr.row) >= clip.y1) break;
        const uint32_t colour = plan.colours[i];
        uint32_t* line = f.data() + std::size_t(pr.row) * CANVAS_W;
        for (uint32_t i = pr.first_edge; i < pr.first_edge + pr.edges; ++i) {
            const RectPlan::Edge& e = plan.edges[i];
            if (e.col >= clip.x0 && e.col < clip.x1) line[e.col] = mix(line[e.col], colour, e.k);
        }
        // `b` is the last column of the span while clip.x1 is one past the clip, hence the - 1
        // here and the + 1 in the length.
        int a = std::max(pr.a, clip.x0), b = std::min(pr.b, clip.x1 - 1);
        if (a <= b) fill_span(line + a, std::size_t(b - a + 1), colour);
    }
}

// Draws the recorded pixels whose places in the frame lie from lo up to but not including hi. With
// a null `colour` the pixels use the colours recorded with them; otherwise that one colour
// replaces them all.
void stamp_range(Frame f, const Dabs& dabs, uint32_t lo, uint32_t hi, const uint32_t* colour) {
    uint32_t* p = f.data();
    // Places grow in the order the pixels were added.
    auto run = std::lower_bound(dabs.runs.begin(), dabs.runs.end(), lo,
                                [](const Dabs::Run& r, uint32_t at) { return r.at + r.n <= at; });
    for (; run != dabs.runs.end() && run->at < hi; ++run) {
        // The first run found may begin before lo and the last may end after hi, so both ends are
        // cut. The recorded colours are then read from the same offset into the run.
        uint32_t a = std::max(run->at, lo), b = std::min(run->at + run->n, hi);
        if (colour)
            fill_span(p + a, b - a, *colour);
        else
            std::copy_n(dabs.solid.data() + run->first + (a - run->at), b - a, p + a);
    }
    // Partly covered pixels are sorted by place too, so two binary searches bound those in the
    // range.
    auto at_less = [](const Dab& d, uint32_t at) { return d.at < at; };
    auto first = std::lower_bound(dabs.part.begin(), dabs.part.end(), lo, at_less);
    auto last = std::lower_bound(first, dabs.part.end(), hi, at_less);
    if (colour) {
        blend_dabs(p, dabs.part.data() + (first - dabs.part.begin()), std::size_t(last - first), *colour);
    } else {
        for (; first != last; ++first) blend(p[first->at], first->colour, first->k);
    }
}

// Uses the quick range of places when the clip holds all the shape's columns, and otherwise cuts
// each run and each partly covered pixel by column.
void stamp_clipped(Frame f, const Dabs& dabs, const uint32_t* colour) {
    const Box clip = CLIP;
    const int W = int(CANVAS_W), H = rows_of(f);
    const int y0 = std::max(clip.y0, 0), y1 = std::min(clip.y1, H);
    if (y0 >= y1) return;
    const uint32_t lo = uint32_t(y0) * CANVAS_W, hi = uint32_t(y1) * CANVAS_W;
    // Whole rows: one range of places.
    if (clip.x0 <= dabs.box.x0 && clip.x1 >= dabs.box.x1) return stamp_range(f, dabs, lo, hi, colour);
    uint32_t* p = f.data();
    for (const Dabs::Run& r : dabs.runs) {
        if (r.at + r.n <= lo || r.at >= hi) continue;
        // A run may go on into the next row where a shape meets both sides of the frame.
        for (uint32_t at = std::max(r.at, lo); at < std::min(r.at + r.n, hi);) {
            int row = int(at / CANVAS_W), col = int(at % CANVAS_W);
            // Ends the piece at the row's edge. With W = 1280, a run of 20 pixels at place 1270 is
            // handled as columns 1270 to 1279 of row 0, then columns 0 to 9 of row 1.
            int end = std::min(col + int(std::min(r.at + r.n, hi) - at), W);
            int a = std::max(col, clip.x0), b = std::min(end, clip.x1);
            uint32_t* line = p + std::size_t(row) * CANVAS_W;
            if (a < b) {
                if (colour)
                    fill_span(line + a, std::size_t(b - a), *colour);
                else
                    std::copy_n(dabs.solid.data() + r.first + (std::size_t(row) * CANVAS_W + std::size_t(a) - r.at),
                                b - a, line + a);
            }
            // Goes on from the uncut end of the piece, not from the clipped `b`; otherwise a piece
            // outside the clip would never advance the loop.
            at = uint32_t(row) * CANVAS_W + uint32_t(end);
        }
    }
    int row = -1;
    uint32_t row_at = 0;
    for (const Dab& d : dabs.part) {
        if (d.at < lo) continue;
        if (d.at >= hi) break;
        // Places only grow, so the division is needed just when a pixel lies beyond the current
        // row.
        if (row < 0 || d.at >= row_at + CANVAS_W) {
            row = int(d.at / CANVAS_W);
            row_at = uint32_t(row) * CANVAS_W;
        }
        int col = int(d.at - row_at);
        if (col >= clip.x0 && col < clip.x1) blend(p[d.at], colour ? *colour : d.colour, d.k);
    }
}

void disc(Frame f, float cx, float cy, float R, uint32_t colour) {
    disc(f, cx, cy, R, [colour](float, float) { return colour; });
}

// Answers the recorded pixels for a key, or an empty record with `fresh` set, which the caller has
// to fill. The reference holds only until a later call adds a shape or empties the table.
Dabs& shape_dabs(const ShapeKey& key, bool& fresh) {
    for (Shape& s : SHAPES)
        if (s.key == key) {
            fresh = false;
            return s.dabs;
        }
    // A handful of shapes per panel; a runaway caller is not allowed to grow this without bound.
    if (SHAPES.size() >= 512) SHAPES.clear();
    fresh = true;
    return SHAPES.emplace_back(Shape{key, {}}).dabs;
}

void flat_disc(Frame f, float cx, float cy, float R, uint32_t colour) {
    // The recorded colour is a dummy 0, as the real one is handed to stamp. One record therefore
    // serves every colour of the same disc, such as a light ring that changes brightness.
    stamp(f, disc_dabs(f, FLAT, cx, cy, R, 0, [](float, float) { return 0u; }), colour);
}

// Layers go from back to front: shadow, light ring, body, cap, pointer. The body hides all of the
// ring but its outer 4 pixels, so the ring has to come first.
void knob(Frame f, float cx, float cy, float r, float angle, float light) {
    flat_disc(f, cx + 2, cy + 4, r + 2, 0x26272Au);
    if (light > 0) {
        // The glow stops growing at a light of 1.25. A light of 1 gives g = 0.8 and a red of 42 +
        // 160 = 202.
        float g = std::min(0.8f * light, 1.0f);
        uint32_t c = round_channel(42 + 200 * g) << 16 | round_channel(43 + 120 * g) << 8 | round_channel(46 + 12 * g);
        flat_disc(f, cx, cy, r + 4, c);
    }
    stamp(f, disc_dabs(f, KNOB_BODY, cx, cy, r, r, [r](float dx, float dy) { return knob_body(r, dx, dy); }));
    stamp(f, disc_dabs(f, KNOB_CAP, cx, cy, 0.72f * r, r, [r](float dx, float dy) { return knob_cap(r, dx, dy); }));
    // The pointer is a row of small discs one pixel apart. For r = 31 there are 19 of them, from
    // 3.72 to 21.72 pixels off the centre. Angle 0 points up and growing angles turn clockwise.
    int n = int(0.62f * r);
    float sa = std::sin(angle), ca = std::cos(angle);
    for (int l = 0; l < n; ++l) {
        float dist = 0.12f * r + float(l);
        disc(f, cx + sa * dist, cy - ca * dist, 1.6f, 0xEEEAE2u);
    }
}

// Has to place the text exactly as `text` does, or a box reported for repainting would miss
// pixels. `x` is the middle and `y` the top: four characters at scale 2 around x = 100 are 48 wide
// and start at 100 + 1 - 24 = 77. The width includes the blank sixth column of the last character.
Box text_box(std::string_view s, unsigned scale, float x, float y) {
    const int sc = int(scale);
    const int n = int(s.size());
    const int left = int(x) + sc / 2 - (n * 6 * sc) / 2;
    return {left, int(y), left + n * 6 * sc, int(y) + 7 * sc};
}

void text(Frame f, std::string_view s, unsigned scale, uint32_t colour, float x, float y) {
    const int W = std::min(int(CANVAS_W), CLIP.x1), X0 = std::max(CLIP.x0, 0);
    const int H = std::min(rows_of(f), CLIP.y1), Y0 = std::max(CLIP.y0, 0);
    const int sc = int(scale);
    // Dots stop growing at 4 pixels while their spacing keeps growing, so from scale 5 on the
    // letters are made of separate squares.
    const int dot = std::min(sc, 4);
    const int n = int(s.size());
    const int left = int(x) + sc / 2 - (n * 6 * sc) / 2;
    const int top = int(y);
    for (int i = 0; i < n; ++i) {
        auto g = glyph(s[std::size_t(i)]);
        for (int c = 0; c < 5; ++c) {
            for (int k = 0; k < 7; ++k) {
                if (!(g[std::size_t(c)] >> k & 1)) continue;
                int x0 = left + i * 6 * sc + c * sc, y0 = top + k * sc;
                for (int yy = std::max(y0, Y0); yy < std::min(y0 + dot, H); ++yy)
                    for (int xx = std::max(x0, X0); xx < std::min(x0 + dot, W); ++xx)
                        f[std::size_t(yy) * CANVAS_W + std::size_t(xx)] = colour;
            }
        }
    }
}

// Tests a 4 x 4 grid of points in each pixel of the bounding box and blends by the share that lies
// inside.
void tri(Frame f, const std::array<float, 6>& p, uint32_t colour) {
    const int W = int(CANVAS_W);
    const int H = rows_of(f);
    const float x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3], x2 = p[4], y2 = p[5];
    int row0 = int(std::floor(std::min({y0, y1, y2}))), row1 = int(std::ceil(std::max({y0, y1, y2})));
    int col0 = int(std::floor(std::min({x0, x1, x2}))), col1 = int(std::ceil(std::max({x0, x1, x2})));
    row0 = std::max({row0, 0, CLIP.y0});
    row1 = std::min({row1, H - 1, CLIP.y1 - 1});
    col0 = std::max({col0, 0, CLIP.x0});
    col1 = std::min({col1, W - 1, CLIP.x1 - 1});
    // Twice the signed area. Multiplying each edge value by it below makes the test independent of
    // whether the corners run clockwise or anticlockwise.
    const float area = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    for (int row = row0; row <= row1; ++row) {
        for (int col = col0; col <= col1; ++col) {
            int inside = 0;
            for (int j = 0; j < 4; ++j) {
                float sy = float(row) + 0.125f + 0.25f * float(j);
                for (int i = 0; i < 4; ++i) {
                    float sx = float(col) + 0.125f + 0.25f * float(i);
                    float e0 = (sy - y0) * (x1 - x0) - (sx - x0) * (y1 - y0);
                    float e1 = (sy - y1) * (x2 - x1) - (sx - x1) * (y2 - y1);
                    float e2 = (sy - y2) * (x0 - x2) - (sx - x2) * (y0 - y2);
                    inside += e0 * area >= 0 && e1 * area >= 0 && e2 * area >= 0;
                }
            }
            // 12 of the 16 points inside give a weight of 0.75.
            if (inside) blend(f[std::size_t(row) * CANVAS_W + std::size_t(col)], colour, float(inside) / 16.0f);
        }
    }
}

// Copies the background around the LCD and the `covered` boxes, then draws the LCD. Pixels in a
// covered box keep their old contents, so the caller has to paint each box completely afterwards.
void background_and_lcd(Frame f, std::span<const uint32_t> background, std::span<const uint16_t> lcd, int x, int y,
                        std::span<const Box> covered) {
    if (f.size() != background.size()) broken("the frame and the background differ in size");
    if (lcd.size() < 240 * 240) broken("the LCD frame holds fewer than 57600 pixels");
    const int W = int(CANVAS_W), H = rows_of(f);
    const Box screen{x, y, x + 480, y + 480};
    uint32_t* dst = f.data();
    const uint32_t* src = background.data();
    for (int row = 0; row < H; ++row) {
        std::size_t at = std::size_t(row) * CANVAS_W;
        int col = 0;
        // Copies up to the box and moves past it. `col` only goes right, so the boxes that cross a
        // row must come from left to right without overlapping each other or the LCD.
        auto skip = [&](const Box& b) {
            if (row < b.y0 || row >= b.y1) return;
            if (b.x0 < col || b.x1 > W) broken("covered boxes overlap or leave the frame");
            std::memcpy(dst + at + col, src + at + col, std::size_t(b.x0 - col) * sizeof(uint32_t));
            col = b.x1;
        };
        bool screen_done = false;
        for (const Box& b : covered) {
            // Slots the LCD in before the first box that starts at or beyond its right edge, which
            // keeps the left-to-right order. When there is no such box it is handled after the
            // loop.
            if (!screen_done && b.x0 >= screen.x1) {
                skip(screen);
                screen_done = true;
            }
            skip(b);
        }
        if (!screen_done) skip(screen);
        std::memcpy(dst + at + col, src + at + col, std::size_t(W - col) * sizeof(uint32_t));
    }
    lcd_blit(f, lcd, x, y);
}

// Shows each LCD pixel as a 2 x 2 block, 480 x 480 in all.
void lcd_blit(Frame f, std::span<const uint16_t> lcd, int x, int y) {
    if (lcd.size() < 240 * 240) broken("the LCD frame holds fewer than 57600 pixels");
    // Every RGB565 value widened once (256 KiB), shared by all threads.
    static const std::vector<uint32_t> RGB = [] {
        std::vector<uint32_t> t(65536);
        for (uint32_t v = 0; v < 65536; ++v) t[v] = lcd_rgb(uint16_t(v));
        return t;
    }();
    const uint32_t* rgb = RGB.data();
    const Box screen{x, y, x + 480, y + 480};
    // When the clip takes in all columns, only rows need cutting and the quick path below still
    // works. That path does not check the frame's bounds, so the picture must lie wholly inside
    // the frame.
    const bool all_columns = CLIP.x0 <= screen.x0 && CLIP.x1 >= screen.x1;
    if (!screen.within(CLIP) && !all_columns) {
        // Only what lies inside the clip (and the frame), pixel by pixel.
        const int H = rows_of(f);
        int r0 = std::max({y, CLIP.y0, 0}), r1 = std::min({y + 480, CLIP.y1, H});
        int c0 = std::max({x, CLIP.x0, 0}), c1 = std::min({x + 480, CLIP.x1, int(CANVAS_W)});
        for (int row = r0; row < r1; ++row) {
            uint32_t* line = f.data() + std::size_t(row) * CANVAS_W;
            const uint16_t* src = lcd.data() + std::size_t((row - y) / 2) * 240;
            for (int col = c0; col < c1; ++col) line[col] = rgb[src[(col - x) / 2]];
        }
        return;
    }
    // Whole rows of the picture, each widened once for its two rows in the frame (those inside the clip).
    const int top = std::max(y, CLIP.y0), bottom = std::min(y + 480, CLIP.y1);
    for (int r = std::max((top - y) / 2, 0); r < 240 && y + 2 * r < bottom; ++r) {
        uint32_t* a = f.data() + std::size_t(y + 2 * r) * CANVAS_W + std::size_t(x);
        uint32_t* b = a + CANVAS_W;
        // A clip edge can split a doubled row. With y = 100 and a clip from 105, the loop starts
        // at r = 2, whose rows are 104 and 105, and only the second is written.
        const bool first = y + 2 * r >= top, second = y + 2 * r + 1 < bottom;
        const uint16_t* src = lcd.data() + std::size_t(r) * 240;
#if defined(__SSE2__)
        for (int c = 0; c < 240; c += 4) {
            // The arguments run from the highest lane down, so src[c] ends up lowest. Unpacking v
            // with itself doubles each pixel: `lo` holds c, c, c+1, c+1 and `hi` the other two.
            // The width of 240 divides by 4, so no pixels are left over, and the unaligned stores
            // allow any x.
            __m128i v = _mm_set_epi32(int(rgb[src[c + 3]]), int(rgb[src[c + 2]]), int(rgb[src[c + 1]]), int(rgb[src[c]]));
            __m128i lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
            if (first) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 2 * c), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 2 * c + 4), hi);
            }
            if (second) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * c), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * c + 4), hi);
            }
        }
#else
        for (int c = 0; c < 240; ++c) {
            uint32_t v = rgb[src[c]];
            if (first) a[2 * c] = a[2 * c + 1] = v;
            if (second) b[2 * c] = b[2 * c + 1] = v;
        }
#endif
    }
}

}  // namespace zt9::panel
