// The chip's side of its accelerator blocks: the register windows, the
// cycle count they are handed, and the chip as their memory view.
#include "zt9/soc/soc.hpp"

namespace zt9::soc {

// Stops the build if WordRuns no longer holds for Soc.
static_assert(hwdsp::WordRuns<Soc>);

namespace {
bool within(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }
}  // namespace

uint32_t Soc::rd(uint32_t a) {
    uint32_t n = a - XIP_BASE;
    // Unsigned subtraction makes each single compare a full range test: an address below XIP_BASE
    // wraps to a huge n and fails the first one. Main memory wins where the two overlap.
    if (n < 0x1000000 && a - MAIN_BASE >= main.size() && xip_readable(n)) {
        xip_touch(a, true);
        return xip_read32(n);
    }
    return read32_other(a);
}

void Soc::rd_words(uint32_t a, std::span<uint32_t> out) {
    // 64 bits wide so that adding the run's length cannot wrap past the end check.
    const uint64_t off = uint64_t{a} - MAIN_BASE;
    // The run must lie wholly in main memory. While measured is set, a misaligned address takes
    // the word-by-word path through rd instead.
    if (a >= MAIN_BASE && off + 4 * out.size() <= main.size() && !(measured && (a & 3))) {
        std::memcpy(out.data(), main.bytes.data() + off, 4 * out.size());
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = rd(a + uint32_t(4 * i));
}

void Soc::wr_words(uint32_t a, std::span<const uint32_t> in) {
    const uint64_t off = uint64_t{a} - MAIN_BASE;
    if (a >= MAIN_BASE && off + 4 * in.size() <= main.size() && !(measured && (a & 3))) {
        for (std::size_t i = 0; i < in.size(); ++i) main.write32(uint32_t(off + 4 * i), in[i]);
        return;
    }
    for (std::size_t i = 0; i < in.size(); ++i) wr(a + uint32_t(4 * i), in[i]);
}

uint32_t Soc::blocks_read(uint32_t a) {
    const uint64_t now = periph.cycle();
    // The order decides the owner: whatever matches neither the dsp window nor the two eq windows
    // goes to src without a range check. blocks_write must keep the same split.
    if (within(a, hwdsp::BASE, hwdsp::BASE + 0xF)) return dsp.read(a, now);
    if (within(a, 0x1E000, 0x1E01F) || within(a, 0x1E800, 0x1EB3F)) return eq.read(a, now);
    return src.read(a, now);
}

void Soc::blocks_write(uint32_t a, uint32_t v) {
    const uint64_t now = periph.cycle();
    if (within(a, hwdsp::BASE, hwdsp::BASE + 0xF)) return dsp.write(a, v, now, *this);
    if (within(a, 0x1E000, 0x1E01F) || within(a, 0x1E800, 0x1EB3F)) return eq.write(a, v, now, *this);
    src.write(a, v, now, *this);
}

void Soc::blocks_reset() {
    dsp.chip_reset();
    eq.chip_reset();
    src.chip_reset();
}

}  // namespace zt9::soc
