// The DSP job block: the transforms, the costs and the register reads (the
// memory-walking parts are templates in the header).
#include "zt9/soc/hwdsp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace zt9::soc::hwdsp {

namespace {

uint32_t smallest_factor(uint32_t n) {
    for (uint32_t p = 2; p * p <= n; ++p)
        if (n % p == 0) return p;
    return n;
}

// Twiddle tables kept for at most this many sizes (a list uses a handful).
constexpr std::size_t TABLES_KEPT = 64;

}  // namespace

// ------------------------------------------------------------------ costs

uint64_t transform_units(uint32_t n) {
    if (n < 2) return 0;
    uint64_t sum = 0;
    for (uint32_t rest = n; rest > 1;) {
        uint32_t p = smallest_factor(rest);
        sum += p;
        rest /= p;
    }
    return uint64_t{n} * sum;
}

uint64_t transform_cost(uint32_t n, bool real) {
    struct Fixed {
        uint32_t n;
        uint64_t complex, real;
    };
    static constexpr Fixed FIXED[] = {{20, 187, 171},    {64, 620, 470},     {120, 1682, 886},   {128, 1628, 845},
                                      {240, 3196, 2091}, {256, 3114, 2068}, {512, 7900, 3980}, {1024, 15402, 9620}};
    for (const Fixed& f : FIXED)
        if (f.n == n) return real ? f.real : f.complex;
    const uint64_t c = real ? 9 : 15;
    const uint64_t log = std::bit_width(std::max<uint32_t>(n, 2)) - 1;
    return std::max<uint64_t>(150, c * n * (log + 1) / 10);
}

uint32_t input_words(uint32_t flags) {
    const uint32_t n = point_count(flags);
    if (!(flags & T_REAL)) return 2 * n;
    return flags & T_INVERSE ? n + 2 : n;
}

// ------------------------------------------------------------------ the transform

const Dft::Table& Dft::table(uint32_t n) {
    for (const Table& t : tables_)
        if (t.n == n) return t;
    if (tables_.size() >= TABLES_KEPT) tables_.clear();
    Table t;
    t.n = n;
    t.w.resize(n);
    for (uint32_t j = 0; j < n; ++j) {
        const double a = 2 * std::numbers::pi * j / n;
        t.w[j] = cplx(std::cos(a), -std::sin(a));
    }
    tables_.push_back(std::move(t));
    return tables_.back();
}

// The transform of the n values in[0], in[stride], ... into out[0..n).
void Dft::level(const cplx* in, std::size_t stride, uint32_t n, cplx* out, bool inverse) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const uint32_t p = smallest_factor(n), m = n / p;
    for (uint32_t r = 0; r < p; ++r) level(in + r * stride, stride * p, m, out + std::size_t{r} * m, inverse);
    const cplx* w = table(n).w.data();
    const double sign = inverse ? -1.0 : 1.0;  // the inverse turns the other way
    cplx* t = tmp_.data();
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t j = k % m;
        // r = 0 has the twiddle 1.
        double re = out[j].real(), im = out[j].imag();
        uint32_t idx = 0;
        for (uint32_t r = 1; r < p; ++r) {
            idx += k;
            if (idx >= n) idx -= n;
            const cplx s = out[std::size_t{r} * m + j];
            const double wr = w[idx].real(), wi = sign * w[idx].imag();
            re += s.real() * wr - s.imag() * wi;
            im += s.real() * wi + s.imag() * wr;
        }
        t[k] = cplx(re, im);
    }
    std::copy(t, t + n, out);
}

void Dft::run(std::span<cplx> x, bool inverse) {
    const std::size_t n = x.size();
    if (n < 2) return;
    if (tmp_.size() < n) tmp_.resize(n);
    in_.assign(x.begin(), x.end());
    level(in_.data(), 1, uint32_t(n), x.data(), inverse);
}

std::vector<cplx> dft(std::span<const cplx> values, bool inverse) {
    thread_local Dft d;
    std::vector<cplx> x(values.begin(), values.end());
    d.run(x, inverse);
    return x;
}

int32_t wrap29(double v) {
    const double r = std::round(v);
    int64_t i;
    if (std::isnan(r))
        i = 0;
    else if (r >= 0x1p63)
        i = std::numeric_limits<int64_t>::max();
    else if (r < -0x1p63)
        i = std::numeric_limits<int64_t>::min();
    else
        i = int64_t(r);
    uint32_t low = uint32_t(uint64_t(i)) & 0x1FFFFFFFu;
    if (low & 0x10000000u) low |= 0xE0000000u;
    return int32_t(low);
}

std::vector<int32_t> fft(uint32_t flags, std::span<const int32_t> input, Dft& d) {
    const uint32_t n = point_count(flags);
    if (n == 0) return {};
    const bool real = flags & T_REAL, inverse = flags & T_INVERSE;
    auto word = [&](uint32_t i) { return i < input.size() ? double(input[i]) : 0.0; };
    std::vector<cplx> x(n);
    if (!real) {
        for (uint32_t i = 0; i < n; ++i) x[i] = cplx(word(2 * i), word(2 * i + 1));
    } else if (!inverse) {
        for (uint32_t i = 0; i < n; ++i) x[i] = cplx(word(i), 0);
    } else {
        // The half spectrum: DC and, for an even count, the middle bin carry
        // their folded parts in the words the packing frees.
        x[0] = cplx(word(0) - word(n | 1), 0);
        for (uint32_t k = 1; 2 * k < n; ++k) x[k] = cplx(word(2 * k), word(2 * k + 1));
        if (n % 2 == 0) x[n / 2] = cplx(word(n & ~1u) - word(1), 0);
        for (uint32_t k = n / 2 + 1; k < n; ++k) x[k] = std::conj(x[n - k]);
    }
    d.run(x, inverse);
    const double scale = inverse ? std::ldexp(1.0, -int(std::bit_width(n) - 1)) : 1.0;
    std::vector<int32_t> out;
    if (!real) {
        out.resize(2 * std::size_t{n});
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * i] = wrap29(x[i].real() * scale);
            out[2 * i + 1] = wrap29(x[i].imag() * scale);
        }
    } else if (!inverse) {
        const uint32_t bins = n / 2 + 1;
        out.resize(2 * std::size_t{bins});
        for (uint32_t i = 0; i < bins; ++i) {
            out[2 * i] = wrap29(x[i].real());
            out[2 * i + 1] = wrap29(x[i].imag());
        }
    } else {
        out.resize(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = wrap29(x[i].real() * scale);
    }
    return out;
}

std::vector<int32_t> fft(uint32_t flags, std::span<const int32_t> input) {
    thread_local Dft d;
    return fft(flags, input, d);
}

// ------------------------------------------------------------------ vector arithmetic

i128 vshift(i128 x, int s) {
    if (s <= 0) return i128(u128(x) << std::min(-s, 64));
    const int t = std::min(s, 120);
    const u128 half = u128(1) << (s - 1);
    if (x >= 0) return i128((u128(x) + half) >> t);
    return -i128((half + (u128(0) - u128(x))) >> t);
}

i128 saturate(i128 x, unsigned bits) {
    const i128 hi = (i128(1) << (bits - 1)) - 1, lo = -hi - 1;
    return x > hi ? hi : x < lo ? lo : x;
}

// ------------------------------------------------------------------ registers

uint32_t HwDsp::read(uint32_t a, uint64_t now) const {
    if (running_) return 0;
    switch (a - BASE) {
    case 0: {
        uint32_t c = control & ~(CLEAR_DONE | STORE_ONLY);
        const bool reached = now >= done_time;
        if (has_run && reached) c = (c & ~START) | READY;
        if (done && reached) c |= STORE_ONLY;
        return c;
    }
    case 4: return list;
    case 8: return constant;
    case 12: return spare;
    default: return 0;
    }
}

void HwDsp::chip_reset() {
    control = list = constant = spare = 0;
    done_time = 0;
    done = has_run = false;
}

}  // namespace zt9::soc::hwdsp
