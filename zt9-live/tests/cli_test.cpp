// The command line through the real program: help and version, refusals, combination checks,
// the firmware catalog and the load errors, with their exact texts and exit statuses.
#include "images.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

namespace zt9::live::test {
namespace {

// Gives the expected usage text, read from usage.txt under ZT9_LIVE_TEST_DIR. One trailing newline
// is removed if there is one, then one is added, so the result is the same whether or not the
// file's last line is terminated.
std::string usage() {
    std::string u = read_all(std::string(ZT9_LIVE_TEST_DIR) + "/usage.txt");
    if (u.ends_with('\n')) u.pop_back();
    return u + "\n";
}

TEST(LiveCli, HelpIsTheUsageTextOnStandardOutput) {
    TempDir d;
    // The third case shows that help is answered before the unknown option behind it is refused.
    // In the fourth, -h stands where --theme expects its value and still counts as a request for
    // help.
    for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"--bin", "x", "-h", "--bogus"}, {"--theme", "-h"}}) {
        Ran r = run_live(args, d.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage());
        EXPECT_EQ(r.err, "");
    }
}

TEST(LiveCli, VersionWinsOverHelp) {
    TempDir d;
    // --help stands first here, so the version wins by rank and not by position.
    Ran r = run_live({"--help", "--version"}, d.path);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(lines(r.out).empty());
    // Just the start is compared, so the text inside the parentheses may differ between builds.
    // The -V run below must then match this output in full.
    EXPECT_TRUE(lines(r.out)[0].starts_with("zt9-live 0.6.0 (")) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run_live({"-V"}, d.path).out, r.out);
}

TEST(LiveCli, RefusedValuesPrintOnlyTheUsage) {
    TempDir d;
    // Each entry is one command line. Several numbers sit at an edge or in an unusual notation:
    // nan and 0x1p3 (8 in hexadecimal floating notation) are spellings that strtod accepts, so a
    // parser built on it has to turn them down itself.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"}, {"--fwsc"}, {"positional"}, {"--mhz=240"}, {"--midi-ch", "17"}, {"--midi-ch", "-1"},
        {"--buffer", "15"}, {"--buffer", "8193"}, {"--latency", "0.5"}, {"--latency", "nan"}, {"--latency", "501"}, {"--latency", "0x1p3"},
        {"--entry", "0X2000120"}, {"--entry", "0x"}, {"--flash-chip", "p25"}, {"--host", "LOCALHOST"},
        {"--host", "1.2.3"}, {"--remote", "65536"}, {"--mhz", "0"}, {"--mhz", ""}, {"--mhz", "-5"},
        {"--flaky-core1", "1.5"}, {"--seed", "x"}, {"--shot", "+"}, {"--bench", "1e3"}};
    for (const auto& args : refused) {
        Ran r = run_live(args, d.path);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, usage()) << args[0];
        EXPECT_EQ(r.out, "");
    }
}

// The first case breaks several rules at once: --seed without --flaky-core1, --record without
// --shot, and an unknown theme. The one message expected is about --seed, which pins the order.
// "Black" fails although black is in the list, so theme names are case-sensitive, and a quote
// inside a bad name is printed with a backslash.
TEST(LiveCli, CombinationChecksInOrder) {
    TempDir d;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--seed", "3", "--record", "x", "--theme", "Black"}, "error: --seed needs --flaky-core1 (it seeds its misreads)\n"},
        {{"--record", "x"}, "error: --record needs --shot (it records that run)\n"},
        {{"--headless"},
         "error: --host and --headless need --remote PORT (the address it listens on; a run with nothing but it)\n"},
        {{"--host", "localhost"},
         "error: --host and --headless need --remote PORT (the address it listens on; a run with nothing but it)\n"},
        {{"--remote", "0", "--shot", "5"},
         "error: --remote is for the live run: --shot and --bench take their input from ZT9_BENCH_KEYS\n"},
        {{"--theme", "Black"},
         "error: unknown --theme \"Black\"; available: default, cool-gray, black, orange, black-green, purple, "
         "white-blue\n"},
        {{"--theme", "a\"b"},
         "error: unknown --theme \"a\\\"b\"; available: default, cool-gray, black, orange, black-green, purple, "
         "white-blue\n"},
    };
    for (const Case& c : cases) {
        Ran r = run_live(c.args, d.path);
        // These refusals share status 2 with a bad value, but print one error line instead of the
        // usage text.
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(LiveCli, NoArgumentsBootsTheDefaultImageOrSaysWhy) {
    TempDir d;
    // The program runs in the empty temporary directory, so the default image, a relative path,
    // cannot be found there.
    Ran r = run_live({}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot read work/kestrin_xip.bin: No such file or directory\n(no firmware given)\n" + usage());
}

TEST(LiveCli, LoadErrorsNameTheUnreadableFile) {
    TempDir d;
    // A loadable image lets the --flash cases get past the firmware, so that the flash file is
    // what fails. In the case with --syx, neither file exists and the message names bank.syx, so
    // the bank is read before the package.
    write_image(d / "idle.bin", idle_image());
    std::filesystem::create_directories(d.path / "adir");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bin", "nope.bin", "--shot", "1"}, "cannot read nope.bin: No such file or directory\n"},
        {{"--fwsc", "pkg.fwsc", "--syx", "bank.syx", "--shot", "1"},
         "cannot read bank.syx: No such file or directory\n"},
        {{"--fwsc", "pkg.fwsc", "--bench", "1"}, "cannot read pkg.fwsc: No such file or directory\n"},
        {{"--bin", "idle.bin", "--flash", "adir", "--shot", "1"}, "cannot read adir: Is a directory\n"},
    };
    for (const Case& c : cases) {
        Ran r = run_live(c.args, d.path);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
    // A flash file of another size is refused by its content.
    std::ofstream(d / "short.bin", std::ios::binary) << std::string(1048575, '\xff');
    // The file is one byte short of 1048576. It can be read, so the message is about its size and
    // carries no system error text.
    Ran r = run_live({"--bin", "idle.bin", "--flash", "short.bin", "--shot", "1"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "short.bin: not a 1048576 byte flash image\n");
    // A damaged package gives the reader's message.
    std::ofstream(d / "bad.fwsc", std::ios::binary) << "not a package";
    r = run_live({"--fwsc", "bad.fwsc", "--shot", "1"}, d.path);
    EXPECT_EQ(r.status, 1);
    // The file name and the line count are checked, which leaves the reader free to change its
    // wording.
    EXPECT_TRUE(r.err.starts_with("bad.fwsc: ")) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u);
}

TEST(LiveCli, FirmwareCatalog) {
    TempDir d;
    // This run has to come before web/ is created below, because the catalog is looked for
    // relative to the working directory.
    Ran none = run_live({"--fw", "list"}, d.path);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "error: --fw: no firmware catalog here: web/firmwares.json is looked for in the current directory, so "
              "--fw works from the top of a checkout (anywhere else: --fwsc FILE)\n");
    std::filesystem::create_directories(d.path / "web");
    std::filesystem::create_directories(d.path / "reference/firmwares");
    // Only this package exists on disk, so the listing marks the other listed entry as missing.
    std::ofstream(d / "reference/firmwares/kestrin.fwsc") << "x";
    std::ofstream(d / "web/firmwares.json") << R"([
  { "id": "kestrin", "name": "Kestrin", "version": "1.4" },
  { "id": "a-very-long-identifier", "name": "Long", "version": "2" },
  { "id": "mine", "name": "Yours", "version": "0", "byo": true }
])";
    // The listing is printed before --bogus is refused. The entry with "byo" is left out, and
    // identifiers are padded to 14 characters plus a space: "kestrin" gets 8 spaces, while the
    // 22-character one is kept whole and gets a single space.
    Ran list = run_live({"--fw", "list", "--bogus"}, d.path);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out,
              "kestrin        Kestrin 1.4\n"
              "a-very-long-identifier Long 2  (missing: node tools/fetch_firmwares.mjs)\n");
    // The entry is in the catalog, but its "byo" mark makes it count as unknown here too.
    Ran unknown = run_live({"--fw", "mine"}, d.path);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "error: --fw: no firmware \"mine\" in web/firmwares.json (--fw list lists them)\n");
    // A chosen entry boots its package (here not a package at all).
    Ran chosen = run_live({"--fw", "kestrin", "--shot", "1"}, d.path);
    // Status 1 shows that the catalog lookup succeeded and that loading failed; a failed lookup
    // gives 2.
    EXPECT_EQ(chosen.status, 1);
    EXPECT_TRUE(chosen.err.starts_with("reference/firmwares/kestrin.fwsc: ")) << chosen.err;
}

}  // namespace
}  // namespace zt9::live::test
