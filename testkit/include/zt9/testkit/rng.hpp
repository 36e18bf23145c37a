// A small deterministic generator for the tests' random inputs (splitmix64):
// a seed gives the same sequence on every machine.
#pragma once

#include <cstdint>

namespace zt9::testkit {

struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint8_t byte() { return uint8_t(next()); }
};

}  // namespace zt9::testkit
