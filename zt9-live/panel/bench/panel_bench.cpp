// Drawing whole panel frames: the live runner draws 60 a second beside the emulation, so a frame
// must take well under a millisecond on one core. `Frame` benchmarks draw each frame from scratch,
// `Painter` ones over the frame before, as the live window does.
#include <benchmark/benchmark.h>

#include "zt9/panel/labels.hpp"
#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"
#include "../tests/button_profile.hpp"

#include <vector>

using namespace zt9;

namespace {

std::vector<uint16_t> lcd_picture() {
    std::vector<uint16_t> v(240 * 240);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i * 2654435761u >> 7);
    return v;
}

// A busy frame: turned knobs with their rings, lights on, a chord held.
panel::State zt9_state(const std::vector<uint16_t>& lcd) {
    panel::State s;
    s.lcd = lcd;
    for (unsigned i = 0; i < panel::ENCODERS; ++i) {
        s.enc[i] = int32_t(3 * i + 1);
        s.turn[i] = 4 + i;
    }
    s.turn[7] = 10;
    s.master = 700;
    for (unsigned i = 0; i < panel::CONTROLS; i += 3) s.led[i] = 0.05f;
    for (unsigned k : {21, 25, 28}) s.pressed[k] = true;
    return s;
}

panel_kpx::State kpx_state(const std::vector<uint16_t>& lcd) {
    panel_kpx::State s;
    s.lcd = lcd;
    for (unsigned i = 0; i < panel_kpx::KNOBS; ++i) {
        s.knob_pos[i] = int32_t(i);
        s.turn[i] = 2 * i;
    }
    for (unsigned p = 0; p < panel_kpx::PADS; ++p) s.pad_rgb[p] = 0x203040u * (p + 1) & 0xFFFFFF;
    s.pad_level[3] = 800;
    s.pad_level[9] = 300;
    s.fader = {1023, 600, 300, 0};
    s.pitch = 535;
    s.mod_wheel = 600;
    for (unsigned i = 0; i < 18; i += 2) s.led[i] = 0.6f;
    for (unsigned k : {0, 4, 7, 37, 50}) s.pressed[k] = true;
    return s;
}

// A board's background, a frame to draw into, the LCD picture and the busy state over it.
struct Zt9Scene {
    const panel::Theme& theme = panel::THEMES[0].theme;
    std::vector<uint32_t> bg = panel::base(theme);
    std::vector<uint32_t> frame = std::vector<uint32_t>(bg.size());
    std::vector<uint16_t> lcd = lcd_picture();
    panel::State s = zt9_state(lcd);
};

struct KpxScene {
    std::vector<uint32_t> bg = panel_kpx::base();
    std::vector<uint32_t> frame = std::vector<uint32_t>(bg.size());
    std::vector<uint16_t> lcd = lcd_picture();
    // Every pad lit (the halos are the costliest part), two pressed.
    panel_kpx::State s = kpx_state(lcd);
};

// Another LCD picture: every pixel changed.
std::vector<uint16_t> changed(std::vector<uint16_t> lcd) {
    for (auto& v : lcd) v = uint16_t(v + 1);
    return lcd;
}

void Zt9Frame(benchmark::State& st) {
    Zt9Scene z;
    for (auto _ : st) {
        panel::draw(z.frame, z.bg, z.s, z.theme);
        benchmark::DoNotOptimize(z.frame.data());
        z.s.enc[0]++;
    }
}
BENCHMARK(Zt9Frame)->Unit(benchmark::kMicrosecond);

void Zt9FrameWithLabels(benchmark::State& st) {
    Zt9Scene z;
    map::Profile p = panel::test::button_profile();
    for (auto _ : st) {
        panel::draw(z.frame, z.bg, z.s, z.theme);
        labels::draw(z.frame, p, map::Target::encoder(2));
        benchmark::DoNotOptimize(z.frame.data());
    }
}
BENCHMARK(Zt9FrameWithLabels)->Unit(benchmark::kMicrosecond);

void KpxFrame(benchmark::State& st) {
    KpxScene k;
    for (auto _ : st) {
        panel_kpx::draw(k.frame, k.bg, k.s);
        benchmark::DoNotOptimize(k.frame.data());
        k.s.knob_pos[0]++;
    }
}
BENCHMARK(KpxFrame)->Unit(benchmark::kMicrosecond);

// Frames drawn by a painter over the last one, as the live window does. A knob turned, the rest
// unchanged: what most frames are.
void Zt9PainterKnobTurn(benchmark::State& st) {
    Zt9Scene z;
    panel::Painter painter;
    for (auto _ : st) {
        painter.draw(z.frame, z.bg, z.s, z.theme);
        benchmark::DoNotOptimize(z.frame.data());
        z.s.enc[0]++;
    }
}
BENCHMARK(Zt9PainterKnobTurn)->Unit(benchmark::kMicrosecond);

void KpxPainterKnobTurn(benchmark::State& st) {
    KpxScene k;
    panel_kpx::Painter painter;
    for (auto _ : st) {
        painter.draw(k.frame, k.bg, k.s);
        benchmark::DoNotOptimize(k.frame.data());
        k.s.knob_pos[0]++;
    }
}
BENCHMARK(KpxPainterKnobTurn)->Unit(benchmark::kMicrosecond);

// A busy frame for a painter: the whole LCD picture new, every knob's ring light fading, a fader
// moving, a pad pressed harder and a key going up or down.
void KpxPainterBusy(benchmark::State& st) {
    KpxScene k;
    panel_kpx::Painter painter;
    unsigned n = 0;
    const std::vector<uint16_t> other = changed(k.lcd);
    for (auto _ : st) {
        painter.draw(k.frame, k.bg, k.s);
        benchmark::DoNotOptimize(k.frame.data());
        ++n;
        k.s.lcd = n % 2 ? other : k.lcd;
        for (auto& t : k.s.turn) t = (t + 1) % 12;
        k.s.fader[1] = uint16_t(n % 1024);
        k.s.pad_level[3] = uint16_t(n % 1024);
        k.s.pressed[12] = n % 2;
    }
}
BENCHMARK(KpxPainterBusy)->Unit(benchmark::kMicrosecond);

void Zt9PainterBusy(benchmark::State& st) {
    Zt9Scene z;
    panel::Painter painter;
    unsigned n = 0;
    const std::vector<uint16_t> other = changed(z.lcd);
    for (auto _ : st) {
        painter.draw(z.frame, z.bg, z.s, z.theme);
        benchmark::DoNotOptimize(z.frame.data());
        ++n;
        z.s.lcd = n % 2 ? other : z.lcd;
        for (auto& t : z.s.turn) t = (t + 1) % 12;
        z.s.led[12] = float(n % 10) / 100.0f;
        z.s.pressed[30] = n % 2;
    }
}
BENCHMARK(Zt9PainterBusy)->Unit(benchmark::kMicrosecond);

// The floor under a frame: the background copied and the LCD doubled over it.
void KpxCopyAndLcd(benchmark::State& st) {
    KpxScene k;
    for (auto _ : st) {
        panel::background_and_lcd(k.frame, k.bg, k.lcd, 262, 44);
        benchmark::DoNotOptimize(k.frame.data());
    }
}
BENCHMARK(KpxCopyAndLcd)->Unit(benchmark::kMicrosecond);

void Zt9Background(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(panel::base(panel::THEMES[0].theme).data());
}
BENCHMARK(Zt9Background)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
