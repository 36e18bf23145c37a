// The executable region of the code cache: code written anywhere in it runs, also where a write
// crosses the steps in which the platform hands the region out, up to its last byte.
#include <gtest/gtest.h>

#include "jit/ctx.hpp"
#include "jit/exec_mem.hpp"
#include "jit/jit.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

using namespace zt9::core;

TEST(JitExecMem, CodeWrittenAnywhereInTheRegionRuns) {
    jit::ExecMem m(jit::CODE_REGION);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m.size(), jit::CODE_REGION);
    using Fn = uint32_t(ZT9_JIT_ABI*)();
    constexpr size_t MIB = size_t(1) << 20;
    // Places: the start, across the first and a later 1 MiB boundary, far inside, the very end.
    const std::array<size_t, 6> places = {0, MIB - 3, 2 * MIB + 17, 3 * MIB - 1, m.size() / 2 + 5, m.size() - 6};
    for (size_t at : places) {
        const uint32_t v = uint32_t(at) ^ 0x5A5A5A5Au;
        // mov eax, v; ret
        const std::array<uint8_t, 6> code = {0xB8, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), 0xC3};
        ASSERT_TRUE(m.write(m.base() + at, code.data(), code.size())) << at;
        EXPECT_EQ(reinterpret_cast<Fn>(m.base() + at)(), v) << at;
    }
    // What was written first still runs after the region grew.
    for (size_t at : places) EXPECT_EQ(reinterpret_cast<Fn>(m.base() + at)(), uint32_t(at) ^ 0x5A5A5A5Au) << at;
}
