// The DSP job block at 0x1EE0400-0x1EE040F.
//
// The firmware puts a list of jobs in RAM (Fourier transforms of complex or
// real 32-bit data, or element-wise vector operations over rows of 8- to
// 64-bit elements) and writes the start bit. The whole list runs during that
// write, through the `Mem` view of the chip; the block only models the time
// the work would take: the status bits read busy until the cycle count
// reaches the done time. There is no interrupt: the firmware polls.
//
// `Mem` is also what the equaliser and the sample-rate converter read and
// write the firmware's buffers through.
#pragma once

#include <complex>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace zt9::soc::hwdsp {

// ------------------------------------------------------------------ memory views

// The chip's 32-bit view for the accelerator blocks: little-endian words at
// any address (the chip decodes the address as a CPU access would).
template <class M>
concept Mem = requires(M& m, uint32_t a, uint32_t v) {
    { m.rd(a) } -> std::same_as<uint32_t>;
    m.wr(a, v);
};

// A view that also moves runs of words at once (the chip does, for runs in
// main RAM); `read_words` and `write_words` use it where there is one.
template <class M>
concept WordRuns = Mem<M> && requires(M& m, uint32_t a, std::span<uint32_t> out, std::span<const uint32_t> in) {
    m.rd_words(a, out);
    m.wr_words(a, in);
};

template <Mem M>
void read_words(M& m, uint32_t a, std::span<uint32_t> out) {
    if constexpr (WordRuns<M>)
        m.rd_words(a, out);
    else
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = m.rd(a + uint32_t(4 * i));
}
template <Mem M>
void write_words(M& m, uint32_t a, std::span<const uint32_t> in) {
    if constexpr (WordRuns<M>)
        m.wr_words(a, in);
    else
        for (std::size_t i = 0; i < in.size(); ++i) m.wr(a + uint32_t(4 * i), in[i]);
}

// A plain byte vector seen at `base`: for tests and benchmarks. Bytes outside
// it read as 0 and writes to them are dropped, one byte at a time.
struct VecMem {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;
    uint64_t reads = 0, writes = 0;  // word accesses

    VecMem(uint32_t base_, std::size_t size) : base(base_), bytes(size, 0) {}

    uint32_t rd(uint32_t a) {
        ++reads;
        uint32_t off = a - base;
        if (uint64_t{off} + 4 <= bytes.size()) {
            uint32_t v;
            std::memcpy(&v, bytes.data() + off, 4);
            return v;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i)
            if (uint32_t o = a + i - base; o < bytes.size()) v |= uint32_t{bytes[o]} << (8 * i);
        return v;
    }
    void wr(uint32_t a, uint32_t v) {
        ++writes;
        uint32_t off = a - base;
        if (uint64_t{off} + 4 <= bytes.size()) {
            std::memcpy(bytes.data() + off, &v, 4);
            return;
        }
        for (uint32_t i = 0; i < 4; ++i)
            if (uint32_t o = a + i - base; o < bytes.size()) bytes[o] = uint8_t(v >> (8 * i));
    }
};
static_assert(Mem<VecMem>);

// The signed 16-bit half of the aligned word holding `a` that bit 1 of `a`
// selects, and its store (read-modify-write of that word).
template <Mem M>
int16_t load_half(M& m, uint32_t a) {
    return int16_t(m.rd(a & ~3u) >> (8 * (a & 2)));
}
template <Mem M>
void store_half(M& m, uint32_t a, int16_t v) {
    uint32_t w = a & ~3u, shift = 8 * (a & 2);
    m.wr(w, (m.rd(w) & ~(0xFFFFu << shift)) | (uint32_t(uint16_t(v)) << shift));
}

// The element at base + (index << size), size code 0..3 for 8..64 bits, read
// sign-extended; 8- and 16-bit elements come from their containing aligned word.
template <Mem M>
int64_t load(M& m, uint32_t base, unsigned size, uint32_t index) {
    uint32_t a = base + (index << size);
    switch (size & 3) {
    case 0: return int8_t(m.rd(a & ~3u) >> (8 * (a & 3)));
    case 1: return load_half(m, a);
    case 2: return int32_t(m.rd(a));
    default: {
        uint64_t lo = m.rd(a);
        uint64_t hi = m.rd(a + 4);
        return int64_t(lo | hi << 32);
    }
    }
}

// Writes the low 8, 16, 32 or 64 bits of `v` there.
template <Mem M>
void store(M& m, uint32_t base, unsigned size, uint32_t index, int64_t v) {
    uint32_t a = base + (index << size);
    switch (size & 3) {
    case 0: {
        uint32_t w = a & ~3u, shift = 8 * (a & 3);
        m.wr(w, (m.rd(w) & ~(0xFFu << shift)) | (uint32_t(uint8_t(v)) << shift));
        return;
    }
    case 1: store_half(m, a, int16_t(v)); return;
    case 2: m.wr(a, uint32_t(v)); return;
    default:
        m.wr(a, uint32_t(uint64_t(v)));
        m.wr(a + 4, uint32_t(uint64_t(v) >> 32));
        return;
    }
}

// ------------------------------------------------------------------ transforms

inline constexpr uint32_t BASE = 0x1EE0400;  // registers at + 0, 4, 8, 12
inline constexpr uint64_t BUDGET = 0x1000000;           // work units of one start
inline constexpr uint64_t TRANSFORM_LIMIT = 0x100000;   // work units of one transform

// Bits of a transform job's flags word.
inline constexpr uint32_t T_IN_PLACE = 1u << 0;
inline constexpr uint32_t T_REAL = 1u << 1;
inline constexpr uint32_t T_INVERSE = 1u << 2;
inline uint32_t point_count(uint32_t flags) { return (flags >> 16) & 0xFFF; }

using cplx = std::complex<double>;

// The transform's work: n times the sum of n's prime factors (with
// multiplicity), 0 below 2.
uint64_t transform_units(uint32_t n);
// Cycles of a transform job of n points (computed or not).
uint64_t transform_cost(uint32_t n, bool real);
// Cycles of a vector job of L x R elements.
inline uint64_t vector_cost(uint64_t elements, bool accumulate_into_output) {
    return 30 + elements * (accumulate_into_output ? 45 : 33) / 10;
}

// Words a transform job of `flags` reads and writes.
uint32_t input_words(uint32_t flags);
uint32_t output_words(uint32_t flags);

// Mixed-radix decimation in time in double precision: at each level the
// smallest prime factor p of n splits the values into p interleaved
// sub-transforms, combined with the twiddles e^(-+2 pi i r k / n). The inverse
// is not divided by n. Keeps its twiddle tables and work space between calls.
class Dft {
public:
    // Transforms `x` in place.
    void run(std::span<cplx> x, bool inverse);

private:
    struct Plan {
        uint32_t n = 0;
        std::vector<uint32_t> factors;               // smallest first
        std::vector<uint32_t> place;                 // where value i starts
        std::vector<std::vector<cplx>> twiddles;     // per level, e^(-2 pi i j / size)
    };
    const Plan& plan(uint32_t n);
    void combine(cplx* out, uint32_t f, uint32_t size, const cplx* w, bool inverse);
    void radix2x2(cplx* out, uint32_t m, const cplx* w1, const cplx* w2, bool inverse);

    std::vector<Plan> plans_;
    std::vector<cplx> in_, tmp_;
};

// One transform of `values` (the free form of Dft::run).
std::vector<cplx> dft(std::span<const cplx> values, bool inverse);

// A transform job's output words from its input words (`input_words(flags)`
// of them): the values as the block writes them, rounded, saturated and cut to
// 29 bits. `dft` serves the computation.
std::vector<int32_t> fft(uint32_t flags, std::span<const int32_t> input, Dft& dft);
std::vector<int32_t> fft(uint32_t flags, std::span<const int32_t> input);

// A result as the block writes it: rounded to the nearest integer (halves away
// from zero), saturated to 64 bits (not-a-number 0), then its low 29 bits as a
// signed number.
inline int32_t wrap29(double v) {
    int64_t i;
    if (std::abs(v) < 0x1p52) {
        // Halves away from zero, without branches (the fraction's sign is as
        // random as the data); the fraction is exact.
        i = int64_t(v);
        const double frac = v - double(i);
        i += int64_t(frac >= 0.5) - int64_t(frac <= -0.5);
    } else if (std::isnan(v)) {
        i = 0;
    } else if (v >= 0x1p63) {
        i = std::numeric_limits<int64_t>::max();
    } else if (v <= -0x1p63) {
        i = std::numeric_limits<int64_t>::min();
    } else {
        i = int64_t(v);  // a whole number already
    }
    uint32_t low = uint32_t(uint64_t(i)) & 0x1FFFFFFFu;
    if (low & 0x10000000u) low |= 0xE0000000u;
    return int32_t(low);
}

// ------------------------------------------------------------------ the block

class HwDsp {
public:
    // Control bits.
    static constexpr uint32_t START = 1u << 0;
    static constexpr uint32_t VECTOR = 1u << 3;
    static constexpr uint32_t CLEAR_DONE = 1u << 6;
    static constexpr uint32_t STORE_ONLY = 1u << 7;  // with START
    static constexpr uint32_t READY = 1u << 16;      // read: finished

    uint32_t control = 0;
    uint32_t list = 0;      // address of the first job record
    uint32_t constant = 0;  // k of the vector jobs, signed
    uint32_t spare = 0;
    uint64_t done_time = 0;
    bool done = false;
    bool has_run = false;
    uint64_t jobs_run = 0;

    // A register read at `a` (0x1EE0400-0x1EE040F) at cycle `now`.
    uint32_t read(uint32_t a, uint64_t now) const;
    // A register write; a start runs the whole list through `m` before it
    // returns. Accesses the list makes to the block itself while it runs find
    // it apart: reads answer 0 and writes are dropped.
    template <Mem M>
    void write(uint32_t a, uint32_t v, uint64_t now, M& m);
    // Back to power-on state (the run counter stays).
    void chip_reset();

    bool running() const { return running_; }

private:
    template <Mem M>
    uint64_t transform_job(M& m, uint32_t rec, uint64_t& budget);
    template <Mem M>
    uint64_t vector_job(M& m, uint32_t rec, uint64_t& budget);

    bool running_ = false;
    Dft dft_;
    std::vector<uint32_t> words_;
};

// ------------------------------------------------------------------ vector arithmetic

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// The rounding shift of the vector jobs: s >= 1 divides by 2^min(s, 120)
// rounding halves away from zero (offset 2^(s-1)); s <= 0 shifts left by
// min(-s, 64). Arithmetic wraps in 128 bits.
i128 vshift(i128 x, int s);
// Limits to a signed w-bit range (w = 8, 16, 32, 64).
i128 saturate(i128 x, unsigned bits);

// ------------------------------------------------------------------ templates

template <Mem M>
void HwDsp::write(uint32_t a, uint32_t v, uint64_t now, M& m) {
    if (running_) return;
    switch (a - BASE) {
    case 4: list = v; return;
    case 8: constant = v; return;
    case 12: spare = v; return;
    case 0: break;
    default: return;
    }
    if (v & CLEAR_DONE) done = false;
    control = v & ~(START | CLEAR_DONE | STORE_ONLY);
    if (!(v & START)) return;
    control |= START;
    if (v & STORE_ONLY) return;

    running_ = true;
    uint32_t jobs = (v >> 8) & 0xFF;
    if (jobs == 0) jobs = 1;
    const bool vector = (v & VECTOR) != 0;
    const uint32_t first = list;
    uint64_t budget = BUDGET, cost = 0;
    for (uint32_t j = 0; j < jobs; ++j)
        cost += vector ? vector_job(m, first + 32 * j, budget) : transform_job(m, first + 16 * j, budget);
    running_ = false;
    jobs_run += jobs;
    done = true;
    has_run = true;
    done_time = now + cost;
}

template <Mem M>
uint64_t HwDsp::transform_job(M& m, uint32_t rec, uint64_t& budget) {
    const uint32_t flags = m.rd(rec);
    const uint32_t n = point_count(flags);
    const uint64_t cost = transform_cost(n, flags & T_REAL);
    const uint64_t units = transform_units(n);
    if (units > budget || units > TRANSFORM_LIMIT) return cost;
    const uint32_t in = m.rd(rec + 4);
    const uint32_t out = flags & T_IN_PLACE ? in : m.rd(rec + 8);
    words_.resize(input_words(flags));
    read_words(m, in, words_);
    const std::vector<int32_t> result =
        fft(flags, std::span<const int32_t>(reinterpret_cast<const int32_t*>(words_.data()), words_.size()), dft_);
    write_words(m, out, std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(result.data()), result.size()));
    budget -= units;
    return cost;
}

template <Mem M>
uint64_t HwDsp::vector_job(M& m, uint32_t rec, uint64_t& budget) {
    const uint32_t w0 = m.rd(rec), A = m.rd(rec + 4), B = m.rd(rec + 8), O = m.rd(rec + 12);
    const uint32_t w4 = m.rd(rec + 16), w5 = m.rd(rec + 20);
    const unsigned kind = w0 & 3;
    const bool sub = w0 & (1u << 4), acc = w0 & (1u << 5);
    const unsigned sa = (w0 >> 6) & 3, sb = (w0 >> 8) & 3, so = (w0 >> 10) & 3;
    const bool conj_a = w0 & (1u << 12), conj_b = w0 & (1u << 13), square = w0 & (1u << 14);
    const bool into = w0 & (1u << 15), no_neg = w0 & (1u << 16), by_k = w0 & (1u << 17);
    const bool magnitude = w0 & (1u << 18), maximum = w0 & (1u << 19), minimum = w0 & (1u << 20);
    const uint32_t L = w4 & 0xFFF;
    uint32_t R = (w4 >> 12) & 0xFFF;
    if (R == 0) R = 1;
    const int s = int8_t(w4 >> 24);
    const uint32_t stride_a = w5 & 0x3FF, stride_b = (w5 >> 10) & 0x3FF, stride_o = (w5 >> 20) & 0x3FF;
    const uint64_t cost = vector_cost(uint64_t{L} * R, into);
    if (uint64_t{L} * R > budget) return cost;
    budget -= uint64_t{L} * R;

    const i128 k = int32_t(constant);
    const unsigned out_bits = 8u << so;
    // The scaled add of kind 1 with bit 17 wraps like an add.
    const bool scaled_add = kind == 1 && by_k;
    const bool wraps = (kind == 0 || scaled_add) && so == 2;
    auto limit = [&](i128 x) { return wraps ? i128(int32_t(uint32_t(u128(x)))) : saturate(x, out_bits); };
    auto wrap_add = [](i128 x, i128 y) { return i128(u128(x) + u128(y)); };
    auto wrap_sub = [](i128 x, i128 y) { return i128(u128(x) - u128(y)); };
    auto wrap_mul = [](i128 x, i128 y) { return i128(u128(x) * u128(y)); };

    for (uint32_t r = 0; r < R; ++r) {
        const uint32_t ra = A + r * stride_a, rb = B + r * stride_b, ro = O + r * stride_o;
        if (kind == 0) {
            if (acc) {
                store(m, ro, so, 0, 0);
                continue;
            }
            for (uint32_t i = 0; i < L; ++i) {
                i128 a = load(m, ra, sa, i), b = load(m, rb, sb, i);
                i128 y = limit(sub ? wrap_sub(b, a) : wrap_add(b, a));
                if (no_neg && y < 0) y = 0;
                store(m, ro, so, i, int64_t(y));
            }
            continue;
        }
        if (kind == 2) {
            i128 sum_re = 0, sum_im = 0;
            for (uint32_t i = 0; i < L; ++i) {
                i128 ar = load(m, ra, sa, 2 * i), ai = load(m, ra, sa, 2 * i + 1);
                i128 br = load(m, rb, sb, 2 * i), bi = load(m, rb, sb, 2 * i + 1);
                if (conj_a) ai = -ai;
                if (conj_b) bi = -bi;
                i128 re = wrap_sub(wrap_mul(ar, br), wrap_mul(ai, bi));
                i128 im = wrap_add(wrap_mul(ar, bi), wrap_mul(ai, br));
                if (acc) {
                    sum_re = wrap_add(sum_re, re);
                    sum_im = wrap_add(sum_im, im);
                    continue;
                }
                i128 parts[2] = {vshift(re, s), vshift(im, s)};
                for (unsigned q = 0; q < 2; ++q) {
                    if (into) {
                        i128 old = load(m, ro, so, 2 * i + q);
                        parts[q] = sub ? wrap_sub(old, parts[q]) : wrap_add(old, parts[q]);
                    }
                    store(m, ro, so, 2 * i + q, int64_t(limit(parts[q])));
                }
            }
            if (acc) {
                store(m, ro, so, 0, int64_t(limit(vshift(sum_re, s))));
                store(m, ro, so, 1, int64_t(limit(vshift(sum_im, s))));
            }
            continue;
        }
        // Kinds 1 and 3.
        const uint32_t count = kind == 3 && magnitude && !maximum && !minimum ? L / 2 : L;
        const bool summing = acc && !scaled_add;
        i128 sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            i128 y;
            if (kind == 1) {
                i128 a = load(m, ra, sa, i), b = load(m, rb, sb, i);
                if (scaled_add) {
                    i128 t = saturate(vshift(wrap_mul(b, k), s), 32);
                    y = sub ? wrap_sub(a, t) : wrap_add(a, t);
                } else {
                    y = wrap_mul(a, b);
                }
            } else {
                if (maximum || minimum) {
                    i128 a = load(m, ra, sa, i);
                    y = maximum ? (a > k ? a : k) : (a < k ? a : k);
                } else if (magnitude) {
                    i128 re = load(m, ra, sa, 2 * i), im = load(m, ra, sa, 2 * i + 1);
                    y = wrap_add(wrap_mul(re, re), wrap_mul(im, im));
                } else if (square) {
                    i128 a = load(m, ra, sa, i);
                    y = wrap_mul(a, by_k ? k : a);
                } else {
                    y = load(m, ra, sa, i);
                }
            }
            if (summing) {
                sum = wrap_add(sum, y);
                continue;
            }
            if (!scaled_add) y = vshift(y, s);
            if (into && kind == 1 && !scaled_add) {
                i128 old = load(m, ro, so, i);
                y = sub ? wrap_sub(old, y) : wrap_add(old, y);
            }
            y = limit(y);
            if (no_neg && y < 0) y = 0;
            store(m, ro, so, i, int64_t(y));
        }
        if (summing) store(m, ro, so, 0, int64_t(limit(vshift(sum, s))));
    }
    return cost;
}

}  // namespace zt9::soc::hwdsp
