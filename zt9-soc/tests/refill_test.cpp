// Refill tracking of the audio output halves.
#include "zt9/soc/refill.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zt9::soc::refill {
namespace {

using Half = std::vector<uint32_t>;

constexpr uint32_t A = 0x1C20000;
constexpr uint32_t B = 0x1C20100;

uint32_t s(int32_t v) { return static_cast<uint32_t>(v); }

// Samples alternate left and right, and each channel is measured alone: -512 to 513 spans 1025 and
// counts, while -512 to 512 spans 1024 and does not. The case from INT32_MIN to INT32_MAX needs a
// difference wider than 32 signed bits, or it would wrap to -1.
TEST(Refill, SignalIsAPeakToPeakAbove1024InEitherChannel) {
    struct Case {
        const char* name;
        Half half;
        bool signal;
    };
    for (const Case& c : {
             Case{"empty", {}, false},
             Case{"constant", {s(5000), s(5000), s(5000), s(5000)}, false},
             Case{"left spans 1025", {s(-512), 0, s(513), 0}, true},
             Case{"left spans 1024", {s(-512), 0, s(512), 0}, false},
             Case{"right spans 1025", {0, s(-1000), 0, s(25)}, true},
             Case{"channels apart, each flat", {s(-3000), s(3000), s(-3000), s(3000)}, false},
             Case{"signed extremes", {s(INT32_MIN), 0, s(INT32_MAX), 0}, true},
             Case{"one sample", {s(7)}, false},
         })
        EXPECT_EQ(Refill::carries_signal(c.half), c.signal) << c.name;
}

const Half TONE = {s(-2000), s(2000), s(2000), s(-2000)};
// Differs from TONE in two left samples, so after it is stored at B a later TONE there counts as
// new content.
const Half TONE2 = {s(-2100), s(2000), s(2100), s(-2000)};
const Half QUIET = {0, 0, 0, 0};

TEST(Refill, TheSameNonSilentHalfAgainAtTheSameAddressIsStarved) {
    Refill r;
    r.half(A, TONE);
    r.half(B, TONE2);
    EXPECT_EQ(r.starved, 0u);
    r.half(A, TONE);
    EXPECT_EQ(r.starved, 1u);
    r.half(B, TONE);  // fresh content at B
    EXPECT_EQ(r.starved, 1u);
}

TEST(Refill, SilenceRepeatedIsNotStarvedNorIsTheSameToneAtAnotherAddress) {
    Refill r;
    r.half(A, QUIET);
    r.half(A, QUIET);
    r.half(B, TONE);
    r.half(A, TONE);
    EXPECT_EQ(r.starved, 0u);
}

TEST(Refill, ElevenHalvesAlternatingSignalAndSilenceCountAsStarved) {
    Refill r;
    // Distinct tones so that no half repeats its slot's copy.
    auto tone = [](int k) { return Half{s(-2000 - k), 0, s(2000 + k), 0}; };
    // QUIET at B does repeat its slot's copy, but silent repeats are not counted, so starved can
    // rise here only through the alternating history.
    for (int i = 0; i < 10; ++i) r.half(i % 2 ? B : A, i % 2 ? QUIET : tone(i));
    EXPECT_EQ(r.starved, 0u);  // ten seen: 0101010101 is not yet the pattern
    r.half(A, tone(10));       // 10101010101 with signal newest
    EXPECT_EQ(r.seen, 11u);
    // 0x555 is 10101010101 in binary, one bit for each half: six signals around five silences.
    EXPECT_EQ(r.history & 0x7FF, 0x555u);
    EXPECT_EQ(r.starved, 1u);
    r.half(B, QUIET);          // 01010101010: no
    EXPECT_EQ(r.starved, 1u);
}

// Two halves are remembered. The third address takes A's slot, so B still matches and gives the
// one count, while the last TONE at A finds no copy to match although its content is unchanged.
TEST(Refill, ReplacedSlotsAlternate) {
    Refill r;
    r.half(A, TONE);
    r.half(B, TONE2);
    r.half(0x1C20200, TONE);  // replaces A's slot
    r.half(B, TONE2);         // B is still remembered
    EXPECT_EQ(r.starved, 1u);
    r.half(A, TONE);          // A was forgotten
    EXPECT_EQ(r.starved, 1u);
}

TEST(Refill, ChipResetForgetsTheRememberedHalves) {
    Refill r;
    r.half(A, TONE);
    r.chip_reset();
    r.half(A, TONE);
    EXPECT_EQ(r.starved, 0u);
}

}  // namespace
}  // namespace zt9::soc::refill
