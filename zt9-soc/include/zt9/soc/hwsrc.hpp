// The sample-rate converter block: nine registers at 0x14300-0x14323.
//
// A start resamples 16-bit audio (interleaved or planar, up to 8 channels)
// from an input buffer to an output buffer with a 24-tap polyphase filter
// whose taps are interpolated from `hwsrc_kernel::KERNEL`. Everything that
// carries the stream from one start to the next lives where the firmware
// can see it: the phase and the history index in the control register, the
// counts in their registers, and each channel's last 24 inputs in a history
// buffer in RAM. The block converts during the start write and only models
// the time it takes; there is no interrupt.
#pragma once

#include "zt9/soc/hwdsp.hpp"
#include "zt9/soc/hwsrc_kernel.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace zt9::soc::hwsrc {

inline constexpr uint32_t BASE = 0x14300;
inline constexpr uint32_t TAPS = 24;
inline constexpr uint32_t MAX_CHANNELS = 8;
inline constexpr uint64_t PER_START = 0x80000;  // outputs, and inputs, one start may move

// Register indices.
enum : uint32_t { CONTROL, RATIO, IN_LAYOUT, OUT_LAYOUT, IN_ADDR, IN_AVAIL, OUT_ADDR, OUT_WANTED, HISTORY };

class HwSrc {
public:
    static constexpr uint32_t START = 1u << 3;
    static constexpr uint32_t CLEAR_DONE = 1u << 6;
    static constexpr uint32_t DONE = 1u << 7;
    static constexpr uint32_t KEPT = 0x82000037;  // control bits a start leaves as written

    std::array<uint32_t, 9> regs{};
    uint64_t done_time = 0;
    bool done = false;
    uint64_t runs = 0;

    uint32_t read(uint32_t a, uint64_t now) const;
    // A register write; a start converts through `m` before it returns.
    // Accesses the conversion makes to the block itself find it apart: reads
    // answer 0 and writes are dropped.
    template <hwdsp::Mem M>
    void write(uint32_t a, uint32_t v, uint64_t now, M& m);
    void chip_reset();

    static uint64_t duration(uint64_t channels, uint64_t outputs, uint64_t inputs) {
        return (440 * channels + 240) * outputs + 40 * inputs;
    }
    // The 24 taps at phase p / u (0 <= p < u), interpolated from the kernel.
    static void taps(uint32_t p, uint32_t u, std::array<double, TAPS>& out);
    // An output sample: floor(y + 0.5) limited to 16 bits, not-a-number 0.
    static int16_t output(double y);

private:
    template <hwdsp::Mem M>
    void convert(uint32_t v, uint64_t now, M& m);

    bool running_ = false;
};

// ------------------------------------------------------------------ templates

template <hwdsp::Mem M>
void HwSrc::write(uint32_t a, uint32_t v, uint64_t now, M& m) {
    if (running_) return;
    const uint32_t r = (a - BASE) / 4;
    if (a - BASE >= 4 * regs.size()) return;
    if (r != CONTROL) {
        regs[r] = v;
        return;
    }
    if (v & CLEAR_DONE) done = false;
    regs[CONTROL] = v & ~(CLEAR_DONE | DONE);
    if (!(v & START) || (v & DONE)) return;
    running_ = true;
    convert(v, now, m);
    running_ = false;
}

template <hwdsp::Mem M>
void HwSrc::convert(uint32_t v, uint64_t now, M& m) {
    const uint32_t C = (v & 7) + 1;
    uint32_t P = (v >> 8) & 0x1FFFF;
    uint32_t h = (v >> 26) & 31;
    if (h >= TAPS) h -= TAPS;
    const uint32_t U = (regs[RATIO] >> 16) ? regs[RATIO] >> 16 : 1;
    const uint32_t step = regs[RATIO] & 0xFFFF;
    const uint64_t in_stride = regs[IN_LAYOUT] & 0xFFFF, in_cstride = regs[IN_LAYOUT] >> 16;
    const uint64_t out_stride = regs[OUT_LAYOUT] & 0xFFFF, out_cstride = regs[OUT_LAYOUT] >> 16;
    const uint32_t in_addr = regs[IN_ADDR], out_addr = regs[OUT_ADDR], hist = regs[HISTORY];

    // Each channel's history twice over, so that the 24 taps from position h
    // on lie in a row.
    std::array<std::array<double, 2 * TAPS>, MAX_CHANNELS> history;
    for (uint32_t c = 0; c < C; ++c)
        for (uint32_t w = 0; w < TAPS / 2; ++w) {
            const uint32_t word = m.rd(hist + 48 * c + 4 * w);
            history[c][2 * w] = history[c][2 * w + TAPS] = int16_t(word);
            history[c][2 * w + 1] = history[c][2 * w + 1 + TAPS] = int16_t(word >> 16);
        }

    uint32_t avail = regs[IN_AVAIL];
    const uint32_t wanted = regs[OUT_WANTED];
    const uint64_t limit = wanted < PER_START ? wanted : PER_START;
    uint64_t produced = 0, taken = 0;
    std::array<double, TAPS> tap;
    while (produced < limit) {
        bool stop = false;
        while (P >= U) {
            if (avail == 0 || taken == PER_START) {
                stop = true;
                break;
            }
            h = (h + TAPS - 1) % TAPS;
            for (uint32_t c = 0; c < C; ++c) {
                const uint32_t a = in_addr + uint32_t(2 * (taken * in_stride + c * in_cstride));
                history[c][h] = history[c][h + TAPS] = hwdsp::load_half(m, a);
            }
            ++taken;
            --avail;
            P -= U;
        }
        if (stop || (avail == 0 && taken > 0)) break;
        taps(P, U, tap);
        for (uint32_t c = 0; c < C; ++c) {
            const double* x = history[c].data() + h;
            double y = 0;
            for (uint32_t i = 0; i < TAPS; ++i) y += tap[i] * x[i];
            const uint32_t a = out_addr + uint32_t(2 * (produced * out_stride + c * out_cstride));
            hwdsp::store_half(m, a, output(y));
        }
        P += step;
        ++produced;
    }

    for (uint32_t c = 0; c < C; ++c)
        for (uint32_t w = 0; w < TAPS / 2; ++w)
            m.wr(hist + 48 * c + 4 * w,
                 uint32_t(uint16_t(int16_t(history[c][2 * w]))) | uint32_t(uint16_t(int16_t(history[c][2 * w + 1]))) << 16);
    regs[IN_AVAIL] = avail;
    regs[OUT_WANTED] = wanted - uint32_t(produced);
    regs[CONTROL] = h << 26 | (P & 0x1FFFF) << 8 | (v & KEPT);
    ++runs;
    done = true;
    done_time = now + duration(C, produced, taken);
}

}  // namespace zt9::soc::hwsrc
