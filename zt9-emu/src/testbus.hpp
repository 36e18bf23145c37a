// The tools' test machine: a fresh chip per instruction with the instruction as its flash image.
#pragma once

#include "zt9/core/cpu.hpp"
#include "zt9/core/interp.hpp"
#include "zt9/soc/soc.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace zt9::emu {

// Where the tools place an instruction (the execute-in-place window).
inline constexpr uint32_t XIP_AT = 0x2000000;

// Decode caches handed from one test core to the next. A core's caches take tens of megabytes,
// too much to build anew for every instruction of a report; a core that takes them over finds
// none of the entries of the addresses its predecessor ran at, so it decodes like a new core.
class CacheKeeper {
public:
    void lend(core::Cpu& cpu) {
        if (hot_ops_.empty()) return;
        cpu.hot_ops = std::move(hot_ops_);
        cpu.lines = std::move(lines_);
    }
    void keep(core::Cpu& cpu, std::span<const uint32_t> pcs) {
        if (cpu.hot_ops.size() != core::CACHE_SLOTS || cpu.lines.size() != core::CACHE_SLOTS) return;
        for (uint32_t pc : pcs) {
            uint32_t slot = core::slot_of(pc);
            cpu.hot_ops[slot] = core::HotOp{};
            cpu.lines[slot] = core::DecodedLine{};
        }
        hot_ops_ = std::move(cpu.hot_ops);
        lines_ = std::move(cpu.lines);
    }

private:
    std::vector<core::HotOp> hot_ops_;
    std::vector<core::DecodedLine> lines_;
};

// A fresh chip with one instruction's bytes at 0x02000000 (zero bytes after them up to 64 bytes) and
// 64 KiB of RAM, and a core at 0x02000000 with sp 0x01C08000 and every register 0x01C01000.
class TestMachine {
public:
    TestMachine(std::span<const uint8_t> bytes, CacheKeeper& keeper)
        : bus(0x10000, padded(bytes)), cpu(XIP_AT), keeper_(keeper) {
        cpu.sp = 0x1C08000;
        cpu.r.fill(0x1C01000);
        keeper_.lend(cpu);
    }
    ~TestMachine() { keeper_.keep(cpu, pcs_); }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // One instruction (or the first half of a pair).
    std::expected<void, core::CoreError> step() {
        pcs_.push_back(cpu.pc);
        return core::step(cpu, bus);
    }

    soc::Soc bus;
    core::Cpu cpu;

private:
    static std::vector<uint8_t> padded(std::span<const uint8_t> bytes) {
        std::vector<uint8_t> v(bytes.begin(), bytes.end());
        if (v.size() < 64) v.resize(64, 0);
        return v;
    }
    CacheKeeper& keeper_;
    std::vector<uint32_t> pcs_;
};

}  // namespace zt9::emu
