/*
 * Turns the host's transport, tempo and position into START, STOP and TICK events with sample
 * offsets, 24 ticks per beat. Each call to block rebuilds the event list and carries the next
 * tick, a delayed tick and an armed start over to the following block. Leaving the stopped state
 * arms a start, which fires on a later tick, while reset leaves a stop request for the next block
 * to send.
 */
#include "clock.hpp"

#include <cmath>
#include <limits>

namespace zt9::plugin::clock {

namespace {

// Nearest whole number, halves away from zero, saturating to u64.
uint64_t round_u64(double v) {
    if (!(v > 0.0)) return 0;
    double r = std::round(v);
    if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(r);
}

}  // namespace

void Clock::reset() {
    if (transport == 1) {
        stop_request = true;
        transport = 0;
    }
    next_tick.reset();
    pending_tick.reset();
}

void Clock::block(const Inputs& in, Events& out) {
    out.count = 0;
    auto emit = [&](uint64_t offset, uint8_t status) {
        if (out.count >= MAX_EVENTS) return false;
        out.list[out.count++] = Event{uint32_t(std::min<uint64_t>(offset, 0xFFFFFFFFu)), status};
        return true;
    };
    const uint64_t f = in.frames;

    if (stop_request) {
        stop_request = false;
        emit(0, STOP);
    }
    if (!in.hostsync) {
        if (transport == 1) emit(0, STOP);
        next_tick.reset();
        pending_tick.reset();
        stop_request = false;
        start_pending = false;
        transport = 2;
        return;
    }
    // State 2, set while host sync is off, is neither 0 nor 1, so enabling sync during playback
    // resumes ticks without a START.
    uint8_t previous = transport;
    transport = in.playing ? 1 : 0;
    if (!in.playing) {
        if (previous == 1) emit(0, STOP);
        next_tick.reset();
        pending_tick.reset();
        return;
    }
    if (previous == 0) {
        start_pending = true;
        next_tick.reset();
    }
    if (pending_tick) {
        uint64_t p = *pending_tick;
        pending_tick.reset();
        if (p < f)
            emit(p, TICK);
        else
            pending_tick = p - f;
    }
    if (!in.tempo || !std::isfinite(*in.tempo) || !(*in.tempo > 0.0) || !std::isfinite(in.rate) || !(in.rate > 0.0))
        return;

    // Ticks per sample: 120 BPM at 48000 Hz gives 0.001, one tick every 1000 samples.
    const double w = *in.tempo * 24.0 / (60.0 * in.rate);
    const bool with_position = in.position.has_value();
    double h = 0.0, b = 0.0;
    if (with_position) {
        h = *in.position * 24.0;
        b = std::ceil(h - w + 0.000001);
        // The stored tick is kept only within two ticks of the host position; a larger jump
        // recomputes it.
        if (next_tick && std::fabs(*next_tick - h) < 2.0) b = *next_tick;
    } else {
        b = next_tick.value_or(0.0);
    }
    const uint64_t d = round_u64(in.rate / 1000.0);
    const double e = double(f) * w + h;
    // Stops one sample early, matching the ceil above, so a tick on the boundary falls in the next
    // block instead of both.
    const double last = e - w - 0.000001;
    const uint64_t j = f == 0 ? 0 : f - 1;

    if (!(b < last)) {
        next_tick = with_position ? b : b - e;
        return;
    }
    bool full = false;
    bool first = true;
    while (b < last) {
        if (out.count >= MAX_EVENTS) {
            full = true;
            break;
        }
        double at = (b - h) / w;
        uint64_t s = std::min(round_u64(at > 0.0 ? at : 0.0), j);
        bool starts = false;
        if (start_pending) {
            if (with_position) {
                // With a position, START waits for a whole beat, a multiple of 24 ticks.
                double m = std::fmod(b, 24.0);
                if (m < 0) m += 24.0;
                starts = m == 0.0;
            } else {
                starts = first;
            }
        }
        if (starts) {
            start_pending = false;
            emit(s, START);
            if (s + d < f) {
                if (!emit(s + d, TICK)) {
                    full = true;
                    b += 1.0;
                    break;
                }
            } else {
                // The tick follows START by about 1 ms: with 64 frames, s = 30 and d = 48, it
                // lands at offset 14 of the next block.
                pending_tick = s + d - f;
            }
        } else {
            emit(s, TICK);
        }
        first = false;
        b += 1.0;
    }
    if (full)
        next_tick.reset();
    else
        next_tick = with_position ? b : b - e;
}

}  // namespace zt9::plugin::clock
