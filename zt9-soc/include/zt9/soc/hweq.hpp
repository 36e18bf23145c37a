// The equaliser block: registers at 0x1E000-0x1E01F, coefficient memory at
// 0x1E800-0x1EB3F.
//
// A start filters every channel's block of samples at once through its
// cascade of second-order sections (transposed direct form II, in double
// precision) and only models the time it takes: the done bit reads once the
// cycle count reaches the finish time. There is no interrupt.
//
// Section record k (32 bytes) lies in the coefficient memory for k <= 19 and
// in RAM from register 7 on for k >= 20: five f32 coefficients, the state
// words s2 and s1, and the marker "9TEQ" once the block owns the state. The
// block keeps each owned section's state in double precision between starts.
#pragma once

#include "zt9/soc/hwdsp.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zt9::soc::hweq {

inline constexpr uint32_t REGS = 0x1E000;       // 8 registers
inline constexpr uint32_t COEFS = 0x1E800;      // 208 words
inline constexpr uint32_t COEF_WORDS = 208;
inline constexpr uint32_t MEM_RECORDS = 20;     // records in the coefficient memory
inline constexpr uint32_t MARKER = 0x51455439;  // "9TEQ"
inline constexpr std::size_t STATES_KEPT = 16384;

// Sample formats.
inline constexpr unsigned FMT_S16 = 0, FMT_S32 = 1;  // 2 and 3: f32

class HwEq {
public:
    static constexpr uint32_t START = 1u << 0;
    static constexpr uint32_t CLEAR_DONE = 1u << 30;
    static constexpr uint32_t DONE = 1u << 31;

    std::array<uint32_t, 8> regs{};
    std::array<uint32_t, COEF_WORDS> coefs{};
    // Section state (s1, s2) by record address.
    std::unordered_map<uint32_t, std::array<double, 2>> states;
    uint64_t done_time = 0;
    bool done = false;
    uint64_t runs = 0;

    // A read of a register or coefficient word at cycle `now`.
    uint32_t read(uint32_t a, uint64_t now) const;
    // A write; a start runs the whole job through `m` before it returns.
    // Accesses the job makes to the block itself while it runs find it apart:
    // reads answer 0 and writes are dropped.
    template <hwdsp::Mem M>
    void write(uint32_t a, uint32_t v, uint64_t now, M& m);
    // Registers, done time and done flag back to 0; coefficients and section
    // states stay.
    void chip_reset();

    // The finish time of a job of S sections, N samples and C channels.
    static uint64_t duration(uint64_t sections, uint64_t samples, uint64_t channels) {
        return (26 * sections + 8) * samples * channels + 100;
    }
    // A sample converted for an output format: rounded (halves away from
    // zero) and limited for the integer formats, not-a-number 0; f32 bits.
    static uint32_t output_word(double y, unsigned format);

private:
    template <hwdsp::Mem M>
    uint32_t word(M& m, uint32_t addr);
    template <hwdsp::Mem M>
    void put(M& m, uint32_t addr, uint32_t v);
    template <hwdsp::Mem M>
    void run(M& m);
    // One section over the buffer: its record words 0-7, its kept state.
    void section(const std::array<uint32_t, 8>& rec, std::array<double, 2>& state);
    void keep(uint32_t addr, const std::array<double, 2>& state);

    bool running_ = false;
    std::vector<double> buf_;
};

// ------------------------------------------------------------------ templates

// Record words: the coefficient memory in the block, everything else through
// the view.
template <hwdsp::Mem M>
uint32_t HwEq::word(M& m, uint32_t addr) {
    if (addr - COEFS < 4 * COEF_WORDS && !(addr & 3)) return coefs[(addr - COEFS) / 4];
    return m.rd(addr);
}

template <hwdsp::Mem M>
void HwEq::put(M& m, uint32_t addr, uint32_t v) {
    if (addr - COEFS < 4 * COEF_WORDS && !(addr & 3))
        coefs[(addr - COEFS) / 4] = v;
    else
        m.wr(addr, v);
}

template <hwdsp::Mem M>
void HwEq::write(uint32_t a, uint32_t v, uint64_t now, M& m) {
    if (running_) return;
    if (a - COEFS < 4 * COEF_WORDS) {
        coefs[(a - COEFS) / 4] = v;
        return;
    }
    const uint32_t r = (a - REGS) / 4;
    if (a - REGS >= 32) return;
    if (r != 0) {
        regs[r] = v;
        return;
    }
    const bool finished = done && now >= done_time;
    if (v & CLEAR_DONE) done = false;
    const bool was_started = regs[0] & START;
    regs[0] = v & ~(CLEAR_DONE | DONE);
    if (!(v & START) || (v & DONE) || (was_started && !finished)) return;
    running_ = true;
    run(m);
    running_ = false;
    const uint64_t S = ((v >> 16) & 0x3F) + 1, C = ((v >> 8) & 0xF) + 1, N = (regs[6] + 1) & 0xFFFF;
    ++runs;
    done = true;
    done_time = now + duration(S, N, C);
}

template <hwdsp::Mem M>
void HwEq::run(M& m) {
    const uint32_t v = regs[0];
    const uint32_t S = ((v >> 16) & 0x3F) + 1, C = ((v >> 8) & 0xF) + 1, N = (regs[6] + 1) & 0xFFFF;
    if (N == 0) return;
    const unsigned in_fmt = (v >> 4) & 3, out_fmt = (v >> 6) & 3;
    const uint32_t in_cstride = regs[1] & 0xFFFF, out_cstride = regs[1] >> 16;
    const uint32_t in_len = regs[2] & 0xFFFF;
    const uint32_t in_sstride = regs[3] & 0xFFFF, out_sstride = regs[3] >> 16;
    // Input slots: the channels wrap around the input area.
    const uint32_t slots = in_cstride == 0 ? 1 : in_len / in_cstride + 1;
    buf_.resize(N);
    for (uint32_t ch = 0; ch < C; ++ch) {
        const uint32_t in = regs[4] + in_cstride * (ch % slots);
        for (uint32_t i = 0; i < N; ++i) {
            const uint32_t a = in + i * in_sstride;
            switch (in_fmt) {
            case FMT_S16: buf_[i] = hwdsp::load_half(m, a); break;
            case FMT_S32: buf_[i] = int32_t(m.rd(a)); break;
            default: buf_[i] = std::bit_cast<float>(m.rd(a)); break;
            }
        }
        for (uint32_t j = 0; j < S; ++j) {
            const uint32_t k = ch * S + j;
            const uint32_t addr = k < MEM_RECORDS ? COEFS + 32 * k : regs[7] + 32 * (k - MEM_RECORDS);
            std::array<uint32_t, 8> rec;
            for (uint32_t w = 0; w < 8; ++w) rec[w] = word(m, addr + 4 * w);
            std::array<double, 2> state{0, 0};
            if (rec[7] == MARKER) {
                if (auto it = states.find(addr); it != states.end()) state = it->second;
            } else {
                state = {int32_t(rec[6]) / 0x1p32, int32_t(rec[5]) / 0x1p32};
            }
            section(rec, state);
            keep(addr, state);
            put(m, addr + 20, std::bit_cast<uint32_t>(float(state[1])));
            put(m, addr + 24, std::bit_cast<uint32_t>(float(state[0])));
            put(m, addr + 28, MARKER);
        }
        const uint32_t out = regs[5] + out_cstride * ch;
        for (uint32_t i = 0; i < N; ++i) {
            const uint32_t a = out + i * out_sstride;
            const uint32_t w = output_word(buf_[i], out_fmt);
            if (out_fmt == FMT_S16)
                hwdsp::store_half(m, a, int16_t(w));
            else
                m.wr(a, w);
        }
    }
}

}  // namespace zt9::soc::hweq
