// The device callback's work per buffer: resampling from the ring into float frames, with the ring
// kept filled as the emulation thread keeps it.
#include "audio_out.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_AudioCallback(benchmark::State& state) {
    const auto frames = std::size_t(state.range(0));
    const auto rate = uint32_t(state.range(1));
    zt9::live::AudioQueue ring;
    zt9::live::Resampler r(2, rate);
    std::vector<float> out(frames * 2);
    std::vector<int16_t> chunk(2 * 1024);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = int16_t((i * 97) % 30000 - 15000);
    for (auto _ : state) {
        state.PauseTiming();
        while (ring.queued() < 2 * frames + 2048) ring.push(chunk);
        state.ResumeTiming();
        r.fill(out.data(), frames, ring);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * frames));
}
BENCHMARK(BM_AudioCallback)->Args({256, 48000})->Args({512, 48000})->Args({1024, 48000})->Args({512, 44100});

}  // namespace

BENCHMARK_MAIN();
