// Tools for finding faults in the emulation itself: the flag audit of single-stepped runs, the
// halt report, the RAM dump and a core's JIT profile.
#pragma once

#include "zt9/core/cpu.hpp"
#include "zt9/soc/soc.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace zt9::live {

class Machine;

// Whether an instruction's canonical syntax writes the condition flags.
bool writes_psr_flags(std::string_view syntax);

// What one instruction does with the flags, worked out once per address.
struct FlagUse {
    std::string syntax;
    uint32_t read_mask = 0;
    bool sets = false;
    bool writes = false;
    bool elided = false;  // the decoder dropped its flag computation
    bool pushes_psr = false;
    bool pops_psr = false;
};

// Which instruction last wrote each flag (V, C, Z, N) and which read them: checks the decoder's
// choice to drop the flags of operations whose flags nothing seems to read.
class FlagAudit {
public:
    struct Writer {
        uint32_t pc = 0;
        bool elided = false;
        std::string syntax;
    };
    using Recent = std::array<std::optional<Writer>, 4>;

    // Around each single step of cpu0.
    void before(core::Cpu& cpu, soc::Soc& soc);
    void after(const core::Cpu& cpu);

    // One JSON object and a line end.
    std::string report() const;

    // The per-step bookkeeping, given the instruction's use (none: not audited), the stack
    // pointers and flags before and after the step.
    void account(uint32_t pc, const std::optional<FlagUse>& use, uint32_t sp_before, uint32_t sp_after,
                 uint32_t flags_before, uint32_t flags_after);

    Recent recent;
    std::array<uint64_t, 4> ages{};
    std::unordered_map<uint32_t, std::pair<Recent, std::array<uint64_t, 4>>> saved;
    std::unordered_map<uint32_t, std::optional<FlagUse>> uses;
    uint64_t steps = 0;
    uint64_t reads = 0;
    std::array<uint64_t, 5> distance{};
    struct Stale {
        std::string writer_syntax;
        uint64_t reads = 0;
        uint64_t farthest = 0;
        std::string reader_syntax;
    };
    std::map<std::tuple<uint32_t, uint32_t, char>, Stale> stale;
    uint64_t if_right_after = 0;
    std::map<std::pair<std::string, uint64_t>, uint64_t> if_other;

private:
    uint32_t pc_ = 0;
    uint32_t sp_ = 0;
    uint32_t flags_ = 0;
};

// The flag use of the instruction at pc, decoded through the core's caches; none when it cannot
// be audited.
std::optional<FlagUse> flag_use_at(core::Cpu& cpu, soc::Soc& soc, uint32_t pc);

// "halt: <reason>", then the version line and the staleness warning, on standard error.
void halted(std::string_view reason);

// ZT9_DUMPRAM: the 1 MiB of RAM from 0x1C00000, read through the chip, written to that file.
void dump_ram(Machine& m);

// {"entries":..,"instructions":..,"insns":..,"helpers":{..}} of a core.
std::string jit_profile_json(const core::Cpu& cpu);

}  // namespace zt9::live
