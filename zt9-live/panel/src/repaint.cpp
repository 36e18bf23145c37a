/*
 * Works out which areas of a frame must be drawn again, then puts background and LCD back there.
 * plan compares its arguments with what the previous call stored, gathers boxes in damage_ and
 * stores the new state as it goes, so a plan whose result is not drawn hides those changes from
 * the next one. It returns false, with damage_ empty, when the frame has to be drawn whole; true
 * with an empty damage_ means there is nothing to redraw. restore then takes one box at a time.
 */
#include "zt9/panel/repaint.hpp"

#include <algorithm>
#include <cstring>

namespace zt9::panel {

namespace {

constexpr std::size_t LCD_PIXELS = 240 * 240;

long long area(const Box& b) { return b.empty() ? 0 : (long long)(b.x1 - b.x0) * (b.y1 - b.y0); }

Box join(const Box& a, const Box& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Overlapping boxes become one where that draws no more pixels than drawing both.
void merge(std::vector<Box>& boxes) {
    // Another pass follows any merge, since a grown box can now meet one it missed before. Two 10
    // x 10 boxes shifted 5 sideways join (150 pixels against 200); shifted 9 both ways they stay
    // apart (361 against 200).
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                Box u = join(boxes[i], boxes[j]);
                if (boxes[i].meets(boxes[j]) && area(u) <= area(boxes[i]) + area(boxes[j])) {
                    boxes[i] = u;
                    boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                    again = true;
                    --j;
                }
            }
    }
}

}  // namespace

bool Repaint::plan(Frame frame, std::span<const uint32_t> background, uint64_t look, std::span<const uint16_t> lcd,
                   int lx, int ly, std::span<const Part> parts) {
    if (frame.size() != background.size()) broken("the frame and the background differ in size");
    if (lcd.size() < LCD_PIXELS) broken("the LCD frame holds fewer than 57600 pixels");
    damage_.clear();
    // Must be worked out before the fields below are overwritten. The background is known by its
    // address, not its pixels, so new contents in the same buffer count only if look changes too.
    const bool same = valid_ && frame.data() == frame_ && frame.size() == size_ && background.data() == background_ &&
                      look == look_ && CANVAS_W == width_ && lx == lx_ && ly == ly_ && parts.size() == keys_.size();
    valid_ = true;
    frame_ = frame.data();
    size_ = frame.size();
    background_ = background.data();
    look_ = look;
    width_ = CANVAS_W;
    lx_ = lx;
    ly_ = ly;
    keys_.resize(parts.size());
    lcd_.resize(LCD_PIXELS);
    if (!same) {
        over_.clear();
        for (std::size_t i = 0; i < parts.size(); ++i) keys_[i] = parts[i].key;
        std::copy_n(lcd.data(), LCD_PIXELS, lcd_.data());
        return false;
    }

    const Box whole{0, 0, int(CANVAS_W), int(frame.size() / CANVAS_W)};
    for (const Box& b : over_) {
        Box c{std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, whole.x1), std::min(b.y1, whole.y1)};
        if (!c.empty()) damage_.push_back(c);
    }
    over_.clear();
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].key != keys_[i]) {
            damage_.push_back(parts[i].box);
            keys_[i] = parts[i].key;
        }
    // The LCD's changed rows, in runs.
    int run = -1;
    // Row 240 does not exist; it counts as unchanged, which closes a run that reaches the last
    // row. An LCD row is two canvas rows high: changed rows 10 to 12 give ly + 20 up to, but not
    // including, ly + 26.
    for (int r = 0; r <= 240; ++r) {
        bool changed = false;
        if (r < 240) {
            const uint16_t* now = lcd.data() + std::size_t(r) * 240;
            uint16_t* was = lcd_.data() + std::size_t(r) * 240;
            changed = std::memcmp(now, was, 240 * sizeof(uint16_t)) != 0;
            if (changed) std::memcpy(was, now, 240 * sizeof(uint16_t));
        }
        if (changed && run < 0) run = r;
        if (!changed && run >= 0) {
            damage_.push_back({lx, ly + 2 * run, lx + 480, ly + 2 * r});
            run = -1;
        }
    }
    merge(damage_);
    long long drawn = 0;
    for (const Box& d : damage_) drawn += area(d);
    // Past about half the frame, one straight copy of the background costs less.
    if (2 * drawn > area(whole)) {
        damage_.clear();
        return false;
    }
    return true;
}

void Repaint::restore(Frame frame, std::span<const uint32_t> background, Box d, std::span<const uint16_t> lcd, int lx,
                      int ly) {
    const int W = int(CANVAS_W);
    const Box screen{lx, ly, lx + 480, ly + 480};
    d = {std::max(d.x0, 0), std::max(d.y0, 0), std::min(d.x1, W), std::min(d.y1, int(frame.size()) / W)};
    auto copy = [&](std::size_t at, int a, int b) {
        if (a < b) std::memcpy(frame.data() + at + a, background.data() + at + a, std::size_t(b - a) * sizeof(uint32_t));
    };
    for (int row = d.y0; row < d.y1; ++row) {
        std::size_t at = std::size_t(row) * CANVAS_W;
        // With lx at 100, a box from 50 to 700 copies 50 to 100 and 580 to 700. Where the box does
        // not reach past a side of the screen, a >= b and copy does nothing.
        if (row >= screen.y0 && row < screen.y1 && d.x0 < screen.x1 && screen.x0 < d.x1) {
            // The LCD covers its own pixels.
            copy(at, d.x0, std::min(d.x1, screen.x0));
            copy(at, std::max(d.x0, screen.x1), d.x1);
        } else {
            copy(at, d.x0, d.x1);
        }
    }
    if (d.meets(screen)) lcd_blit(frame, lcd, lx, ly);
}

}  // namespace zt9::panel
