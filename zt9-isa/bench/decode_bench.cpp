// Decoding speed: uncached scans of the table against cached lookups.
#include <benchmark/benchmark.h>

#include "zt9/isa.hpp"

#include <vector>

namespace {
// The seed is fixed, so both benchmarks decode the same 4096 pseudo-random windows. The count must
// stay a power of two, because the loops wrap their index with & 4095.
std::vector<uint64_t> windows() {
    std::vector<uint64_t> w;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4096; ++i) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        w.push_back(x);
    }
    return w;
}

void BM_DecodeUncached(benchmark::State& st) {
    auto w = windows();
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(zt9::isa::decode_win(w[i++ & 4095], 0x2000000));
    }
}
BENCHMARK(BM_DecodeUncached);

void BM_DecodeCached(benchmark::State& st) {
    auto w = windows();
    // Fills the cache before timing starts, so the loop measures hits. The address 0 does no harm,
    // as the cache key leaves the address out.
    for (uint64_t x : w) zt9::isa::decode_win_cached(x, 0);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(zt9::isa::decode_win_cached(w[i++ & 4095], 0x2000000));
    }
}
BENCHMARK(BM_DecodeCached);
}  // namespace

BENCHMARK_MAIN();
