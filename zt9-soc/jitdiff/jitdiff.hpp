// Differential runs of compiled code against the interpreter: random single-op blocks of every
// operation kind and random multi-block programs, each run on two identical chips, one by the
// interpreter and one by compiled code, and compared (registers, flags, pc, system registers,
// RAM, device accesses with their cycle stamps, the clock and the generations).
#pragma once

#include <cstdint>
#include <string>

namespace zt9::soc::jitdiff {

struct Options {
    uint64_t seed = 1;      // the first seed
    uint32_t seeds = 100;   // seeds of single-op cases (each runs every kind)
    uint32_t programs = 0;  // random programs
    uint32_t length = 20000;  // instructions each program runs
    unsigned core = 0;      // 0: cpu0 on the chip's bus, 1: cpu1 on its own bus
    bool verbose = false;
};

struct Report {
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t compiled_insns = 0;  // instructions the compiled side ran as compiled code
    std::string first_failure;    // the first mismatch: seed, op list, listing, difference
};

Report run_ops(const Options& o);
Report run_programs(const Options& o);

}  // namespace zt9::soc::jitdiff
