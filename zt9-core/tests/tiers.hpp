// The tiers an instruction can run through, for tests that hold one table of cases against
// all of them: slow single steps, single steps, the block loop, the careful tier and compiled
// code; and a rig
// that places every program of a table in one flash image and runs them from their addresses.
#pragma once

#include "jit/jit.hpp"
#include "zt9/core/fastloop.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/chip_bus.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zt9::core::tiertest {

using testkit::ChipBus;

inline constexpr uint32_t FLASH = ChipBus::FLASH_BASE;
inline constexpr uint32_t DATA = ChipBus::RAM_BASE + 0x8000;  // r10 points here
inline constexpr uint32_t HALT = 0x100;  // outside every window: runs stop there (r14)

// ---------------------------------------------------------------- the tiers

struct Tier {
    const char* what;
    std::function<std::string(Cpu&, ChipBus&)> run;
};

inline std::string stretches(Cpu& c, ChipBus& bus, uint32_t budget) {
    for (int guard = 0; c.pc != HALT; ++guard) {
        if (guard == 1000) return fmt::format("no halt, pc {:#x}", c.pc);
        StretchResult r = run_fast(c, bus, budget);
        if (!r) return r.error().debug();
        if (r->count == 0 && c.pc != HALT) {
            auto s = step_one(c, bus);
            if (!s) return s.error().debug();
        }
    }
    return {};
}

inline std::string steps(Cpu& c, ChipBus& bus) {
    for (int guard = 0; c.pc != HALT; ++guard) {
        if (guard == 1000) return fmt::format("no halt, pc {:#x}", c.pc);
        auto s = step_one(c, bus);
        if (!s) return s.error().debug();
    }
    return {};
}

inline const std::vector<Tier>& tiers() {
    static const std::vector<Tier> list = {
        {"slow single steps",
         [](Cpu& c, ChipBus& b) {
             c.force_slow = true;
             return steps(c, b);
         }},
        {"single steps", [](Cpu& c, ChipBus& b) { return steps(c, b); }},
        {"block loop", [](Cpu& c, ChipBus& b) { return stretches(c, b, 1000); }},
        {"careful tier",
         [](Cpu& c, ChipBus& b) {
             c.brk_pending = 1;  // the stretch starts careful
             return stretches(c, b, 1000);
         }},
        {"compiled code",
         [](Cpu& c, ChipBus& b) {
             if (!c.jit) {
                 c.jit_on = true;
                 c.jit = Jit::make(false);
                 if (c.jit) c.jit->hot_entries = 1;  // compiled on the first entry
             }
             return stretches(c, b, 1000);
         }},
    };
    return list;
}

// Every program of a test at its own address in one flash image, each ending in "goto r14"
// (a line ending in ':' is a label; label names are shared by the whole image; ".byte 1 2 3"
// places those bytes; an if-block closes with "}" lines and a form is named after ";;", as the
// assembler reads them),
// and one core per tier that runs them all (its caches stay valid: no code moves).
struct TierRig {
    ChipBus bus;
    Cpu cpu{FLASH};
    std::vector<uint32_t> starts;

    explicit TierRig(const std::vector<std::vector<std::string>>& programs) {
        testkit::Assembler a(FLASH);
        for (size_t i = 0; i < programs.size(); ++i) {
            a.org(FLASH + uint32_t(i) * 0x40);
            a.label(fmt::format("p{}", i));
            for (const std::string& line : programs[i]) {
                if (line.ends_with(':')) {
                    a.label(line.substr(0, line.size() - 1));
                } else if (line.starts_with(".byte ")) {
                    std::vector<uint8_t> data;
                    for (size_t at = 5; at < line.size();) {
                        size_t used = 0;
                        data.push_back(uint8_t(std::stoul(line.substr(at), &used, 0)));
                        at += used;
                    }
                    a.bytes(data);
                } else
                    a.line(line);
            }
            a.line("goto r14");
        }
        bus.load(FLASH, a.assemble());
        for (size_t i = 0; i < programs.size(); ++i) starts.push_back(a.address_of(fmt::format("p{}", i)));
    }

    // Runs program `i` from the registers `r` (r10 and r14 are set here) and `flags`.
    const Cpu& run(const Tier& tier, size_t i, std::array<uint32_t, 16> r, uint32_t flags) {
        r[10] = DATA;
        r[14] = HALT;
        cpu.r = r;
        cpu.flags = flags;
        cpu.pc = starts[i];
        const std::string err = tier.run(cpu, bus);
        EXPECT_EQ(err, "") << tier.what;
        return cpu;
    }
};

}  // namespace zt9::core::tiertest
