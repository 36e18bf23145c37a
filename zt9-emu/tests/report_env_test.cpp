// The developer's environment switches of a run: the ZT9_LIST_END listing at the end of the
// report and the ZT9_FWSC_DIR package directory.
#include <gtest/gtest.h>

#include "front.hpp"
#include "run_fixture.hpp"
#include "tmpdir.hpp"
#include "tools.hpp"

#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/fwsc_pack.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

using zt9::emu::test::InDir;
using zt9::emu::test::Result;
using zt9::emu::test::run;
using zt9::emu::test::TmpDir;
namespace pack = zt9::testkit::fwsc;

namespace {

// Sets an environment variable for the length of a test.
struct Env {
    // Holds its own copy because the destructor needs the name after the constructor's arguments
    // may be gone.
    std::string name;
    Env(const std::string& n, const std::string& value) : name(n) { setenv(n.c_str(), value.c_str(), 1); }
    // Removes the variable instead of putting back an earlier value, so code that runs after the
    // test sees it unset.
    ~Env() { unsetenv(name.c_str()); }
};


// Returns the line `first` and up to n lines after it, or an empty list when no whole line equals
// `first`. The newline put before the text lets a match begin at its very start.
std::vector<std::string> lines_after(const std::string& text, const std::string& first, size_t n) {
    std::vector<std::string> v;
    size_t at = ("\n" + text).find("\n" + first + "\n");
    if (at == std::string::npos) return v;
    // A match position in the prefixed string is the start of `first` in the plain text. With text
    // "a\nb\n" and first "b" the match is at 2, and text[2] is 'b'.
    std::istringstream in(text.substr(at));
    std::string line;
    while (v.size() < n + 1 && std::getline(in, line)) v.push_back(line);
    return v;
}

TEST(ListEnd, ListsEachRangeThroughTheChipAndSkipsBadItems) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.label("loop");
    a.line("r1 = r1 + 1");
    a.line("goto loop");
    std::vector<uint8_t> image = a.assemble();
    // The address just past the two assembled instructions, where the bytes that do not decode
    // begin.
    const uint32_t tail = 0x2000000 + uint32_t(image.size());
    image.insert(image.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    std::string bin = d.dir.write("app.bin", image);

    // The first instruction as --list shows its columns.
    std::array<uint8_t, 6> first{};
    std::copy_n(image.begin(), 6, first.begin());
    auto cols = zt9::emu::listing_columns(first, 0x2000000);
    ASSERT_TRUE(cols);

    // Items are address:length, both in hex and with or without 0x. The second and third items are
    // malformed and sit between two good ones, so the last listing also shows that a bad item does
    // not end the parsing.
    Env list("ZT9_LIST_END", fmt::format("0x2000000:{:x},bad,1:zz,{:x}:4", cols->length, tail));
    auto r = run({"--bin", bin, "--steps", "10"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_after(r.out, fmt::format("listing 0x02000000..{:#010x}:", 0x2000000 + cols->length), 1),
              (std::vector<std::string>{fmt::format("listing 0x02000000..{:#010x}:", 0x2000000 + cols->length),
                                        "  02000000  " + cols->text}))
        << r.out;
    // Bytes that no row decodes: two at a time, the second byte's digits first.
    EXPECT_EQ(lines_after(r.out, fmt::format("listing {:#010x}..{:#010x}:", tail, tail + 4), 2),
              (std::vector<std::string>{fmt::format("listing {:#010x}..{:#010x}:", tail, tail + 4),
                                        fmt::format("  {:08x}  ffff ?", tail), fmt::format("  {:08x}  ffff ?", tail + 2)}))
        << r.out;
    // The item "1:zz" has a readable address but a bad length, so it must not leave even a header
    // behind.
    EXPECT_EQ(r.out.find("listing 0x00000001"), std::string::npos) << r.out;
    // After the LCD line, before the end.
    EXPECT_LT(r.out.find("lcd frames="), r.out.find("listing 0x02000000"));
}

TEST(ListEnd, RangesAtTheTopOfTheAddressSpaceEnd) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.label("loop");
    a.line("goto loop");
    std::string bin = d.dir.write("app.bin", a.assemble());
    // The first ends just below 2^32; the second wraps past it, so nothing lies below its end.
    Env list("ZT9_LIST_END", "fffffff0:f,fffffffe:8");
    auto r = run({"--bin", bin, "--steps", "10"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // 0xfffffff0 + 0xf is 0xffffffff. For the other item 0xfffffffe + 8 is 0x100000006, which
    // becomes 0x00000006 in 32 bits.
    size_t top = r.out.find("listing 0xfffffff0..0xffffffff:\n");
    size_t wrapped = r.out.find("listing 0xfffffffe..0x00000006:\n");
    ASSERT_NE(top, std::string::npos) << r.out;
    ASSERT_NE(wrapped, std::string::npos) << r.out;
    // Cutting between the two headers relies on the listings coming in the order of the items.
    std::string listed = r.out.substr(top, wrapped - top);
    EXPECT_NE(listed.find("\n  fffffff0  "), std::string::npos) << listed;
    // Listing rows are indented by two spaces, so text that starts otherwise means the wrapped
    // range printed no row.
    std::string after = r.out.substr(wrapped + std::string("listing 0xfffffffe..0x00000006:\n").size());
    EXPECT_FALSE(after.starts_with("  ")) << after;
}

TEST(FwscDir, ListsTheAppDirectoryAfterTheXipLine) {
    InDir d;
    pack::FlashSpec spec = pack::standard_flash();
    pack::FlashImage flash = pack::build_flash(spec);
    std::string pkg = d.dir.write("fw.fwsc", pack::package_of(flash.stored));
    std::string xip = d.dir.file("xip.bin");
    Env dir("ZT9_FWSC_DIR", "");
    Env x("ZT9_FWSC_XIP", xip);
    // With --quiet the usual report is absent, which lets the whole output be compared below.
    auto r = run({"--fwsc", pkg, "--steps", "1", "--quiet"});
    ASSERT_EQ(r.rc, 0) << r.err;

    std::vector<std::string> want;
    // The size is taken from the file that the run has just written, so this list can only be
    // built after the run.
    want.push_back(fmt::format("XIP window ({} bytes from 0x02000000, ZT9 TEST) -> {}",
                               std::filesystem::file_size(xip), xip));
    want.push_back(fmt::format("app area at {:#x}, {} bytes visible through XIP", spec.app_at,
                               std::filesystem::file_size(xip)));
    // Starts at 1 because entry 0 of the directory has no line in the output.
    for (size_t k = 1; k < spec.app_dir.size(); ++k) {
        const pack::Head& h = spec.app_dir[k];
        want.push_back(fmt::format("  {:16} offset {:#08x} size {:#08x} flags {:#04x}", h.name, h.addr, h.size, h.kind));
    }
    std::string expected;
    for (auto& l : want) expected += l + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST(FwscDir, NothingForABareImage) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.label("loop");
    a.line("goto loop");
    std::string bin = d.dir.write("app.bin", a.assemble());
    Env dir("ZT9_FWSC_DIR", "1");
    // The variable is set, yet a --bin run has no package whose directory could be listed, so the
    // output stays empty.
    auto r = run({"--bin", bin, "--steps", "1", "--quiet"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
