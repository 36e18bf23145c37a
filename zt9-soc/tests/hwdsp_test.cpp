/*
 * Drives the DSP block through its register interface and compares what it leaves in memory with
 * results worked out separately. A test writes job records and input data into a flat memory,
 * starts the list through the control register and reads the output straight away, because the
 * work is carried out inside that register write. Simulated time shows only in done_time and in
 * the status bits, which depend on the cycle passed to each read. Transforms are checked against a
 * direct long double sum, vector jobs against a table of hand-worked cases. The remaining tests
 * cover costs, the work budget, register behaviour and addresses outside memory.
 */
#include "zt9/soc/hwdsp.hpp"
#include "zt9/testkit/case_name.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

namespace zt9::soc::hwdsp {
namespace {

constexpr uint32_t RAM = 0x1C00000;
constexpr uint32_t LIST = RAM + 0x100;
// Input and output lie 0xF000 bytes apart. The longest transform input here, 4093 complex points
// of 8 bytes, takes 32744 bytes and so stays clear of OUT.
constexpr uint32_t IN = RAM + 0x1000;
constexpr uint32_t OUT = RAM + 0x10000;
constexpr uint32_t CTL = BASE, LISTREG = BASE + 4, KREG = BASE + 8;

struct Fixture {
    VecMem mem{RAM, 0x40000};
    HwDsp dsp;

    void put(uint32_t a, uint32_t v) { mem.wr(a, v); }
    int32_t get(uint32_t a) { return int32_t(mem.rd(a)); }
    // Starts `jobs` jobs of the list at LIST at cycle `now`.
    void start(uint32_t jobs, bool vector, uint64_t now = 1000) {
        // The list address has to be in place first, since the control write below runs the jobs
        // at once.
        dsp.write(LISTREG, LIST, now, mem);
        // The job count sits in bits 8 to 15; the modulo keeps a larger count from spilling into
        // bit 16 and above.
        dsp.write(CTL, HwDsp::START | HwDsp::CLEAR_DONE | (vector ? HwDsp::VECTOR : 0) | (jobs % 256) << 8, now, mem);
    }
    // Transform records are 16 bytes apart, and only their first three words are filled in. Vector
    // records need more words and are written by their own tests.
    void transform_job(uint32_t j, uint32_t flags, uint32_t in, uint32_t out) {
        put(LIST + 16 * j, flags);
        put(LIST + 16 * j + 4, in);
        put(LIST + 16 * j + 8, out);
    }
};

uint32_t tflags(uint32_t n, bool real, bool inverse) {
    return n << 16 | (real ? T_REAL : 0) | (inverse ? T_INVERSE : 0);
}

// The textbook transform, each twiddle from its exact angle.
std::vector<cplx> naive(const std::vector<cplx>& x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<cplx> X(n);
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle within one turn, so large products cost no
            // precision. The forward transform has the negative exponent.
            long double a = 2 * std::numbers::pi_v<long double> * ((j * k) % n) / n * (inverse ? 1 : -1);
            re += x[j].real() * std::cos(a) - x[j].imag() * std::sin(a);
            im += x[j].real() * std::sin(a) + x[j].imag() * std::cos(a);
        }
        X[k] = cplx(double(re), double(im));
    }
    return X;
}

// The inverse scales by the power of two at or below n, not by n itself: for n = 12 the factor is
// 1/8, so a round trip gains 12/8 = 1.5.
double inverse_scale(uint32_t n) { return std::ldexp(1.0, -int(std::floor(std::log2(double(n))))); }

// ------------------------------------------------------------------ transforms

class Transform : public ::testing::TestWithParam<uint32_t> {};

// Each form of the transform, run as a job, against the textbook sum: every
// written word within one of the exact value (the block rounds each once).
TEST_P(Transform, MatchesTheTextbookSumInEveryForm) {
    const uint32_t n = GetParam();
    std::mt19937 rng(n);
    // The amplitude shrinks with n so that no sum reaches 2^28, where the 29-bit results wrap. At
    // n = 1024 it is 65536, and 1024 such samples add up to 2^26, which leaves room for the
    // complex terms.
    const int amp = int(std::min<uint32_t>(1u << 20, (1u << 26) / n));
    std::uniform_int_distribution<int32_t> d(-amp, amp);
    for (int mode = 0; mode < 4; ++mode) {
        const bool real = mode & 1, inverse = mode & 2;
        SCOPED_TRACE(testing::Message() << "n " << n << (real ? " real" : " complex") << (inverse ? " inverse" : " forward"));
        Fixture f;
        const uint32_t flags = tflags(n, real, inverse);
        std::vector<int32_t> words(input_words(flags));
        for (auto& w : words) w = d(rng);
        for (uint32_t i = 0; i < words.size(); ++i) f.put(IN + 4 * i, uint32_t(words[i]));
        // The fill reaches past the longest output, 2n words for the complex forms, so the word
        // after the result has a known value to check.
        for (uint32_t i = 0; i < 2 * n + 4; ++i) f.put(OUT + 4 * i, 0xDEADBEEF);
        f.transform_job(0, flags, IN, OUT);
        f.start(1, false);

        std::vector<cplx> x(n);
        if (!real)
            for (uint32_t i = 0; i < n; ++i) x[i] = cplx(words[2 * i], words[2 * i + 1]);
        else if (!inverse)
            for (uint32_t i = 0; i < n; ++i) x[i] = cplx(words[i], 0);
        else {
            // The half spectrum as the block unpacks it.
            x[0] = cplx(double(words[0]) - words[n | 1], 0);
            // Stops before the middle bin of an even length, which is handled by itself below.
            for (uint32_t k = 1; 2 * k < n; ++k) x[k] = cplx(words[2 * k], words[2 * k + 1]);
            // With an even n, both purely real bins take the other one's imaginary word into
            // account. For n = 8 the input is words 0 to 9: x[0] is word 0 minus word 9, and x[4]
            // is word 8 minus word 1. Random input leaves those imaginary words nonzero, so the
            // subtraction really is exercised.
            if (n % 2 == 0) x[n / 2] = cplx(double(words[n & ~1u]) - words[1], 0);
            // The upper bins mirror the lower ones as conjugates, which makes the result real;
            // that is why the real inverse compares real parts only.
            for (uint32_t k = n / 2 + 1; k < n; ++k) x[k] = std::conj(x[n - k]);
        }
        std::vector<cplx> X = naive(x, inverse);
        const double scale = inverse ? inverse_scale(n) : 1.0;
        std::vector<double> want;
        if (!real)
            for (const cplx& v : X) want.insert(want.end(), {v.real() * scale, v.imag() * scale});
        else if (!inverse)
            for (uint32_t k = 0; k <= n / 2; ++k) want.insert(want.end(), {X[k].real(), X[k].imag()});
        else
            for (const cplx& v : X) want.push_back(v.real() * scale);
        for (uint32_t i = 0; i < want.size(); ++i) ASSERT_NEAR(f.get(OUT + 4 * i), want[i], 1.0) << "word " << i;
        EXPECT_EQ(uint32_t(f.get(OUT + 4 * uint32_t(want.size()))), 0xDEADBEEFu) << "one word too many";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Transform, ::testing::Values(1u, 2u, 3u, 12u, 20u, 120u, 128u, 255u, 1024u));

// A real forward transform followed by the real inverse gives the samples
// back, times n / 2^floor(log2 n).
TEST(HwDsp, RealForwardThenInverseGivesTheSamplesBack) {
    for (uint32_t n : {8u, 12u, 20u, 120u, 1024u}) {
        Fixture f;
        std::vector<int32_t> x(n);
        // Gives a fixed, scattered sequence within -1000 to 1000: sample 0 is -1000 and sample 1
        // is 916.
        for (uint32_t i = 0; i < n; ++i) x[i] = int32_t(i * 7919 % 2001) - 1000;
        for (uint32_t i = 0; i < n; ++i) f.put(IN + 4 * i, uint32_t(x[i]));
        f.transform_job(0, tflags(n, true, false), IN, OUT);
        // Job 1 reads what job 0 wrote, so the list must run in order. With T_IN_PLACE the result
        // lands on its input at OUT, and the output address of 0 plays no part.
        f.transform_job(1, tflags(n, true, true) | T_IN_PLACE, OUT, 0);
        f.start(2, false);
        const double gain = n * inverse_scale(n);
        for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(f.get(OUT + 4 * i), x[i] * gain, 1.0) << "n " << n << " sample " << i;
    }
}

TEST(HwDsp, TransformEdgeCases) {
    {  // 8 real samples: 10 words, re and im of bins 0..4.
        Fixture f;
        for (uint32_t i = 0; i < 8; ++i) f.put(IN + 4 * i, 1);
        for (uint32_t i = 0; i < 12; ++i) f.put(OUT + 4 * i, 77);
        f.transform_job(0, tflags(8, true, false), IN, OUT);
        f.start(1, false);
        EXPECT_EQ(f.get(OUT), 8);
        for (uint32_t i = 1; i < 10; ++i) EXPECT_EQ(f.get(OUT + 4 * i), 0) << i;
        // Five bins fill words 0 to 9, so byte offset 40 is the first word that must stay
        // untouched.
        EXPECT_EQ(f.get(OUT + 40), 77);
    }
    // The inverse of a flat spectrum is an impulse of n / 2^floor(log2 n).
    for (auto [n, peak] : {std::pair{8u, 800}, std::pair{12u, 1200}}) {
        Fixture f;
        // Only the real words are set, 8 bytes apart; the imaginary words between them have to be
        // zero for the spectrum to be flat.
        for (uint32_t i = 0; i < n; ++i) f.put(IN + 8 * i, 800);
        f.transform_job(0, tflags(n, false, true), IN, OUT);
        f.start(1, false);
        EXPECT_EQ(f.get(OUT), peak) << n;  // 800 x n / 8
        EXPECT_EQ(f.get(OUT + 8), 0) << n;
    }
    {  // 2^28 wraps to -2^28 in 29 bits; halves round away from zero first.
        EXPECT_EQ(wrap29(0x1p28), -(1 << 28));
        EXPECT_EQ(wrap29(0x1p28 - 0.5), -(1 << 28));
        // Rounds to 2^28 - 1, the largest 29-bit value, and so does not wrap; the line above
        // rounds up to 2^28 and does.
        EXPECT_EQ(wrap29(0x1p28 - 0.6), (1 << 28) - 1);
        EXPECT_EQ(wrap29(-2.5), -3);
        EXPECT_EQ(wrap29(std::nan("")), 0);
        EXPECT_EQ(wrap29(1e300), -1);  // saturated to 2^63 - 1, whose low 29 bits are all ones
        Fixture f;
        // Bin 0 is the sum 2^27 + 2^27 = 2^28, which shows the wrap in a real job and not just in
        // the helper.
        f.put(IN, 1u << 27);
        f.put(IN + 8, 1u << 27);
        f.transform_job(0, tflags(2, false, false), IN, OUT);
        f.start(1, false);
        EXPECT_EQ(f.get(OUT), -(1 << 28));
        EXPECT_EQ(f.get(OUT + 4), 0);
    }
}

// Costs with the fixed figures and the formula; jobs over the limits leave
// their output alone but still count.
TEST(HwDsp, TransformCostsAndSkippedJobs) {
    EXPECT_EQ(transform_cost(1024, false), 15402u);
    EXPECT_EQ(transform_cost(120, true), 886u);
    EXPECT_EQ(transform_cost(4093, false), 73674u);
    EXPECT_EQ(transform_cost(1, true), 150u);
    EXPECT_EQ(transform_cost(1000, false), 15u * 1000 * 10 / 10);
    // These three figures fit n times the sum of its prime factors: 1024 = 2^10 gives 20 per
    // point, 12 = 2 x 2 x 3 gives 7, and 1 has no factors. A large prime such as 4093 is therefore
    // the costly case.
    EXPECT_EQ(transform_units(1024), 1024u * 20);
    EXPECT_EQ(transform_units(1), 0u);
    EXPECT_EQ(transform_units(12), 12u * 7);

    Fixture f;
    f.put(IN, 5);
    f.put(OUT, 99);
    f.transform_job(0, tflags(4093, false, false), IN, OUT);
    f.transform_job(1, tflags(1024, false, false), IN, OUT + 0x8000);
    f.start(2, false, 500);
    EXPECT_EQ(f.get(OUT), 99);  // 4093 x 4093 units: not computed
    EXPECT_EQ(f.get(OUT + 0x8000), 5);
    // The skipped job is charged its full time, so done_time doesn't reveal that it was left out.
    EXPECT_EQ(f.dsp.done_time, 500u + 73674 + 15402);
    EXPECT_EQ(f.dsp.jobs_run, 2u);
}

// ------------------------------------------------------------------ registers

TEST(HwDsp, StatusBitsFollowTheDoneTime) {
    Fixture f;
    f.transform_job(0, tflags(1024, false, false), IN, OUT);
    f.dsp.write(LISTREG, LIST, 100, f.mem);
    // Start, clear-done and a job count of 1 in one word.
    f.dsp.write(CTL, 0x141, 100, f.mem);
    const uint64_t done = 100 + 15402;
    EXPECT_EQ(f.dsp.done_time, done);
    uint32_t busy = f.dsp.read(CTL, 100);
    EXPECT_EQ(busy & 1, 1u);
    EXPECT_EQ(busy & 0x80, 0u);
    EXPECT_EQ(busy & 0x10000, 0u);
    // The finish time is exclusive for busy: one cycle earlier the status is unchanged, and at
    // exactly `done` it flips.
    EXPECT_EQ(f.dsp.read(CTL, done - 1), busy);
    uint32_t ready = f.dsp.read(CTL, done);
    EXPECT_EQ(ready, 0x10180u);  // bit 0 clear, bits 16 and 7 set, the job count kept
    f.dsp.write(CTL, 0x40, done + 5, f.mem);  // clears the done flag
    // The write replaced the job count with 0 and cleared bit 7, but bit 16 stays set after a
    // finished run.
    EXPECT_EQ(f.dsp.read(CTL, done + 5), 0x10000u);
    EXPECT_EQ(f.dsp.read(LISTREG, 0), LIST);
    EXPECT_EQ(f.dsp.read(BASE + 2, 0), 0u);

    // Start and store-only: stored, nothing runs.
    Fixture g;
    g.dsp.write(KREG, 0x1234, 0, g.mem);
    // Bit 7 means store-only when written and done when read, so it is missing from the value read
    // back as 0x101 while the start bit stays.
    g.dsp.write(CTL, 0x181, 50, g.mem);
    EXPECT_FALSE(g.dsp.has_run);
    EXPECT_EQ(g.dsp.jobs_run, 0u);
    EXPECT_EQ(g.dsp.read(CTL, 1000), 0x101u);
    EXPECT_EQ(g.dsp.read(KREG, 0), 0x1234u);
    EXPECT_EQ(g.mem.writes, 0u);

    f.dsp.chip_reset();
    EXPECT_EQ(f.dsp.read(CTL, done + 5), 0u);
    EXPECT_EQ(f.dsp.read(LISTREG, 0), 0u);
    // The reset clears the registers but not the running total of jobs.
    EXPECT_EQ(f.dsp.jobs_run, 1u);
}

// ------------------------------------------------------------------ vector jobs

struct VectorCase {
    const char* name;
    uint32_t w0;
    int shift;
    uint32_t length, rows;
    std::vector<int64_t> a, b, out_before;  // row-major, rows packed one after the other
    std::vector<int64_t> want;
    // Comes last with a default so that cases that don't use k can leave it out.
    int32_t k = 0;
};

// GoogleTest picks this up for failure messages; otherwise it would fall back to dumping the
// struct's bytes.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

uint32_t sizes(unsigned a, unsigned b, unsigned o) { return a << 6 | b << 8 | o << 10; }
// Each code is the base-2 logarithm of the element's bytes, which is why the strides below can be
// formed by shifting by it.
constexpr unsigned S8 = 0, S16 = 1, S32 = 2, S64 = 3;

class Vector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Vector, GivesTheElementResults) {
    const VectorCase& c = GetParam();
    Fixture f;
    const unsigned sa = (c.w0 >> 6) & 3, sb = (c.w0 >> 8) & 3, so = (c.w0 >> 10) & 3;
    const uint32_t A = IN, B = IN + 0x4000, O = OUT;
    for (uint32_t i = 0; i < c.a.size(); ++i) store(f.mem, A, sa, i, c.a[i]);
    for (uint32_t i = 0; i < c.b.size(); ++i) store(f.mem, B, sb, i, c.b[i]);
    for (uint32_t i = 0; i < c.out_before.size(); ++i) store(f.mem, O, so, i, c.out_before[i]);
    // Rows lie back to back: each row's stride is its own length of elements.
    const bool complex_rows = (c.w0 & 3) == 2;
    const uint32_t per_row = c.length * (complex_rows ? 2 : 1);
    // Bit 5 accumulates a row into a single result, so output rows shrink to one element, or to
    // two for a complex pair.
    const uint32_t out_row = c.w0 & (1u << 5) ? (complex_rows ? 2 : 1) : per_row;
    f.put(LIST, c.w0);
    f.put(LIST + 4, A);
    f.put(LIST + 8, B);
    f.put(LIST + 12, O);
    // Length takes bits 0 to 11, rows bits 12 to 23, and the signed shift the top byte: -4 becomes
    // 0xFC.
    f.put(LIST + 16, c.length | c.rows << 12 | uint32_t(uint8_t(int8_t(c.shift))) << 24);
    // The strides are in bytes, 10 bits each for A, B and the output. Two 32-bit elements per row
    // give 8.
    f.put(LIST + 20, (per_row << sa) | (per_row << sb) << 10 | (out_row << so) << 20);
    f.dsp.write(KREG, uint32_t(c.k), 0, f.mem);
    f.start(1, true, 0);
    for (uint32_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(load(f.mem, O, so, i), c.want[i]) << c.name << " element " << i;
    // The job started at cycle 0, so done_time is the cost itself.
    EXPECT_EQ(f.dsp.done_time, vector_cost(uint64_t{c.length} * (c.rows ? c.rows : 1), c.w0 & (1u << 15)));
}

// SUB takes A from B, not B from A: 5 and 3 give -2. With a product it takes the product from the
// output, 100 - 2 x 5 = 90. INTO adds to what the output already holds.
constexpr uint32_t SUB = 1u << 4, ACC = 1u << 5, CONJ_A = 1u << 12, CONJ_B = 1u << 13, SQ = 1u << 14, INTO = 1u << 15;
// BYK changes what SQ does: without it 300 is squared, with k = -3 it becomes -900. MAG reads
// pairs, so four elements give two results: 3, 4 gives 25.
constexpr uint32_t NONNEG = 1u << 16, BYK = 1u << 17, MAG = 1u << 18, MAX = 1u << 19, MIN = 1u << 20;

// Overflow depends on the output size: 32-bit results wrap, while 8, 16 and 64-bit ones saturate.
// The shift applies to the finished sum, 4 + 10 + 18 = 32 shifted by 2 giving 8, and sums may
// exceed 64 bits: 2^124 + 2^124 shifted by 64 is 2^61. In the scaled add only the scaled part is
// shifted and rounded, 3 x 5 / 2 = 7.5 to 8, then added to 10. Elements of out_before beyond the
// results must survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, Vector,
    ::testing::Values(
        VectorCase{"product 16-bit, shift 15", 1 | sizes(S16, S16, S16), 15, 2, 1, {0x4000, -0x4000}, {0x4000, 0x4000}, {}, {0x2000, -0x2000}},
        VectorCase{"add wraps at 32 bits", 0 | sizes(S32, S32, S32), 0, 1, 1, {1}, {0x7FFFFFFF}, {}, {-0x80000000ll}},
        VectorCase{"add saturates at 16 bits", 0 | sizes(S16, S16, S16), 0, 2, 1, {1, -1}, {0x7FFF, -0x8000}, {}, {0x7FFF, -0x8000}},
        VectorCase{"subtract, negatives to 0", 0 | SUB | NONNEG | sizes(S32, S32, S32), 0, 2, 1, {5, 1}, {3, 3}, {}, {0, 2}},
        VectorCase{"8-bit elements keep their neighbours", 0 | sizes(S8, S8, S8), 0, 3, 1, {1, 2, 100}, {10, 20, 100}, {0, 0, 0, 55}, {11, 22, 127, 55}},
        VectorCase{"rows with strides", 0 | sizes(S32, S32, S64), 0, 2, 3, {1, 2, 3, 4, 5, 6}, {10, 20, 30, 40, 50, 60}, {}, {11, 22, 33, 44, 55, 66}},
        VectorCase{"shift rounds halves away from zero", 3 | sizes(S32, S32, S32), 1, 4, 1, {3, -3, 5, -1}, {}, {}, {2, -2, 3, -1}},
        VectorCase{"negative shift moves left", 3 | sizes(S32, S32, S32), -4, 2, 1, {3, -3}, {}, {}, {48, -48}},
        VectorCase{"complex product, A conjugated", 2 | CONJ_A | sizes(S32, S32, S32), 0, 2, 1, {1, 2, 3, -1}, {3, 4, 0, 1}, {}, {11, -2, -1, 3}},
        VectorCase{"complex product, B conjugated, added", 2 | CONJ_B | INTO | sizes(S32, S32, S32), 0, 1, 1, {1, 2}, {3, 4}, {100, 100}, {111, 102}},
        VectorCase{"complex dot product", 2 | ACC | sizes(S16, S16, S32), 0, 2, 1, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, {-7 + -11, 16 + 52}},
        VectorCase{"dot product with shift", 1 | ACC | sizes(S16, S16, S32), 2, 3, 1, {1, 2, 3}, {4, 5, 6}, {9, 9}, {8, 9}},
        VectorCase{"product subtracted from the output", 1 | SUB | INTO | sizes(S32, S32, S32), 0, 2, 1, {2, 3}, {5, 7}, {100, 0}, {90, -21}},
        VectorCase{"scaled add", 1 | BYK | sizes(S32, S32, S32), 1, 2, 1, {10, 0x7FFFFFFF}, {3, 1}, {}, {10 + 8, -0x80000000ll + 2}, 5},
        VectorCase{"scaled add limits the scaled part", 1 | BYK | SUB | sizes(S32, S32, S64), 0, 1, 1, {0}, {0x40000000}, {}, {-0x7FFFFFFFll}, 4},
        VectorCase{"maximum with k", 3 | MAX | sizes(S32, S32, S32), 0, 3, 1, {-5, 7, 2}, {}, {}, {2, 7, 2}, 2},
        VectorCase{"minimum with k", 3 | MIN | sizes(S32, S32, S32), 0, 3, 1, {-5, 7, 2}, {}, {}, {-5, 2, 2}, 2},
        VectorCase{"squared magnitudes", 3 | MAG | sizes(S16, S16, S32), 0, 4, 1, {3, 4, -5, 12}, {}, {7, 7, 7}, {25, 169, 7}},
        VectorCase{"squares", 3 | SQ | sizes(S16, S16, S16), 0, 2, 1, {300, -200}, {}, {}, {0x7FFF, 0x7FFF}},
        VectorCase{"times k", 3 | SQ | BYK | sizes(S32, S32, S32), 0, 2, 1, {300, -200}, {}, {}, {-900, 600}, -3},
        VectorCase{"64-bit product saturates", 1 | sizes(S64, S64, S64), 0, 2, 1, {int64_t(1) << 62, -(int64_t(1) << 62)}, {4, 4}, {},
                   {INT64_MAX, INT64_MIN}},
        VectorCase{"sum of products of 64-bit elements", 1 | ACC | sizes(S64, S64, S64), 64, 2, 1, {int64_t(1) << 62, int64_t(1) << 62},
                   {int64_t(1) << 62, int64_t(1) << 62}, {}, {int64_t(1) << 61}},
        VectorCase{"add with accumulate clears index 0", 0 | ACC | sizes(S32, S32, S32), 0, 3, 2, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1},
                   {9, 9, 9, 9, 9, 9}, {0, 0, 9, 9}}),
    [](const auto& info) { return testkit::case_name(info.param.name); });

// The work budget covers the whole list: a job that no longer fits is
// skipped, later ones that fit still run, and every job is counted.
TEST(HwDsp, TheWorkBudgetCoversTheWholeList) {
    Fixture f;
    auto job = [&](uint32_t j, uint32_t w0, uint32_t L, uint32_t R, uint32_t out) {
        // Vector records are 32 bytes apart, twice the spacing of transform records.
        const uint32_t r = LIST + 32 * j;
        f.put(r, w0);
        f.put(r + 4, IN);
        f.put(r + 8, IN);
        f.put(r + 12, out);
        f.put(r + 16, L | R << 12);
        // Only the output has a stride, 4 bytes a row; both input strides are 0, so each row
        // rereads the same elements.
        f.put(r + 20, 4u << 20);
    };
    f.put(IN, 21);
    // 4095 x 4095 units that write only one element per row.
    job(0, 0 | ACC | sizes(S32, S32, S32), 4095, 4095, OUT + 0x8000);
    // Had this job run, its first element would have put 21 + 21 = 42 at OUT, where the test
    // expects the 7 to survive.
    job(1, 0 | sizes(S32, S32, S32), 4095, 3, OUT);         // 12285 units: more than is left
    job(2, 0 | sizes(S32, S32, S32), 1, 2, OUT + 0x4);      // fits in what is left
    f.put(OUT, 7);
    f.put(OUT + 4, 7);
    f.start(3, true, 0);
    EXPECT_EQ(f.get(OUT), 7);
    EXPECT_EQ(f.get(OUT + 4), 42);
    EXPECT_EQ(f.get(OUT + 8), 42);
    // All three jobs are charged, the skipped one included.
    EXPECT_EQ(f.dsp.done_time, vector_cost(4095u * 4095, false) + vector_cost(4095u * 3, false) + vector_cost(2, false));
}

// Addresses and lengths come from the guest: the view is asked for every
// word, and a view over a small buffer is never read or written outside it.
TEST(HwDsp, GuestAddressesOnlyReachTheView) {
    VecMem mem(RAM, 0x200);
    HwDsp dsp;
    mem.wr(RAM, tflags(1024, false, false));
    mem.wr(RAM + 4, 0xFFFFFFF0);  // input wraps around the address space
    mem.wr(RAM + 8, RAM + 0x1F8);  // output runs past the end
    mem.wr(RAM + 16, 1 | sizes(S64, S64, S64));
    // A 64-bit element here starts in the last word of the view and ends beyond it.
    mem.wr(RAM + 20, RAM + 0x1FC);
    mem.wr(RAM + 24, RAM + 0x1FC);
    mem.wr(RAM + 28, 0x80000000u);
    mem.wr(RAM + 32, 4095 | 2u << 12);
    // Sets all three strides to 1023 bytes, the largest value, which also makes the second row's
    // addresses unaligned.
    mem.wr(RAM + 36, 0x3FFFFFFF);
    dsp.write(LISTREG, RAM, 0, mem);
    dsp.write(CTL, 1, 0, mem);
    dsp.write(LISTREG, RAM + 16, 0, mem);
    // Both starts leave the count field at 0 and come at cycle 0, before the first has reached its
    // finish time; together they must still count two jobs.
    dsp.write(CTL, 1 | HwDsp::VECTOR, 0, mem);
    EXPECT_EQ(dsp.jobs_run, 2u);
    // The view holds just 128 words while the transform alone has 2048 input words, so requests
    // outside it have to be counted as well.
    EXPECT_GT(mem.reads, 4096u);
}

}  // namespace
}  // namespace zt9::soc::hwdsp
