// Runs of bare images through the program's entry point: the instruction count of a timed run,
// the output files, the halts and the load errors.
#include <gtest/gtest.h>

#include "front.hpp"
#include "run_fixture.hpp"
#include "tmpdir.hpp"

#include "zt9/isa.hpp"
#include "zt9/testkit/assembler.hpp"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <sstream>

using zt9::emu::test::read_bytes;
using zt9::emu::test::InDir;
using zt9::emu::test::Result;
using zt9::emu::test::run;
using zt9::emu::test::TmpDir;

namespace {

// A counter loop that never ends.
std::vector<uint8_t> spin_image() {
    // The base is the address at which the program loads a bare image, so the label resolves to
    // the place where the code runs.
    zt9::testkit::Assembler a(0x2000000);
    a.line("r1 = 0");
    a.label("loop");
    a.line("r1 = r1 + 1");
    a.line("goto loop");
    return a.assemble();
}

// Reads four bytes, lowest first. The casts keep the shifts unsigned, and the caller must make
// sure that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Matches a whole line, not a part of one. The newline put in front covers the first line of the
// text, while the last line counts only if it ends with a newline.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}


}  // namespace

TEST(Run, TenMillisecondsRunOneInstructionPerCycle) {
    InDir d;
    std::string bin = d.dir.write("app.bin", spin_image());
    // --ms wins over --steps: the run goes on for 2400000 instructions, not 7. That is 240000 per
    // millisecond, or 240 million cycles per second at one instruction per cycle.
    auto r = run({"--bin", bin, "--ms", "10", "--steps", "7"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has_line(r.out, fmt::format("zt9-emu: {} bytes at 0x02000000, entry 0x02000000, ram 1048576 bytes at "
                                            "0x01c00000",
                                            spin_image().size())))
        << r.out;
    // The time given by --ms is enforced as a step count, so the report names the step limit as
    // the reason for stopping.
    EXPECT_NE(r.out.find("stopped after 2400000 instructions (step limit, hist top-"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, "time 10 ms, 0 interrupts, 0 audio halves (0 samples)")) << r.out;
    EXPECT_EQ(r.out.find("halt"), std::string::npos) << r.out;
}

TEST(Run, PicturesAndAudioAreWrittenWhenAsked) {
    InDir d;
    // The pictures go to work/ under the current folder, and the program does not create that
    // folder itself.
    std::filesystem::create_directory(d.dir.path / "work");
    std::string bin = d.dir.write("app.bin", spin_image());
    std::string wav = d.dir.file("out.wav");
    auto r = run({"--bin", bin, "--steps", "1000", "--snap", "0", "--wav", wav});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "wav: " + wav + " (0.00 s)")) << r.out;

    auto w = read_bytes(wav);
    // A thousand steps produce no audio, so the file is the bare 44-byte header. Its RIFF size
    // field counts what follows the first 8 bytes, hence 36, and its data size is 0.
    ASSERT_EQ(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(w, 4), 36u);
    // Format 1 is plain PCM, followed by two channels, the sample rate and the bits per sample.
    EXPECT_EQ(le16(w, 20), 1);
    EXPECT_EQ(le16(w, 22), 2);
    EXPECT_EQ(le32(w, 24), 44100u);
    EXPECT_EQ(le16(w, 34), 16);
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(le32(w, 40), 0u);

    for (const char* name : {"work/lcd.bmp", "work/lcd_0.bmp"}) {
        auto b = read_bytes(d.dir.file(name));
        // 54 bytes of headers and 240 * 240 * 3 = 172800 bytes of pixels. A row takes 720 bytes, a
        // multiple of 4, so no padding is added.
        ASSERT_EQ(b.size(), 172854u) << name;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "BM") << name;
        EXPECT_EQ(le32(b, 18), 240u);
        EXPECT_EQ(le32(b, 22), 240u);
        EXPECT_EQ(le16(b, 28), 24);
    }
}

TEST(Run, FailedOutputsEndWithStatusOne) {
    InDir d;  // no work folder: the end picture is dropped silently, a snapshot is an error
    std::string bin = d.dir.write("app.bin", spin_image());
    auto snap = run({"--bin", bin, "--steps", "100", "--snap", "0", "--quiet"});
    EXPECT_EQ(snap.rc, 1);
    EXPECT_EQ(snap.err, std::string("error: cannot write work/lcd_0.bmp: ") + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(snap.out, "");

    // The folder "no" does not exist, so opening the file fails with ENOENT.
    std::string wav = d.dir.file("no/out.wav");
    auto w = run({"--bin", bin, "--steps", "100", "--wav", wav, "--quiet"});
    EXPECT_EQ(w.rc, 1);
    EXPECT_EQ(w.err, "error: cannot write " + wav + ": " + std::strerror(ENOENT) + "\n");
}

TEST(Run, UnreadableInputs) {
    InDir d;
    std::string bin = d.dir.write("app.bin", spin_image());
    std::string none = d.dir.file("missing");
    // Taken from the C library so that the expected messages match the text of the platform the
    // test runs on.
    const std::string enoent = std::strerror(ENOENT);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case breaks one input. In the --syx case the package is a bare image as well, yet the
    // missing bank is the error expected. In the case where --flash names the image itself, the
    // file is too short to hold a copy at 0x4120.
    const Case cases[] = {
        {{"--bin", none}, "error: cannot read " + none + ": " + enoent + "\n"},
        {{"--bin", bin, "--flash", none}, "error: cannot read " + none + ": " + enoent + "\n"},
        {{"--bin", bin, "--raw-flash", none}, "error: cannot read " + none + ": " + enoent + "\n"},
        {{"--fwsc", none}, "error: " + none + ": " + enoent + "\n"},
        {{"--fwsc", bin, "--syx", none}, "error: cannot read the --syx bank: " + enoent + "\n"},
        {{"--bin", bin, "--flash", bin}, "error: " + bin + " does not contain " + bin + " at 0x4120\n"},
        {{"--bin", bin, "--keys", "100:NOPE"}, "error: bad --keys item \"100:NOPE\"\n"},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.rc, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        // A load error must come before the banner, so nothing reaches the normal output.
        EXPECT_EQ(r.out, "") << c.err;
    }
}

TEST(Run, FlashFileHoldingTheImageMovesTheEntry) {
    InDir d;
    auto image = spin_image();
    // The flash ends exactly where the image ends, so its last byte is also the last byte of the
    // image.
    std::vector<uint8_t> flash(0x4120 + image.size(), 0xFF);
    std::copy(image.begin(), image.end(), flash.begin() + 0x4120);
    std::string bin = d.dir.write("app.bin", image);
    std::string fl = d.dir.write("flash.bin", flash);
    auto r = run({"--bin", bin, "--flash", fl, "--steps", "100"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // The code window begins at flash offset 0x4000, which explains both numbers: the size is that
    // of the file less 0x4000, and the image at 0x4120 lands 0x120 above 0x02000000.
    EXPECT_TRUE(r.out.starts_with(fmt::format("zt9-emu: {} bytes at 0x02000000, entry 0x02000120,", flash.size() - 0x4000)))
        << r.out;
    // One byte different: refused.
    flash.back() ^= 1;
    d.dir.write("flash.bin", flash);
    auto bad = run({"--bin", bin, "--flash", fl});
    EXPECT_EQ(bad.rc, 1);
    EXPECT_EQ(bad.err, "error: " + fl + " does not contain " + bin + " at 0x4120\n");
}

TEST(Run, Halts) {
    InDir d;
    zt9::testkit::Assembler jump(0x2000000);
    // The target lies outside the code, so the halt comes after two instructions: the load of r0
    // and the jump.
    jump.line("r0 = 0x3000000");
    jump.line("goto r0");
    std::string far = d.dir.write("far.bin", jump.assemble());
    auto r = run({"--bin", far, "--steps", "100"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(has_line(r.out, "halt: core 0 jumped to 0x03000000 (outside every code region)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "halt reason: Decode(UnknownInstruction { raw: 0x000000000000, addr: 0x03000000 })"))
        << r.out;
    EXPECT_NE(r.out.find("stopped after 2 instructions (halt,"), std::string::npos) << r.out;

    zt9::testkit::Assembler nops(0x2000000);
    for (int i = 0; i < 30; ++i) nops.line("nop");
    std::string slide = d.dir.write("nops.bin", nops.assemble());
    // No step limit is given, so the halt itself has to end the run.
    auto q = run({"--bin", slide, "--quiet"});
    EXPECT_EQ(q.rc, 1);
    // Of the 30 nops 24 may run, and the halt is reported at the one with index 24. With 2-byte
    // nops that is 0x2000000 + 48 = 0x02000030.
    uint32_t at = 0x2000000 + 24 * uint32_t(nops.assemble().size() / 30);
    // Under --quiet the halt line still goes to the normal output, while the reason moves to the
    // error output.
    EXPECT_EQ(q.out, fmt::format("halt: nop slide (>24 consecutive nops) at {:#010x}\n", at));
    EXPECT_TRUE(q.err.starts_with("halt reason: Decode(UnknownInstruction")) << q.err;
}

// RAM code that changes at one address is counted under each instruction that ran there.
TEST(Run, RewrittenRamCodeIsNamedAnew) {
    InDir d;
    // Packs an instruction and the jump back through r6 into one word, so that a single store puts
    // the whole routine into RAM. This needs both to be 2 bytes long, which the size check
    // confirms.
    auto word = [](const std::string& first) {
        std::vector<uint8_t> b = zt9::testkit::assemble(0x1C01000, std::vector<std::string>{first, "goto r6"});
        EXPECT_EQ(b.size(), 4u) << first;
        return le32(b, 0);
    };
    // Decodes the word as the program would at that address, to get the row name under which the
    // report counts it.
    auto name = [](uint32_t w) { return std::string(zt9::isa::decode_win_cached(w, 0x1C01000).row->name); };
    const uint32_t w1 = word("r3 = r3 + r3"), w2 = word("r3 = 5");
    // Stores the first routine, calls it, overwrites it at the same address and calls it again.
    // The final jump out of the code ends the run.
    zt9::testkit::Assembler a(0x2000000);
    a.program(std::vector<std::string>{
        "r1 = 0x1C01000", fmt::format("r2 = {:#x}", w1), "[r1+0] = r2", "r6 = back1", "goto r1", "back1:",
        fmt::format("r2 = {:#x}", w2), "[r1+0] = r2", "r6 = back2", "goto r1", "back2:", "r0 = 0x3000000",
        "goto r0"});
    a.bytes(std::vector<uint8_t>(16, 0));
    auto r = run({"--bin", d.dir.write("rewrite.bin", a.assemble())});
    EXPECT_EQ(r.rc, 1);
    // With equal names the two counts would fall on one line and the check below would mean
    // nothing.
    ASSERT_NE(name(w1), name(w2));
    // 11 instructions run from the image up to back2, counting the two visits to RAM, then 2 in
    // RAM are already included in a total of 15 with the last two, so one execution is 6.7%.
    for (uint32_t w : {w1, w2}) EXPECT_TRUE(has_line(r.out, fmt::format("  {:<28} {:8} ({:5.1f}%)", name(w), 1, 100.0 / 15)))
        << name(w) << "\n" << r.out;
}

TEST(Run, ZeroPassesAndDump) {
    InDir d;
    std::string bin = d.dir.write("app.bin", spin_image());
    // The dump address is hex but the count is decimal: 10 gives a row of eight words and a row of
    // two. The first word is not zero although no instruction ran, so it is set up before the run.
    auto r = run({"--bin", bin, "--steps", "0", "--quiet", "--dump", "1c7fc00", "10"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out,
              "dump 0x01c7fc00 (10 words):\n"
              "  0x01c7fc00: 01c7fc40 00000000 00000000 00000000 00000000 00000000 00000000 00000000\n"
              "  0x01c7fc20: 00000000 00000000\n");
}

TEST(Run, UnknownRegisterAccessesAreReportedByAddressAndDirection) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.line("r2 = 0x9000000");
    a.line("r1 = [r2+0]");
    a.line("r1 = [r2+0]");
    a.line("r3 = 5");
    a.line("[r2+0] = r3");
    // The endless loop keeps the run going to its step limit, so it ends with status 0 and not
    // with a halt.
    a.label("stop");
    a.line("goto stop");
    a.word32(0);  // the fetch window past the last instruction stays inside the image
    a.word32(0);
    std::string bin = d.dir.write("app.bin", a.assemble());
    auto r = run({"--bin", bin, "--steps", "20"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // Reads and writes of one address are counted as separate entries, so two loads and one store
    // at 0x09000000 make 3 accesses at 2 "addresses".
    EXPECT_TRUE(has_line(r.out, "3 unknown MMIO accesses at 2 addresses (bring-up list, first 24):")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  read  @ 0x09000000 first value=0x00000000 x2")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  write @ 0x09000000 first value=0x00000005 x1")) << r.out;
}
