#include "clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zt9::plugin::clock {
namespace {

using Ev = std::pair<uint32_t, uint8_t>;

std::vector<Ev> run(Clock& c, const Inputs& in) {
    Events out;
    c.block(in, out);
    std::vector<Ev> v;
    for (uint32_t i = 0; i < out.count; ++i) v.emplace_back(out.list[i].offset, out.list[i].status);
    return v;
}

Inputs playing(double rate, uint32_t frames, std::optional<double> pos, double tempo = 120) {
    Inputs in;
    in.playing = true;
    in.tempo = tempo;
    in.position = pos;
    in.rate = rate;
    in.frames = frames;
    return in;
}

TEST(MidiClock, TicksFollowTheHostPosition) {
    Clock c;
    c.transport = 1;  // already playing: no start
    EXPECT_EQ(run(c, playing(48000, 512, 0.0)), (std::vector<Ev>{{0, TICK}}));
    // The next block, 512 samples later: the stored tick 1 at (1 - 0.512) / 0.001.
    EXPECT_EQ(run(c, playing(48000, 512, 512.0 / 24000.0)), (std::vector<Ev>{{488, TICK}}));
}

TEST(MidiClock, AStartGoesOutOnTheNextQuarterNote) {
    Clock c;
    Inputs stopped = playing(48000, 512, 0.5);
    stopped.playing = false;
    EXPECT_TRUE(run(c, stopped).empty());
    // From 0.5 quarter notes (tick 12), one tick every 1000 samples.
    std::vector<Ev> all;
    double pos = 0.5;
    for (int b = 0; b < 30; ++b) {
        for (Ev e : run(c, playing(48000, 512, pos))) all.emplace_back(e.first + 512 * b, e.second);
        pos += 512.0 / 24000.0;
    }
    ASSERT_GE(all.size(), 14u);
    EXPECT_EQ(all[0], (Ev{0, TICK}));  // tick 12
    // Ticks 12..23 as clocks, then the start on tick 24, its clock 48 samples (1 ms) later.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(all[std::size_t(k)].second, TICK);
    EXPECT_EQ(all[12], (Ev{12000, START}));
    EXPECT_EQ(all[13], (Ev{12048, TICK}));
}

TEST(MidiClock, ATickPastTheBlockIsCarried) {
    // 120 BPM at 48 kHz with no position: the first tick of the call starts
    // the transport. A start pending with the next tick 20 samples away.
    Clock c;
    c.transport = 1;
    c.start_pending = true;
    c.next_tick = 20 * 0.001;
    Inputs first = playing(48000, 32, std::nullopt);
    auto e = run(c, first);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (Ev{20, START}));
    EXPECT_EQ(c.pending_tick, 36u);
    EXPECT_TRUE(run(c, playing(48000, 32, std::nullopt, 0.0)).empty());  // no tempo: only the carry moves
    EXPECT_EQ(c.pending_tick, 4u);
    e = run(c, playing(48000, 32, std::nullopt, 0.0));
    EXPECT_EQ(e, (std::vector<Ev>{{4, TICK}}));
}

TEST(MidiClock, StopsAndHostSync) {
    Clock c;
    c.transport = 1;
    Inputs off = playing(48000, 256, 1.0);
    off.hostsync = false;
    EXPECT_EQ(run(c, off), (std::vector<Ev>{{0, STOP}}));
    EXPECT_TRUE(run(c, off).empty());
    // On again while playing: ticks resume without a start.
    auto e = run(c, playing(48000, 2048, 1.0));
    ASSERT_FALSE(e.empty());
    for (Ev x : e) EXPECT_EQ(x.second, TICK);
    // The host stops; a reset while playing stops at the next block.
    Inputs stopped = playing(48000, 256, 2.0);
    stopped.playing = false;
    EXPECT_EQ(run(c, stopped), (std::vector<Ev>{{0, STOP}}));
    run(c, playing(48000, 256, 2.0));
    c.reset();
    EXPECT_EQ(c.transport, 0);
    auto r = run(c, stopped);
    EXPECT_EQ(r, (std::vector<Ev>{{0, STOP}}));
}

TEST(MidiClock, RealignsOnlyOnJumpsOfTwoTicksOrMore) {
    Clock c;
    c.transport = 1;
    run(c, playing(48000, 512, 0.0));  // next tick 1 stored
    // The host is 1.5 ticks off its expected place: the clock keeps its count.
    run(c, playing(48000, 512, (0.512 + 1.5) / 24.0));
    ASSERT_TRUE(c.next_tick);
    EXPECT_EQ(*c.next_tick, 3.0);
    // 10 ticks off: re-aligned to the host.
    run(c, playing(48000, 512, 100.0 / 24.0));
    EXPECT_EQ(*c.next_tick, 101.0);
}

TEST(MidiClock, NoMoreThan256EventsABlock) {
    Clock c;
    c.transport = 1;
    Events out;
    c.block(playing(48000, 48000, 0.0, 1000.0), out);
    EXPECT_EQ(out.count, 256u);
    EXPECT_FALSE(c.next_tick);
    Inputs no_tempo = playing(48000, 512, 0.0);
    no_tempo.tempo.reset();
    EXPECT_TRUE(run(c, no_tempo).empty());
}

}  // namespace
}  // namespace zt9::plugin::clock
