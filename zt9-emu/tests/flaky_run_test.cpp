// A run whose second core loads from main RAM, with and without --flaky-core1: the misread
// words reach cpu1's registers, and the report tallies the draws.
#include <gtest/gtest.h>

#include "front.hpp"
#include "run_fixture.hpp"
#include "tmpdir.hpp"

#include "zt9/testkit/assembler.hpp"

#include <filesystem>
#include <sstream>

using zt9::emu::test::InDir;
using zt9::emu::test::Result;
using zt9::emu::test::run;
using zt9::emu::test::TmpDir;

namespace {


// cpu0 releases cpu1 at 0x02000100 and spins; cpu1 copies the zero word at 0x01C01000 to
// 0x01C01004 over and over.
std::vector<uint8_t> two_core_image() {
    zt9::testkit::Assembler a(0x2000000);
    for (const char* l : {"r0 = 0x1C7FFF8", "r1 = 0x2000100", "[r0+0] = r1", "r0 = 0x10008", "r1 = 8", "[r0+0] = r1"})
        a.line(l);
    a.label("spin");
    a.line("goto spin");
    a.org(0x2000100);
    a.line("r2 = 0x1C01000");
    a.label("copy");
    a.line("r3 = [r2+0]");
    a.line("[r2+4] = r3");
    a.line("goto copy");
    return a.assemble();
}

TEST(FlakyRun, MisreadWordsReachTheSecondCore) {
    InDir d;
    std::string bin = d.dir.write("app.bin", two_core_image());
    auto flaky = run({"--bin", bin, "--steps", "200", "--flaky-core1", "1", "--dump", "1c01004", "1"});
    ASSERT_EQ(flaky.rc, 0) << flaky.err << flaky.out;
    EXPECT_NE(flaky.out.find("cpu1 released at step"), std::string::npos) << flaky.out;
    EXPECT_NE(flaky.out.find("  0x01c01004: 00200000\n"), std::string::npos) << flaky.out;
    size_t at = flaky.out.find("flaky core 1 (seed 1): ");
    ASSERT_NE(at, std::string::npos) << flaky.out;
    // Every load misread: the two counts agree and are not zero.
    std::istringstream tally(flaky.out.substr(at + std::string("flaky core 1 (seed 1): ").size()));
    uint64_t misreads = 0, loads = 0;
    std::string word;
    tally >> misreads >> word >> word >> loads;
    EXPECT_GT(loads, 0u);
    EXPECT_EQ(misreads, loads);

    auto plain = run({"--bin", bin, "--steps", "200", "--dump", "1c01004", "1"});
    ASSERT_EQ(plain.rc, 0) << plain.err;
    EXPECT_NE(plain.out.find("  0x01c01004: 00000000\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("flaky core 1"), std::string::npos) << plain.out;
}

}  // namespace
