// Host cost of the accelerator blocks against the chip time they model: a
// 1024-point complex transform and 4096 resampled stereo outputs, each on a
// plain memory view and on the chip itself. The counter chip_us is the time
// the chip would take at 240 MHz; the benchmark's own time is the host's.
#include <benchmark/benchmark.h>

#include "zt9/soc/hwdsp.hpp"
#include "zt9/soc/hwsrc.hpp"
#include "zt9/soc/soc.hpp"

#include <cmath>
#include <cstdint>

namespace {

using namespace zt9::soc;

constexpr double MHZ = 240;
constexpr uint32_t RAM = MAIN_BASE;
constexpr uint32_t LIST = RAM + 0x100, IN = RAM + 0x1000, OUT = RAM + 0x10000, HIST = RAM + 0x200;

template <class M>
void transform_setup(M& m) {
    for (uint32_t i = 0; i < 2048; ++i) m.wr(IN + 4 * i, uint32_t(int32_t(std::lround(30000 * std::sin(i * 0.37)))));
    m.wr(LIST, 1024u << 16);
    m.wr(LIST + 4, IN);
    m.wr(LIST + 8, OUT);
}

template <class M>
void src_setup(M& m, hwsrc::HwSrc& src) {
    for (uint32_t i = 0; i < 2 * 4000; ++i) m.wr(IN + 2 * i, 0);  // silence is as costly as music
    src.write(hwsrc::BASE + 4, 48000u << 16 | 44100, 0, m);
    src.write(hwsrc::BASE + 8, 1u << 16 | 2, 0, m);
    src.write(hwsrc::BASE + 12, 1u << 16 | 2, 0, m);
    src.write(hwsrc::BASE + 16, IN, 0, m);
    src.write(hwsrc::BASE + 24, OUT, 0, m);
    src.write(hwsrc::BASE + 32, HIST, 0, m);
}

template <class M>
void src_start(M& m, hwsrc::HwSrc& src) {
    src.write(hwsrc::BASE + 20, 8000, 0, m);
    src.write(hwsrc::BASE + 28, 4096, 0, m);
    src.write(hwsrc::BASE, 0x8 | 1, 0, m);
}

void BM_Transform1024(benchmark::State& state) {
    hwdsp::VecMem m(RAM, 0x20000);
    hwdsp::HwDsp dsp;
    transform_setup(m);
    dsp.write(hwdsp::BASE + 4, LIST, 0, m);
    for (auto _ : state) {
        dsp.write(hwdsp::BASE, 0x41, 0, m);
        benchmark::DoNotOptimize(m.bytes.data());
    }
    state.counters["chip_us"] = double(dsp.done_time) / MHZ;
}
BENCHMARK(BM_Transform1024)->Unit(benchmark::kMicrosecond);

void BM_Transform1024OnTheChip(benchmark::State& state) {
    Soc soc(0x80000, {});
    transform_setup(soc);
    soc.write32(hwdsp::BASE + 4, LIST);
    for (auto _ : state) {
        soc.write32(hwdsp::BASE, 0x41);
        benchmark::DoNotOptimize(soc.main.bytes.data());
    }
    state.counters["chip_us"] = double(soc.dsp.done_time - soc.periph.cycle()) / MHZ;
}
BENCHMARK(BM_Transform1024OnTheChip)->Unit(benchmark::kMicrosecond);

void BM_Resample4096Stereo(benchmark::State& state) {
    hwdsp::VecMem m(RAM, 0x20000);
    hwsrc::HwSrc src;
    src_setup(m, src);
    for (auto _ : state) src_start(m, src);
    state.counters["chip_us"] = double(src.done_time) / MHZ;
}
BENCHMARK(BM_Resample4096Stereo)->Unit(benchmark::kMicrosecond);

void BM_Resample4096StereoOnTheChip(benchmark::State& state) {
    Soc soc(0x80000, {});
    src_setup(soc, soc.src);
    for (auto _ : state) {
        soc.write32(hwsrc::BASE + 20, 8000);
        soc.write32(hwsrc::BASE + 28, 4096);
        soc.write32(hwsrc::BASE, 0x8 | 1);
    }
    state.counters["chip_us"] = double(soc.src.done_time - soc.periph.cycle()) / MHZ;
}
BENCHMARK(BM_Resample4096StereoOnTheChip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
