// The mapper on a dense controller stream: keys, pads, knobs, pitch bend and clock, as a player
// with an MPK-style controller sends them, and a worst case of many bindings that nothing matches.
#include "zt9/map/folders.hpp"
#include "zt9/map/mapper.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace zt9::map;

struct Msg {
    std::array<uint8_t, 3> b;
    uint8_t len;
};

std::vector<Msg> dense_stream(size_t n) {
    std::vector<Msg> out;
    uint64_t s = 42;
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    };
    std::array<bool, 128> down{};
    while (out.size() < n) {
        const uint32_t r = next() % 100;
        if (r < 35) {  // keys on channel 1
            const uint8_t note = uint8_t(36 + next() % 49);
            out.push_back({{uint8_t(down[note] ? 0x80 : 0x90), note, uint8_t(down[note] ? 0 : 1 + next() % 127)}, 3});
            down[note] = !down[note];
        } else if (r < 45) {  // pads on channel 10
            const uint8_t note = uint8_t(36 + next() % 16);
            out.push_back({{uint8_t((next() & 1) ? 0x99 : 0x89), note, uint8_t(next() % 128)}, 3});
        } else if (r < 80) {  // knobs
            out.push_back({{0xB0, uint8_t(70 + next() % 8), uint8_t(next() % 128)}, 3});
        } else if (r < 90) {  // pitch bend
            out.push_back({{0xE0, uint8_t(next() % 128), uint8_t(next() % 128)}, 3});
        } else {  // clock
            out.push_back({{0xF8, 0, 0}, 1});
        }
    }
    return out;
}

void run(benchmark::State& state, Profile profile, const std::vector<Msg>& stream) {
    Mapper m(std::move(profile));
    std::vector<Out> out;
    out.reserve(64);
    size_t actions = 0;
    for (auto _ : state) {
        for (const Msg& msg : stream) {
            m.feed(std::span<const uint8_t>(msg.b.data(), msg.len), out);
            actions += out.size();
            out.clear();
        }
    }
    benchmark::DoNotOptimize(actions);
    state.SetItemsProcessed(int64_t(state.iterations() * stream.size()));
}

void BM_MapperAkaiDense(benchmark::State& state) {
    static const std::vector<Msg> stream = dense_stream(1 << 16);
    run(state, builtin().at(0), stream);
}
BENCHMARK(BM_MapperAkaiDense);

void BM_MapperGenericDense(benchmark::State& state) {
    static const std::vector<Msg> stream = dense_stream(1 << 16);
    run(state, builtin().at(1), stream);
}
BENCHMARK(BM_MapperGenericDense);

// 100 bindings that none of the messages match: every message walks all of them.
void BM_MapperManyUnmatched(benchmark::State& state) {
    static const std::vector<Msg> stream = dense_stream(1 << 16);
    Profile p{.name = "wide"};
    for (uint8_t k = 0; k < 100; ++k)
        p.bindings.push_back({.src = {.ch = 16, .cc = k}, .to = Target::encoder(uint8_t(k % 7))});
    run(state, std::move(p), stream);
}
BENCHMARK(BM_MapperManyUnmatched);

}  // namespace

BENCHMARK_MAIN();
