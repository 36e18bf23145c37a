// The equaliser block: register reads, the section filter, the state map.
#include "zt9/soc/hweq.hpp"

#include <algorithm>
#include <limits>

namespace zt9::soc::hweq {

// While running_ is set every read gives 0, whatever the registers hold.
uint32_t HwEq::read(uint32_t a, uint64_t now) const {
    if (running_) return 0;
    // The subtraction is unsigned: an address below COEFS wraps to a large offset, so one compare
    // covers both ends. The REGS test works alike.
    if (a - COEFS < 4 * COEF_WORDS) return coefs[(a - COEFS) / 4];
    if (a - REGS >= 32) return 0;
    const uint32_t r = (a - REGS) / 4;
    if (r != 0) return regs[r];
    uint32_t c = regs[0];
    if (done && now >= done_time) c = (c & ~START) | DONE;
    return c;
}

void HwEq::chip_reset() {
    regs = {};
    done_time = 0;
    done = false;
}

// Formats 2 and up pass the float bits on, NaN included. The integer formats round and clamp
// first: 40000 in FMT_S16 gives 0x7FFF, and -1 gives 0x0000FFFF.
uint32_t HwEq::output_word(double y, unsigned format) {
    if (format >= 2) return std::bit_cast<uint32_t>(float(y));
    if (std::isnan(y)) return 0;
    const double lo = format == FMT_S16 ? -32768.0 : -2147483648.0;
    const double hi = format == FMT_S16 ? 32767.0 : 2147483647.0;
    const double r = std::clamp(std::round(y), lo, hi);
    return format == FMT_S16 ? uint32_t(uint16_t(int16_t(r))) : uint32_t(int32_t(r));
}

// Filters buf_ in place, so a following call filters this one's result. The state must come back
// with the next buffer, or the output jumps at the seam.
void HwEq::section(const std::array<uint32_t, 8>& rec, std::array<double, 2>& state) {
    const double c0 = std::bit_cast<float>(rec[0]), c1 = std::bit_cast<float>(rec[1]);
    const double c2 = std::bit_cast<float>(rec[2]), c3 = std::bit_cast<float>(rec[3]);
    const double c4 = std::bit_cast<float>(rec[4]);
    const double b1 = c0 * c4, b2 = c0 * c2;
    double s1 = state[0], s2 = state[1];
    for (double& x : buf_) {
        const double y = c0 * x + s1;
        s1 = c3 * y + b1 * x + s2;
        s2 = c1 * y + b2 * x;
        x = y;
    }
    state = {s1, s2};
}

void HwEq::keep(uint32_t addr, const std::array<double, 2>& state) {
    // A full map is dropped only for a new address; updating a known one keeps the rest.
    if (states.size() >= STATES_KEPT && !states.contains(addr)) states.clear();
    states[addr] = state;
}

}  // namespace zt9::soc::hweq
