// The sample-rate converter block: register reads, taps and output rounding.
#include "zt9/soc/hwsrc.hpp"

#include <algorithm>

namespace zt9::soc::hwsrc {

uint32_t HwSrc::read(uint32_t a, uint64_t now) const {
    if (running_ || a - BASE >= 4 * regs.size()) return 0;
    const uint32_t r = (a - BASE) / 4;
    if (r != CONTROL) return regs[r];
    return regs[CONTROL] | (done && now >= done_time ? DONE : 0);
}

void HwSrc::chip_reset() {
    regs = {};
    done_time = 0;
    done = false;
}

// Tap i reads the kernel at (i + p/u) * 256 and blends the two entries around that point: p = 1, u
// = 4 puts tap 1 at 320. u must not be 0.
void HwSrc::taps(uint32_t p, uint32_t u, std::array<double, TAPS>& out) {
    const auto& K = hwsrc_kernel::KERNEL;
    const double frac = double(p) / double(u);
    for (uint32_t i = 0; i < TAPS; ++i) {
        const double x = (i + frac) * 256;
        const std::size_t k = std::size_t(x);  // x >= 0: the cut is the floor
        const double f = x - double(k);
        // Positions past the end of the table count as 0.
        const double a = k < K.size() ? K[k] : 0.0, b = k + 1 < K.size() ? K[k + 1] : 0.0;
        out[i] = (1 - f) * a / 0x1p30 + f * b / 0x1p30;
    }
}

int16_t HwSrc::output(double y) {
    // NaN has to go first: clamp would pass it on to the integer cast. Halves round up: 2.5 gives
    // 3, -2.5 gives -2.
    if (std::isnan(y)) return 0;
    return int16_t(std::clamp(std::floor(y + 0.5), -32768.0, 32767.0));
}

}  // namespace zt9::soc::hwsrc
