// Run with ZT9_TRACE set: every instruction takes the slow path and prints its trace line.
#include <gtest/gtest.h>

#include "zt9/core/interp.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/flat_bus.hpp"

using namespace zt9;
using namespace zt9::core;

TEST(Trace, OneLinePerInstructionBeforeItRuns) {
    ASSERT_TRUE(trace_on()) << "run this test with ZT9_TRACE set";
    constexpr uint32_t RAM = 0x1C00000;
    testkit::FlatBus bus(RAM, 1u << 16);
    testkit::Assembler a(RAM);
    a.line("r0 = 255");
    a.line("r1 = r0 + r0");
    auto img = a.assemble();
    bus.load(RAM, img);
    Cpu c(RAM);
    c.sp = 0x1C0FF00;
    // The first instruction is 2 bytes long, so the second starts at RAM + 2; two word reads give
    // the decoder a 64-bit window there. The decoded row supplies the name and length expected in
    // the second trace line.
    const isa::IsaEntry* second = isa::decode_win(bus.read32(RAM + 2) | uint64_t(bus.read32(RAM + 6)) << 32, 0).row;
    ASSERT_NE(second, nullptr);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(step_one(c, bus));
    ASSERT_TRUE(step_one(c, bus));
    std::string err = testing::internal::GetCapturedStderr();
    // Registers appear as they stand before each step: the second line has r0 = ff from the first
    // instruction, while r1 is still 0.
    EXPECT_EQ(err,
              "[0] c0 pc=0x01c00000 class=r_mov_i_l2 len=2 sp=0x1c0ff00 r0-11=[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] \n"
              "[1] c0 pc=0x01c00002 class=" + std::string(second->name) + " len=" + std::to_string(second->length) + " sp=0x1c0ff00 r0-11=[ff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] \n");
    EXPECT_EQ(c.r[1], 0x1FEu);
}
