// Every row of the table executes one step on a flat RAM bus.
#include <gtest/gtest.h>

#include "zt9/core/interp.hpp"
#include "zt9/testkit/flat_bus.hpp"

#include <map>
#include <set>
#include <string>

using namespace zt9;
using namespace zt9::core;

namespace {
constexpr uint32_t RAM = 0x1C00000;

// Windows to try for a row: its exact encodings, or its fixed bits alone.
std::vector<uint64_t> windows_of(const isa::IsaEntry& row) {
    std::vector<uint64_t> w(row.exact.begin(), row.exact.end());
    if (w.empty()) w.push_back(row.value);
    return w;
}

// Runs one instruction; the error's debug text, or "" on success. One core and bus serve every
// run: the instruction sits in RAM, so its decoded line is checked against the bytes each time.
std::string run_one(uint64_t window) {
    static testkit::FlatBus bus(RAM, 1u << 20);
    static Cpu c(RAM);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(window >> (8 * i));
    bus.load(RAM, bytes);
    c.pc = RAM;
    c.redirects.clear();
    c.nesting.clear();
    c.loop_end = 0;
    for (size_t i = 0; i < 16; ++i) c.r[i] = RAM + 0x40000 + uint32_t(i) * 0x100;
    c.sp = c.ssp = c.usp = RAM + 0x80000;
    c.rets = RAM + 0x100;
    auto r = step_one(c, bus);
    return r ? std::string() : r.error().debug();
}
}  // namespace

TEST(EveryRow, ExecutesOneStepExceptFormsWithoutAKnownEffect) {
    std::map<std::string, std::set<std::string>> failures;  // family -> rows
    for (const isa::IsaEntry& row : isa::table()) {
        for (uint64_t w : windows_of(row)) {
            std::string e = run_one(w);
            if (e.empty()) continue;
            bool allowed = row.hw == isa::HW_RESETS || row.hw == isa::HW_UNPREDICTABLE ||
                           row.canon.find("??") != std::string_view::npos || resetting_float_branch(row.canon);
            if (!allowed) failures[std::string(row.family)].insert(std::string(row.name) + " (" + std::string(row.canon) + ") " + e.substr(0, 40));
        }
    }
    size_t n = 0;
    for (auto& [fam, rows] : failures) {
        n += rows.size();
        std::string list;
        size_t k = 0;
        for (auto& r : rows) {
            if (k++ < 12) list += "\n    " + r;
        }
        ADD_FAILURE() << fam << ": " << rows.size() << " rows fail" << list;
    }
    EXPECT_EQ(n, 0u);
}
