// Drawing a panel frame again over the one drawn last into the same pixels: only the parts whose
// inputs changed are drawn again (with whatever lies under and over them there), and the LCD only
// where its rows changed. The result is the frame drawn from scratch, pixel for pixel.
#pragma once

#include "zt9/panel/draw.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace zt9::panel {

// One of the things a panel draws in every frame.
struct Part {
    Box box;                      // holds every pixel it may draw, whatever its inputs
    std::array<uint32_t, 2> key;  // its inputs: equal keys draw equal pixels
};

inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// What a painter keeps of the frame it drew last: where, over which background and look, the
// parts' keys and the LCD picture.
class Repaint {
public:
    // Brings `frame` up to date with `parts` (in drawing order) and the LCD at (lx, ly). `whole()`
    // draws the frame from the background; `one(i)` draws parts[i] and must honour CLIP. `look`
    // names the background's look (a theme): another value, another frame or another background
    // draws the whole frame, as does the first call.
    template <class Whole, class One>
    void run(Frame frame, std::span<const uint32_t> background, uint64_t look, std::span<const uint16_t> lcd, int lx,
             int ly, std::span<const Part> parts, Whole&& whole, One&& one) {
        if (!plan(frame, background, look, lcd, lx, ly, parts)) {
            whole();
            return;
        }
        for (const Box& d : damage_) {
            Clip clip(d);
            restore(frame, background, d, lcd, lx, ly);
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (parts[i].box.meets(d)) one(i);
        }
    }

    // Something else was drawn over the frame inside `b`: the next frame draws it again.
    void overdrawn(Box b) { over_.push_back(b); }
    // The next frame is drawn whole.
    void forget() { valid_ = false; }

    // What the last call drew again, for tests and benchmarks: the boxes, or none for a whole frame.
    std::span<const Box> damage() const { return damage_; }

private:
    // Records this frame and fills damage_; false when the frame is to be drawn whole.
    bool plan(Frame frame, std::span<const uint32_t> background, uint64_t look, std::span<const uint16_t> lcd, int lx,
              int ly, std::span<const Part> parts);
    // The background inside d, with the LCD over it.
    static void restore(Frame frame, std::span<const uint32_t> background, Box d, std::span<const uint16_t> lcd,
                        int lx, int ly);

    bool valid_ = false;
    const uint32_t* frame_ = nullptr;
    std::size_t size_ = 0;
    const uint32_t* background_ = nullptr;
    uint64_t look_ = 0;
    unsigned width_ = 0;
    int lx_ = 0, ly_ = 0;
    std::vector<std::array<uint32_t, 2>> keys_;
    std::vector<uint16_t> lcd_;
    std::vector<Box> over_, damage_;
};

// What the boards' painters share besides their `draw`: the record of the frame they drew last,
// and what is drawn over it.
class Painting {
public:
    // Something else was drawn over the frame inside `b` (a timer, the label overlay).
    void overdrawn(Box b) { repaint_.overdrawn(b); }
    // The next frame is drawn whole.
    void forget() { repaint_.forget(); }
    const Repaint& repaint() const { return repaint_; }

protected:
    Repaint repaint_;
};

}  // namespace zt9::panel
