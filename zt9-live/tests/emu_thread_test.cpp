// The emulation thread driven by a fake clock: wall-time pacing and its forgiven lag, audio
// pacing, rationed jobs, timed releases, the shared records, the status text, and the flash
// saved once at the end.
#include "emu_thread.hpp"
#include "picture.hpp"
#include "images.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zt9::live::test {
namespace {

// Time moves only when the thread sleeps (or a job says so); `on_sleep` sees each sleep.
class FakeClock final : public MonoClock {
public:
    uint64_t t = 1'000'000'000;
    std::function<void(FakeClock&)> on_sleep;
    uint64_t sleeps = 0;
    uint64_t now_ns() override { return t; }
    void sleep_ns(uint64_t ns) override {
        t += ns;
        ++sleeps;
        if (on_sleep) on_sleep(*this);
    }
};

constexpr uint64_t MS = 1'000'000;

struct Rig {
    TempDir dir;
    FakeClock clock;
    std::optional<EmulationContext> ctx;
    uint64_t start = clock.t;

    explicit Rig(const std::vector<uint8_t>& image) {
        write_image(dir / "image.bin", image);
        Opts o;
        o.bin = dir / "image.bin";
        o.entry = IMAGE_ENTRY;
        auto m = Machine::create(o);
        EXPECT_TRUE(m.has_value());
        ctx.emplace(std::move(*m));
        ctx->clock = &clock;
        ctx->headless = true;
        ctx->jobs = std::make_shared<Channel<Job>>();
    }
    double wall_ms() const { return double(clock.t - start) / 1e6; }
    // Stops the thread once the fake wall clock has passed `ms`.
    void quit_after(double ms, std::function<void(FakeClock&)> also = {}) {
        auto quit = ctx->quit;
        clock.on_sleep = [this, ms, quit, also](FakeClock& c) {
            if (also) also(c);
            if (wall_ms() >= ms) quit->store(true);
        };
    }
};

struct Seen {
    double wall, emulated;
};

TEST(LiveEmuThread, WallPacingStaysWithin60MsAhead) {
    Rig rig(idle_image());
    std::vector<Seen> seen;
    auto jobs = rig.ctx->jobs;
    rig.quit_after(1500, [&](FakeClock&) {
        double wall = rig.wall_ms();
        jobs->send([&seen, wall](Machine& m) { seen.push_back({wall, double(m.now()) * 1000.0 / double(m.clock())}); });
    });
    auto status = rig.ctx->status;
    emulation_thread(std::move(*rig.ctx));
    ASSERT_GT(seen.size(), 1000u);
    for (const Seen& s : seen) {
        EXPECT_LE(s.emulated, s.wall + 60.0 + 0.2) << s.wall;
        EXPECT_GE(s.emulated, s.wall + 60.0 - 1.0 - 0.2) << s.wall;
    }
    // Headless: the status text is kept up to date, never echoed.
    std::string st = status->copy();
    EXPECT_TRUE(std::regex_match(st, std::regex(R"(\d+\.\d\dx real time \| 240 MHz \| audio 0 ms queued \(target 50\), 0 underruns)")))
        << st;
}

TEST(LiveEmuThread, ALagPast250MsIsForgivenDownTo60) {
    Rig rig(idle_image());
    std::vector<Seen> seen;
    auto jobs = rig.ctx->jobs;
    bool jumped = false;
    rig.quit_after(1000, [&](FakeClock& c) {
        // The process was suspended for 400 ms.
        if (!jumped && rig.wall_ms() >= 500) {
            jumped = true;
            c.t += 400 * MS;
        }
        double wall = rig.wall_ms();
        jobs->send([&seen, wall](Machine& m) { seen.push_back({wall, double(m.now()) * 1000.0 / double(m.clock())}); });
    });
    emulation_thread(std::move(*rig.ctx));
    ASSERT_FALSE(seen.empty());
    // 340 ms behind: the reference moves by 280 ms, so the run is 60 ms behind it and then runs
    // to 60 ms ahead of it; no burst catches up the rest.
    const Seen& last = seen.back();
    EXPECT_NEAR(last.emulated, last.wall - 280.0 + 60.0, 3.0);
}

TEST(LiveEmuThread, AudioPacingKeepsTheQueueAtTheTarget) {
    Rig rig(tone_image());
    rig.ctx->audio_out = true;
    rig.ctx->latency_ms = 50;
    auto audio = rig.ctx->audio;
    rig.quit_after(800);
    emulation_thread(std::move(*rig.ctx));
    EXPECT_TRUE(audio->primed.load());
    // Nothing plays the queue: it fills to the 50 ms target (4410 samples) and the emulation
    // waits there, instead of running on with wall time.
    EXPECT_GE(audio->queued(), 4410u);
    EXPECT_LT(audio->queued(), 4410u + 400u);
}

TEST(LiveEmuThread, WithoutAnOutputTheQueueGrowsTo250Ms) {
    Rig rig(tone_image());
    auto audio = rig.ctx->audio;
    rig.quit_after(700);
    emulation_thread(std::move(*rig.ctx));
    EXPECT_EQ(audio->queued(), AudioQueue::MAX_SAMPLES);
}

TEST(LiveEmuThread, JobsAreRationed) {
    Rig rig(idle_image());
    std::vector<double> ran;
    auto jobs = rig.ctx->jobs;
    FakeClock& clock = rig.clock;
    for (int i = 0; i < 3; ++i)
        jobs->send([&, i](Machine&) {
            ran.push_back(rig.wall_ms());
            if (i == 0) clock.t += 1 * MS;  // a job that takes 1 ms
        });
    rig.quit_after(100);
    emulation_thread(std::move(*rig.ctx));
    ASSERT_EQ(ran.size(), 3u);
    // The first batch stops after the 1 ms job; the next waits 9 ms after it.
    EXPECT_DOUBLE_EQ(ran[0], 0.0);
    EXPECT_GE(ran[1], 10.0);
    EXPECT_LT(ran[1], 11.5);
    EXPECT_DOUBLE_EQ(ran[2], ran[1]);
}

TEST(LiveEmuThread, HeldControlsAreReleasedInIndexOrderWhenDue) {
    Rig rig(idle_image());
    std::vector<std::pair<double, std::array<bool, 3>>> seen;
    auto jobs = rig.ctx->jobs;
    jobs->send([](Machine& m) {
        // Two controls held 100 ms (24,000,000 cycles at 240 MHz), one 10 ms.
        for (uint8_t k : {12, 13, 0}) m.machine.soc.periph.apply(soc::periph::Action::key(k, 1));
        uint64_t now = m.now();
        m.release_at[13] = now + 24'000'000;
        m.release_at[12] = now + 24'000'000;
        m.release_at[0] = now + 2'400'000;
        m.next_release = now + 2'400'000;
    });
    rig.quit_after(300, [&](FakeClock&) {
        jobs->send([&](Machine& m) {
            const auto& d = m.machine.soc.periph.key_down;
            seen.push_back({double(m.now()) / 240'000.0, {d[0], d[12], d[13]}});
        });
    });
    emulation_thread(std::move(*rig.ctx));
    ASSERT_GT(seen.size(), 100u);
    EXPECT_LT(seen.front().first, 99.0);
    for (const auto& [ms, down] : seen) {
        // The presses are made at 0 ms of emulated time, by the first pass.
        if (ms > 10.5) EXPECT_FALSE(down[0]) << ms;
        if (ms < 99.5) EXPECT_TRUE(down[1] && down[2]) << ms;
        if (ms > 100.5) EXPECT_FALSE(down[1] || down[2]) << ms;
    }
}

TEST(LiveEmuThread, SharesTheScreenAndTheLights) {
    Rig rig(idle_image());
    auto lcd = rig.ctx->lcd;
    auto actions = rig.ctx->actions;
    rig.quit_after(200);
    actions->send(soc::periph::Action::key(21, 1));
    emulation_thread(std::move(*rig.ctx));
    std::vector<uint16_t> frame = lcd->copy();
    ASSERT_EQ(frame.size(), 57600u);
    EXPECT_EQ(frame[0], 0xF800);
    EXPECT_EQ(frame[57599], 0xF800);
}

TEST(LiveEmuThread, PadColoursComeFromAKpx37Only) {
    for (bool kpx : {false, true}) {
        TempDir d;
        write_image(d / "p.fwsc", idle_package(kpx ? "KPX37 TEST" : "ZT9 TEST"));
        Opts o;
        o.fwsc = d / "p.fwsc";
        auto m = Machine::create(o);
        ASSERT_TRUE(m.has_value());
        m->machine.soc.periph.panel.pad_colours[3] = 0x123456;
        EmulationContext ctx(std::move(*m));
        FakeClock clock;
        ctx.clock = &clock;
        ctx.headless = true;
        uint64_t start = clock.t;
        auto quit = ctx.quit;
        clock.on_sleep = [&](FakeClock& c) {
            if (c.t - start > 100 * MS) quit->store(true);
        };
        auto pads = ctx.pads;
        pads->value[0] = 7;  // a mark the ZT-9 leaves alone
        emulation_thread(std::move(ctx));
        auto p = pads->copy();
        if (kpx) {
            EXPECT_EQ(p[3], 0x123456u);
            EXPECT_EQ(p[0], 0u);
        } else {
            EXPECT_EQ(p[0], 7u);
            EXPECT_EQ(p[3], 0u);
        }
    }
}

TEST(LiveEmuThread, QuitInMidSliceSavesTheFlashOnce) {
    Rig rig(idle_image());
    rig.ctx->flash_path = rig.dir / "flash.bin";
    auto quit = rig.ctx->quit;
    rig.ctx->jobs->send([quit](Machine&) { quit->store(true); });
    testing::internal::CaptureStdout();
    emulation_thread(std::move(*rig.ctx));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "flash: 0 erases / programs\n");
    EXPECT_EQ(std::filesystem::file_size(rig.dir.path / "flash.bin"), 1048576u);
}

TEST(LiveEmuThread, AHaltEndsTheThreadWithItsStatusAndSavesTheFlash) {
    Rig rig(halting_image());
    rig.ctx->flash_path = rig.dir / "flash.bin";
    auto status = rig.ctx->status;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    emulation_thread(std::move(*rig.ctx));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "flash: 0 erases / programs\n");
    EXPECT_EQ(status->copy(), "halted: Decode(UnknownInstruction { raw: 0xffffffffffff, addr: 0x0200000a }) at pc 0x0200000a");
    EXPECT_TRUE(err.starts_with("halt: Decode(")) << err;
    EXPECT_TRUE(std::filesystem::exists(rig.dir.path / "flash.bin"));
}

TEST(LiveEmuThread, TheRecordingTakesWhatThePlayerHears) {
    Rig rig(tone_image());
    std::string home = rig.dir / "home";
    std::filesystem::create_directories(home);
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", home.c_str(), 1);
    auto slot = rig.ctx->recording;
    testing::internal::CaptureStderr();
    toggle_record(*slot, "Tone test");
    std::string started = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(slot->value.has_value()) << started;
    std::string path = slot->value->path().string();
    EXPECT_EQ(started, "recording to " + path + " (F3 stops)\n");
    EXPECT_TRUE(path.starts_with(home + "/Music/zt9-emu/zt9-Tone-test-")) << path;
    rig.quit_after(300);
    emulation_thread(std::move(*rig.ctx));
    testing::internal::CaptureStderr();
    toggle_record(*slot, "Tone test");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "recorded " + path + "\n");
    EXPECT_FALSE(slot->value.has_value());
    setenv("HOME", saved.c_str(), 1);
    // About 300 ms of the tone (less the 60 ms it runs ahead at the start), 4 bytes a frame.
    auto size = std::filesystem::file_size(path);
    EXPECT_GT(size, 44u + 4u * 44100u * 300u / 1000u);
    EXPECT_LT(size, 44u + 4u * 44100u * 400u / 1000u);
}

TEST(LiveEmuThread, LatencyTarget) {
    const uint64_t S = 1'000'000'000;
    LatencyTarget t(50, 0);
    t.step(0, 1 * S);
    EXPECT_EQ(t.target_ms, 50);
    for (int i = 1; i <= 10; ++i) t.step(uint64_t(i), 2 * S);
    EXPECT_EQ(t.target_ms, 80);  // 4 ms a pass with new underruns, up to 80
    t.step(10, 12 * S);
    EXPECT_EQ(t.target_ms, 72.5);
    t.step(10, 22 * S);
    EXPECT_EQ(t.target_ms, 66.875);
    t.step(11, 27 * S);  // an underrun 5 s after that lowering: the level before it is the floor
    EXPECT_EQ(t.floor_ms, 72.5);
    EXPECT_EQ(t.target_ms, 72.5);
    LatencyTarget s(50, 0);
    s.target_ms = 52;
    s.step(0, 10 * S);
    EXPECT_EQ(s.target_ms, 50);
    LatencyTarget big(100, 0);
    big.step(1, 1);
    EXPECT_EQ(big.target_ms, 100);
}

}  // namespace
}  // namespace zt9::live::test
