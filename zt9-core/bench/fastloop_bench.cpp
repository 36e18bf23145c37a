// Speed of the fast block loop: guest instructions per second on a tight ALU loop (in flash and
// in RAM) and on a load/store loop, in stretches of 100000 instructions.
#include <benchmark/benchmark.h>

#include "zt9/core/fastloop.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/chip_bus.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zt9;
using namespace zt9::core;

constexpr uint32_t FLASH = 0x2000000;
constexpr uint32_t DATA = RAM_BASE + 0x80000;

const std::vector<std::string> ALU_LOOP = {
    "loop:",
    "r0 = r0 + r1",
    "r2 = r2 ^ r0",
    "r3 = r3 + 3",
    "r4 = r4 | r2",
    "r5 = r0 - r4",
    "r6 = r6 + r5",
    "if (--r7 != 0) goto loop",
};

const std::vector<std::string> LOAD_STORE_LOOP = {
    "loop:",
    "r0 = [r10+0]",
    "r0 = r0 + 1",
    "[r10+0] = r0",
    "r1 = [r10+4]",
    "[r10+8] = r1",
    "r2 = b[r10+12] (u)",
    "h[r10+14] = r2",
    "if (--r7 != 0) goto loop",
};

void run_loop(benchmark::State& st, const std::vector<std::string>& lines, uint32_t base) {
    testkit::ChipBus bus;
    testkit::Assembler a(base);
    for (const auto& l : lines) {
        if (l.back() == ':')
            a.label(l.substr(0, l.size() - 1));
        else
            a.line(l);
    }
    bus.load(base, a.assemble());
    Cpu c(base);
    c.r[1] = 0x9E3779B9;
    c.r[7] = 0xFFFFFFFF;
    c.r[10] = DATA;
    uint64_t insns = 0;
    for (auto _ : st) {
        StretchResult r = run_fast(c, bus, 100000);
        if (!r) {
            st.SkipWithError(r.error().debug().c_str());
            break;
        }
        insns += r->count;
    }
    st.SetItemsProcessed(int64_t(insns));
}

void BM_AluLoopFlash(benchmark::State& st) { run_loop(st, ALU_LOOP, FLASH); }
void BM_AluLoopRam(benchmark::State& st) { run_loop(st, ALU_LOOP, RAM_BASE + 0x1000); }
void BM_LoadStoreLoop(benchmark::State& st) { run_loop(st, LOAD_STORE_LOOP, FLASH); }

BENCHMARK(BM_AluLoopFlash);
BENCHMARK(BM_AluLoopRam);
BENCHMARK(BM_LoadStoreLoop);

}  // namespace

BENCHMARK_MAIN();
