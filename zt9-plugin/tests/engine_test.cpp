/*
 * Boots the emulated machine from the test tone package and checks cycles, audio samples,
 * programmed flash and queued key changes. The tests move time themselves by calling run, and they
 * hand in MIDI bytes and key changes between steps. Boot is also given bad sector lists and a
 * short package, which it must refuse.
 */
#include "engine.hpp"
#include "tone_firmware.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zt9::plugin {
namespace {

using engine::Machine;
using soc::periph::Action;

std::unique_ptr<Machine> tone_machine(uint16_t mhz = 240) {
    static const std::vector<uint8_t> pkg = test::tone_package();
    auto m = engine::boot(pkg, {}, mhz, false);
    // A plain EXPECT, because ASSERT cannot be used in a function that returns a value. The
    // message is evaluated on failure alone, so error() is not touched after a good boot. Callers
    // must check the returned pointer for null.
    EXPECT_TRUE(m) << m.error();
    return m ? std::move(*m) : nullptr;
}

// Runs steps until `frames` stereo frames came out; their left samples.
std::vector<int16_t> run_frames(Machine& m, std::size_t frames) {
    std::vector<int16_t> left;
    // Whole steps are appended, so the result can be longer than `frames`. The step limit ends the
    // loop if the machine stops producing audio.
    for (int i = 0; i < 100000 && left.size() < frames; ++i) {
        auto halt = m.run();
        EXPECT_FALSE(halt) << *halt;
        if (halt) break;
        auto& a = m.m.soc.audio;
        for (std::size_t k = 0; k + 1 < a.size(); k += 2) left.push_back(a[k]);
        a.clear();
    }
    return left;
}

TEST(EngineMachine, AStepRunsTwentyThousandCycles) {
    auto m = tone_machine();
    ASSERT_TRUE(m);
    uint64_t c = m->cycles();
    ASSERT_FALSE(m->run());
    EXPECT_GE(m->cycles() - c, engine::STEP_CYCLES);
    EXPECT_EQ(m->rate(), 240'000'000u);
}

TEST(EngineMachine, TheToneFirmwareSoundsANoteUntilItsRelease) {
    auto m = tone_machine();
    ASSERT_TRUE(m);
    auto quiet = run_frames(*m, 2000);
    for (int16_t s : quiet) ASSERT_EQ(s, 0);
    for (uint8_t b : {0x90, 60, 100}) m->m.soc.periph.apply(Action::midi(b));
    auto on = run_frames(*m, 4410);
    int loud = 0;
    // Counts samples well away from zero. Asking for 3000 of at least 4410 leaves room for the
    // delay before the note sounds.
    for (int16_t s : on) loud += std::abs(s) > 8000;
    EXPECT_GT(loud, 3000);
    for (uint8_t b : {0x80, 60, 0}) m->m.soc.periph.apply(Action::midi(b));
    auto off = run_frames(*m, 4410);
    // The first 1000 frames after the release may still carry sound; from there on each sample
    // must be exactly zero.
    for (std::size_t i = 1000; i < off.size(); ++i) ASSERT_EQ(off[i], 0) << i;
    // Again: sound, then silence.
    for (uint8_t b : {0x90, 62, 100}) m->m.soc.periph.apply(Action::midi(b));
    auto again = run_frames(*m, 4410);
    loud = 0;
    for (int16_t s : again) loud += std::abs(s) > 8000;
    EXPECT_GT(loud, 3000);
    for (uint8_t b : {0x80, 62, 0}) m->m.soc.periph.apply(Action::midi(b));
    off = run_frames(*m, 4410);
    for (std::size_t i = 1000; i < off.size(); ++i) ASSERT_EQ(off[i], 0) << i;
    // The note-ons programmed their bytes of flash.
    EXPECT_EQ(m->m.soc.flash.data[test::NOTE_FLASH], test::NOTE_MARK);
    EXPECT_EQ(m->m.soc.flash.data[test::NOTE_FLASH + 1], test::NOTE_MARK);
    EXPECT_EQ(m->m.soc.flash.data[test::NOTE_FLASH + 2], 0xFF);
    // Both marks lie in the same sector, so two programmed bytes still count as one changed
    // sector.
    EXPECT_EQ(m->m.changed_sectors().size(), 1u);
}

TEST(EngineBoot, BadSectorsAndPackagesAreRefused) {
    const auto pkg = test::tone_package();
    EXPECT_EQ(engine::boot(pkg, {{0x1000, Bytes(4095)}}, 240, false).error(), "invalid flash sector offset or length");
    engine::SectorList many;
    // Aligned, full-sized and distinct sectors, so their number is the one thing wrong with the
    // list.
    for (uint32_t i = 0; i < 257; ++i) many.push_back({i * 4096, Bytes(4096)});
    EXPECT_EQ(engine::boot(pkg, many, 240, false).error(), "too many flash sectors");
    EXPECT_EQ(engine::boot(pkg, {{0x1000, Bytes(4096)}, {0x1000, Bytes(4096)}}, 240, false).error(),
              "duplicate flash sector");
    EXPECT_FALSE(engine::boot(Bytes(10), {}, 240, false));
}

}  // namespace
}  // namespace zt9::plugin

namespace zt9::plugin {
namespace {

TEST(EngineKeys, ChangesOfOneControlTakeEffectATenthOfASecondApart) {
    auto m = tone_machine();
    ASSERT_TRUE(m);
    const uint64_t ms = m->rate() / 1000;
    const uint64_t t0 = m->cycles();
    auto at = [&](uint64_t t) {
        while (m->cycles() < t0 + t * ms) ASSERT_FALSE(m->run());
    };
    const bool states[] = {true, false, true, false, true};
    for (int k = 0; k < 5; ++k) {
        at(uint64_t(10 * k));
        engine::key(*m, engine::Key{states[k], 12});
    }
    // The first press at once; the next three queued 100 ms apart from it; the fifth dropped.
    const auto& q = m->m.soc.periph.queue;
    ASSERT_EQ(q.size(), 3u);
    // One immediate press and three queued changes put key_next four gaps after the first. At 240
    // MHz a millisecond is 240,000 cycles, so first is key_next minus 96,000,000.
    uint64_t first = m->key_next[12] - 4 * 100 * ms;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(q[i].at, first + (i + 1) * 100 * ms) << i;
        EXPECT_EQ(q[i].action.value, i % 2 ? 1 : 0) << i;
    }
    EXPECT_LE(first, t0 + ms);
    // A release of a control never pressed is ignored.
    engine::key(*m, engine::Key{false, 30});
    EXPECT_EQ(q.size(), 3u);
}

}  // namespace
}  // namespace zt9::plugin
