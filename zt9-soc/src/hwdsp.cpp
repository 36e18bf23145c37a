// The DSP job block: the transforms, the costs and the register reads (the
// memory-walking parts are templates in the header).
#include "zt9/soc/hwdsp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace zt9::soc::hwdsp {

namespace {

uint32_t smallest_factor(uint32_t n) {
    for (uint32_t p = 2; p * p <= n; ++p)
        if (n % p == 0) return p;
    return n;
}

// Plans kept for at most this many sizes (a list uses a handful).
constexpr std::size_t PLANS_KEPT = 32;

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

// e^(-2 pi i j / n), j = 0..n-1. The second half of an even table is the
// first half negated, exactly, so that a radix-2 butterfly gives what the
// full sum gives.
static std::vector<cplx> twiddles(uint32_t n) {
    std::vector<cplx> w(n);
    const uint32_t direct = n % 2 ? n : n / 2;
    for (uint32_t j = 0; j < direct; ++j) {
        const double a = 2 * std::numbers::pi * j / n;
        w[j] = cplx(std::cos(a), -std::sin(a));
    }
    for (uint32_t j = direct; j < n; ++j) w[j] = -w[j - direct];
    return w;
}

// The recursion splits by the smallest factor first: value x[i] lands where
// its digits, read smallest radix first, place it; the levels then combine
// from the innermost (the largest factor) outwards.
const Dft::Plan& Dft::plan(uint32_t n) {
    for (const Plan& p : plans_)
        if (p.n == n) return p;
    if (plans_.size() >= PLANS_KEPT) plans_.clear();
    Plan p;
    p.n = n;
    for (uint32_t rest = n; rest > 1;) {
        const uint32_t f = smallest_factor(rest);
        p.factors.push_back(f);
        rest /= f;
    }
    p.place.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t pos = 0, size = n, idx = i;
        for (uint32_t f : p.factors) {
            size /= f;
            pos += idx % f * size;
            idx /= f;
        }
        p.place[i] = pos;
    }
    uint32_t size = 1;
    p.twiddles.resize(p.factors.size());
    for (std::size_t s = p.factors.size(); s-- > 0;) {
        size *= p.factors[s];
        p.twiddles[s] = twiddles(size);
    }
    plans_.push_back(std::move(p));
    return plans_.back();
}

// One level: `out` holds the f sub-transforms of m = size / f values each,
// one after the other; they become the transform of `size` values.
void Dft::combine(cplx* out, uint32_t f, uint32_t size, const cplx* w, bool inverse) {
    const uint32_t m = size / f;
    const double sign = inverse ? -1.0 : 1.0;  // the inverse turns the other way
    if (f == 2) {
        // X[j] and X[j + m] from the same pair: w[j + m] = -w[j].
        double* __restrict lo = reinterpret_cast<double*>(out);
        double* __restrict hi = reinterpret_cast<double*>(out + m);
        const double* __restrict tw = reinterpret_cast<const double*>(w);
        for (uint32_t j = 0; j < m; ++j) {
            const double wr = tw[2 * j], wi = sign * tw[2 * j + 1];
            const double br = hi[2 * j], bi = hi[2 * j + 1];
            const double tr = br * wr - bi * wi, ti = br * wi + bi * wr;
            const double ar = lo[2 * j], ai = lo[2 * j + 1];
            lo[2 * j] = ar + tr;
            lo[2 * j + 1] = ai + ti;
            hi[2 * j] = ar - tr;
            hi[2 * j + 1] = ai - ti;
        }
        return;
    }
    cplx* t = tmp_.data();
    for (uint32_t k = 0, j = 0; k < size; ++k, j = j + 1 == m ? 0 : j + 1) {
        // r = 0 has the twiddle 1.
        double re = out[j].real(), im = out[j].imag();
        uint32_t idx = 0;
        for (uint32_t r = 1; r < f; ++r) {
            idx += k;
            if (idx >= size) idx -= size;
            const cplx s = out[std::size_t{r} * m + j];
            const double wr = w[idx].real(), wi = sign * w[idx].imag();
            re += s.real() * wr - s.imag() * wi;
            im += s.real() * wi + s.imag() * wr;
        }
        t[k] = cplx(re, im);
    }
    std::copy(t, t + size, out);
}

void Dft::run(std::span<cplx> x, bool inverse) {
    const uint32_t n = uint32_t(x.size());
    if (n < 2) return;
    const Plan& p = plan(n);
    if (tmp_.size() < n) tmp_.resize(n);
    in_.assign(x.begin(), x.end());
    for (uint32_t i = 0; i < n; ++i) x[p.place[i]] = in_[i];
    uint32_t size = 1;
    for (std::size_t s = p.factors.size(); s-- > 0;) {
        if (p.factors[s] == 2 && s > 0 && p.factors[s - 1] == 2) {
            // Two radix-2 levels in one pass over the values.
            const cplx* w1 = p.twiddles[s].data();
            const cplx* w2 = p.twiddles[s - 1].data();
            for (uint32_t at = 0; at < n; at += 4 * size) radix2x2(x.data() + at, size, w1, w2, inverse);
            size *= 4;
            --s;
            continue;
        }
        size *= p.factors[s];
        for (uint32_t at = 0; at < n; at += size) combine(x.data() + at, p.factors[s], size, p.twiddles[s].data(), inverse);
    }
}

// The radix-2 levels of sizes 2m and 4m over out[0..4m), each butterfly as
// `combine` does it. A complex value is one pair of lanes: b w = b (wr, wr)
// + swapped b (-wi, wi), which rounds exactly as the written-out product.
void Dft::radix2x2(cplx* out, uint32_t m, const cplx* w1, const cplx* w2, bool inverse) {
    typedef double v2d __attribute__((vector_size(16)));
    const double sign = inverse ? -1.0 : 1.0;
    auto load = [](const cplx& c) {
        v2d v;
        std::memcpy(&v, &c, sizeof v);
        return v;
    };
    auto store = [](cplx& c, v2d v) { c = cplx(v[0], v[1]); };
    auto swap = [](v2d v) {
#if defined(__clang__)
        return __builtin_shufflevector(v, v, 1, 0);
#else
        typedef long long v2i __attribute__((vector_size(16)));
        return __builtin_shuffle(v, v2i{1, 0});
#endif
    };
    // a + b w and a - b w into a and b.
    auto butterfly = [&](v2d& a, v2d& b, const cplx& w) {
        const double wi = sign * w.imag();
        const v2d t = b * v2d{w.real(), w.real()} + swap(b) * v2d{-wi, wi};
        b = a - t;
        a = a + t;
    };
    for (uint32_t j = 0; j < m; ++j) {
        v2d a = load(out[j]), b = load(out[j + m]), c = load(out[j + 2 * m]), d = load(out[j + 3 * m]);
        butterfly(a, b, w1[j]);
        butterfly(c, d, w1[j]);
        butterfly(a, c, w2[j]);
        butterfly(b, d, w2[j + m]);
        store(out[j], a);
        store(out[j + m], b);
        store(out[j + 2 * m], c);
        store(out[j + 3 * m], d);
    }
}

std::vector<cplx> dft(std::span<const cplx> values, bool inverse) {
    thread_local Dft d;
    std::vector<cplx> x(values.begin(), values.end());
    d.run(x, inverse);
    return x;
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
