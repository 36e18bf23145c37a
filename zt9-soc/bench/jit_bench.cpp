// Speed of the machine with and without the translator: guest instructions per second of
// Machine slices over the chip, on a tight ALU loop and on a synthesis-like loop (table loads,
// multiplies, accumulation, stores, a call per sample), and on a loop of conversions,
// division, carries and register lists, on a loop of issue pairs, on the synthesis loop with an
// if-block with an else part per sample, on a loop of shifts by counts held in a register, and on
// a loop whose branch issues as a pair with the op before it.
#include <benchmark/benchmark.h>

#include "zt9/soc/machine.hpp"
#include "zt9/testkit/assembler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace zt9;
using namespace zt9::soc;

constexpr uint32_t CODE = 0x2000000;
constexpr uint32_t TABLE = 0x1C24000;
constexpr uint32_t OUT = 0x1C30000;

const std::vector<std::string> ALU_LOOP = {
    "r7 = 0", "loop:", "r0 = r0 + r1", "r2 = r2 ^ r0", "r3 = r3 + 3", "r4 = r4 | r2",
    "r5 = r0 - r4", "r6 = r6 + r5", "if (--r7 != 0) goto loop", "goto loop",
};

std::vector<std::string> synth_loop() {
    std::vector<std::string> l = {fmt::format("r0 = {:#x}", TABLE)};
    for (int i = 0; i < 16; ++i) {
        l.push_back(fmt::format("r1 = {:#x}", uint32_t(i * 0x1234567 + 0x89AB)));
        l.push_back(fmt::format("[r0+{}] = r1", 4 * i));
    }
    for (const char* s : {"r10 = 0x1C24000", "r5 = 0x3456789", "r3 = 7", "r6 = 0", "r4 = 0",
                          "block:", "r12 = 0x1C30000", "r7 = 256",
                          "sample:", "call voice", "if (--r7 != 0) goto sample", "goto block",
                          "voice:", "r6 = r6 + r5", "r1 = r6 >> 28", "r2 = [r10+r1<<2]", "r2 *= r3",
                          "r4 = r4 + r2", "r2 = r4 >> 16", "[r12+0] = r2", "r12 = r12 + 4", "rts"})
        l.push_back(s);
    return l;
}

// The synthesis loop with a clip per sample: the voice's last block ends in an if-block with an
// else part (clip and count, or count the sample that passes).
std::vector<std::string> clip_loop() {
    std::vector<std::string> l = synth_loop();
    const auto at = std::find(l.begin(), l.end(), std::string("[r12+0] = r2"));
    l.insert(at, {"if (r2 > r11) {", "r2 = r11", "r8 = r8 + 1", "} else {", "r9 = r9 + 1", "}"});
    l.insert(l.begin(), "r11 = 0x4000");
    return l;
}

// Per sample a call of a voice that saves and restores a register list, converts between
// integers and floats, multiplies in float, divides, adds with carry and returns through the
// popped list.
const std::vector<std::string> CONV_LOOP = {
    "r3 = 7", "r8 = 0x3FC00000", "r9 = 3", "r6 = 0", "r10 = 0",
    "block:", "r7 = 256",
    "sample:", "call voice", "if (--r7 != 0) goto sample", "goto block",
    "voice:", "[--sp] = {rets, r4, r5}", "r6 = r6 + r9", "r4 = itof(r6)", "r4 = r4 * r8 (f)",
    "r5 = ftoi(r4) (trunc)", "r5 = r5 / r3 (s)", "r4 = r6 + r5 + c", "r10 = r10 + r4", "r4 = abs(r10)",
    "{rets, r4, r5} = [sp++]", "rts",
};

// Issue pairs whose halves meet: register exchanges (the second half reads what the head
// overwrites).
const std::vector<std::string> PAIR_LOOP = {
    "r7 = 0", "r1 = 3", "loop:", "r0 = r1  #", "r1 = r0", "r2 = r3  #", "r3 = r2", "r4 = r4 + r0", "r5 = r5 ^ r4",
    "r6 = r5  #", "r5 = r6", "if (--r7 != 0) goto loop", "goto loop",
};

// Per sample three shifts of a phase by a count that moves on (its low byte sweeps 0..255, so
// counts of 32 and more come up too), mixed into an accumulator; the last shift's flags are
// kept for the branch's sake.
const std::vector<std::string> SHIFT_LOOP = {
    "r7 = 0", "r4 = 0x3456789", "r5 = 0", "r6 = 0", "r3 = 0",
    "loop:", "r6 = r6 + r4", "r5 = r5 + 3", "r0 = r6", "r0 >>= r5", "r1 = r6", "r1 <<= r5", "r2 = r6",
    "r3 = r3 + r0", "r3 = r3 ^ r1", "r2 >>>= r5", "r3 = r3 - r2", "r2 >>>= r5", "if (--r7 != 0) goto loop",
    "goto loop",
};

// Issue pairs whose second half is the loop's branch (it reads the value before the head).
const std::vector<std::string> BRANCH_PAIR_LOOP = {
    "r7 = 1", "r1 = 3", "loop:", "r0 = r0 + r1", "r2 = r2 ^ r0", "r3 = r3 + 3", "r5 = r5 + r3",
    "r7 = r2  #", "if (r7 != 0) goto loop", "r1 = r1 + 1", "goto loop",
};

void run(benchmark::State& st, const std::vector<std::string>& lines, bool jit) {
    testkit::Assembler a(CODE);
    a.program(lines);
    std::vector<uint8_t> bytes = a.assemble();
    bytes.resize(bytes.size() + 0x1000, 0);
    machine::StartOptions o;
    o.jit = jit;
    o.loop_skip = false;
    machine::Machine m = machine::Machine::start(bytes, CODE, o);
    m.cpu0.sp = m.cpu0.ssp = 0x1C40000;
    (void)OUT;
    // Warm up: the hot blocks compile.
    for (int i = 0; i < 10; ++i) (void)m.run_slice(100000);
    const uint64_t before = m.cpu0.executed;
    for (auto _ : st) {
        auto r = m.run_slice(1000000);
        if (!r) {
            st.SkipWithError(r.error().c_str());
            break;
        }
    }
    st.SetItemsProcessed(int64_t(m.cpu0.executed - before));
}

void BM_AluLoopInterpreter(benchmark::State& st) { run(st, ALU_LOOP, false); }
void BM_AluLoopJit(benchmark::State& st) { run(st, ALU_LOOP, true); }
void BM_SynthLoopInterpreter(benchmark::State& st) { run(st, synth_loop(), false); }
void BM_SynthLoopJit(benchmark::State& st) { run(st, synth_loop(), true); }

void BM_ClipLoopInterpreter(benchmark::State& st) { run(st, clip_loop(), false); }
void BM_ClipLoopJit(benchmark::State& st) { run(st, clip_loop(), true); }

void BM_ConvLoopInterpreter(benchmark::State& st) { run(st, CONV_LOOP, false); }
void BM_ConvLoopJit(benchmark::State& st) { run(st, CONV_LOOP, true); }
void BM_PairLoopInterpreter(benchmark::State& st) { run(st, PAIR_LOOP, false); }
void BM_PairLoopJit(benchmark::State& st) { run(st, PAIR_LOOP, true); }
void BM_ShiftLoopInterpreter(benchmark::State& st) { run(st, SHIFT_LOOP, false); }
void BM_ShiftLoopJit(benchmark::State& st) { run(st, SHIFT_LOOP, true); }
void BM_BranchPairLoopInterpreter(benchmark::State& st) { run(st, BRANCH_PAIR_LOOP, false); }
void BM_BranchPairLoopJit(benchmark::State& st) { run(st, BRANCH_PAIR_LOOP, true); }

BENCHMARK(BM_AluLoopInterpreter);
BENCHMARK(BM_AluLoopJit);
BENCHMARK(BM_SynthLoopInterpreter);
BENCHMARK(BM_SynthLoopJit);
BENCHMARK(BM_ClipLoopInterpreter);
BENCHMARK(BM_ClipLoopJit);
BENCHMARK(BM_ConvLoopInterpreter);
BENCHMARK(BM_ConvLoopJit);
BENCHMARK(BM_PairLoopInterpreter);
BENCHMARK(BM_PairLoopJit);
BENCHMARK(BM_ShiftLoopInterpreter);
BENCHMARK(BM_ShiftLoopJit);
BENCHMARK(BM_BranchPairLoopInterpreter);
BENCHMARK(BM_BranchPairLoopJit);

}  // namespace
BENCHMARK_MAIN();
