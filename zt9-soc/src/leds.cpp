/*
 * Measures how long each LED of a matrix is driven and turns that into brightness. credit() books
 * the time since its last call to the given drive, gathering it in pending_ while the drive stays
 * the same; peek() divides the sums by the time since the last look, and shown() also opens a new
 * period and smooths the levels.
 */
#include "zt9/soc/leds.hpp"

#include <algorithm>
#include <cmath>

namespace zt9::soc::leds {

void Leds::flush_pending() {
    if (pending_ == 0) return;
    for (std::size_t r = 0; r < ROW_LINES; ++r) {
        if ((recorded_.latch >> r) & 1) continue;  // row line inactive
        for (std::size_t c = 0; c < COLUMNS; ++c) {
            if (!((recorded_.columns >> c) & 1)) continue;
            int8_t led = POSITIONS[r][c];
            if (led != NO_CONTROL) on_time_[static_cast<std::size_t>(led)] += pending_;
        }
    }
    pending_ = 0;
}

void Leds::credit(uint64_t now, Drive current) {
    uint64_t since = last_credit_;
    last_credit_ = now;
    if (now <= since) return;
    // Time with no column on lights nothing and leaves the recorded drive as it was.
    if ((current.columns & 0xF) == 0) return;
    if (current == recorded_) {
        pending_ += now - since;
        return;
    }
    // pending_ belongs to the old drive, so it is booked before recorded_ changes.
    flush_pending();
    recorded_ = current;
    pending_ = now - since;
}

Levels Leds::peek(uint64_t now, Drive current) {
    credit(now, current);
    flush_pending();
    uint64_t span = now > last_look_ ? now - last_look_ : 1;
    Levels out{};
    for (std::size_t i = 0; i < LED_COUNT; ++i)
        out[i] = static_cast<float>(static_cast<double>(on_time_[i]) / static_cast<double>(span));
    return out;
}

Levels Leds::shown(uint64_t now, Drive current, uint64_t clock) {
    Levels m = peek(now, current);
    double dt = static_cast<double>(now > last_look_ ? now - last_look_ : 0) /
                static_cast<double>(std::max<uint64_t>(clock, 1));
    last_look_ = now;
    on_time_.fill(0);
    // Small changes fade with a 40 ms time constant: after 40 ms about 63% of the gap is closed.
    float keep = static_cast<float>(std::exp(-dt / 0.040));
    for (std::size_t i = 0; i < LED_COUNT; ++i) {
        if (std::fabs(m[i] - shown_[i]) > 0.03f)
            shown_[i] = m[i];
        else
            shown_[i] += (m[i] - shown_[i]) * (1.0f - keep);
    }
    return shown_;
}

}  // namespace zt9::soc::leds
