// The command line: option grammar, values, the checks after parsing, and the order in which the
// entry point looks for its switches.
#include <gtest/gtest.h>

#include "front.hpp"
#include "options.hpp"

#include <sstream>
#include <string>
#include <vector>

using namespace zt9::emu;

namespace {

// Taken by value so that the tests can pass a braced list directly.
std::optional<Args> parse(std::vector<std::string> a) { return parse_args(a); }

struct Ran {
    int status;
    std::string out, err;
};
// Each call has its own streams, so a test can tell which of the two a text went to.
Ran run_main(std::vector<std::string> a) {
    std::ostringstream out, err;
    int s = zt9::emu::main(a, out, err);
    return {s, out.str(), err.str()};
}

// An empty text gives no lines, and a newline at the very end adds none.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

const std::string USAGE_FIRST = "usage: zt9-emu --bin APP.bin | --fwsc FIRMWARE.fwsc [options]";

}  // namespace

TEST(Options, UsageTextHasItsTwentySevenLines) {
    auto l = lines(std::string(USAGE));
    ASSERT_EQ(l.size(), 27u);
    EXPECT_EQ(l[0], USAGE_FIRST);
    EXPECT_EQ(l[23], "       ZT9_LCD_TIMED              the LCD's transfers take their time at the SPI clock, as on an ZT-9");
    EXPECT_EQ(l[26], "(else it runs to --steps: 0)");
    // The entry point adds the last newline when it prints the text; one here would leave a blank
    // line.
    EXPECT_FALSE(USAGE.ends_with('\n'));
}

TEST(Options, DefaultsAndEveryOptionsField) {
    auto a = parse({"--bin", "app.bin"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bin, "app.bin");
    EXPECT_EQ(a->steps, 5000000u);
    EXPECT_EQ(a->ram, 1048576u);
    EXPECT_EQ(a->entry, 0x2000000u);
    EXPECT_EQ(a->flash_chip, 0);
    EXPECT_FALSE(a->quiet || a->cpu1_survives || a->ms || a->trace || a->seed || a->flaky_core1 || a->dump);

    // The numbers, the entry address and the chip all differ from their defaults, so an option
    // that is parsed but not stored shows up.
    a = parse({"--fwsc", "f.fwsc", "--flash", "fl.bin", "--raw-flash", "raw.bin", "--syx", "b.syx", "--entry",
               "0x2000120", "--steps", "7", "--ms", "+5", "--ram", "4096", "--quiet", "--flaky-core1", "1e-3", "--seed",
               "9", "--cpu1-survives", "--flash-chip", "UC25HQ80", "--wav", "o.wav", "--dump", "1c00000", "10",
               "--trace", "3", "--break-pc", "2000200", "--watch", "0x1c7fc00"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fwsc, "f.fwsc");
    EXPECT_EQ(a->bin, "");
    EXPECT_EQ(a->flash, "fl.bin");
    EXPECT_EQ(a->raw_flash, "raw.bin");
    EXPECT_EQ(a->syx, "b.syx");
    EXPECT_EQ(a->entry, 0x2000120u);
    EXPECT_EQ(a->steps, 7u);
    EXPECT_EQ(a->ms, 5u);
    EXPECT_EQ(a->ram, 4096u);
    EXPECT_TRUE(a->quiet);
    EXPECT_EQ(a->flaky_core1, 0.001);
    EXPECT_EQ(a->seed, 9u);
    EXPECT_TRUE(a->cpu1_survives);
    EXPECT_EQ(a->flash_chip, 1);
    EXPECT_EQ(a->wav, "o.wav");
    // --dump takes two values in different bases: a hexadecimal address and a decimal count, so 10
    // means ten.
    EXPECT_EQ(a->dump, (Dump{0x1C00000, 10}));
    EXPECT_EQ(a->trace, 3u);
    EXPECT_EQ(a->break_pc, 0x2000200u);
    EXPECT_EQ(a->watch, 0x1C7FC00u);
}

TEST(Options, RefusedCommandLines) {
    // From the fourth row on an image is named, so the rest of the row is what gets it refused.
    // nan fails here although parse_f64 reads it, since the rate must lie from 0 to 1. An --entry
    // of 100000000 is 2^32 in hexadecimal, and --ram is a decimal whole number, so 1e6 is none.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--keys", "100:PLAY"},                       // no image
        {"--bin"},                                    // value missing
        {"--bin", "x", "--bogus"},                    // unknown option
        {"--bin", "x", "-q"},                         // too short to be an option
        {"--bin", "x", "--cpu1-survives-now"},        // too long to be an option
        {"--bin", "x", "--BIN", "y"},                 // case matters
        {"--bin", "x", "--entry", "0X2000120"},
        {"--bin", "x", "--entry", "100000000"},
        {"--bin", "x", "--ms", "-5"},
        {"--bin", "x", "--ms", ""},
        {"--bin", "x", "--ms", "1.5"},
        {"--bin", "x", "--ms", "--quiet"},            // a value, even when it looks like an option
        {"--bin", "x", "--steps", "18446744073709551616"},
        {"--bin", "x", "--flaky-core1", "nan"},
        {"--bin", "x", "--flaky-core1", "1.0001"},
        {"--bin", "x", "--flaky-core1", "-0.1"},
        {"--bin", "x", "--flaky-core1", "0x1p-3"},
        {"--bin", "x", "--flash-chip", "winbond"},
        {"--bin", "x", "--snap", "1,,2"},
        {"--bin", "x", "--snap", "1,x"},
        {"--bin", "x", "--snap", ""},
        {"--bin", "x", "--dump", "1c00000"},          // no count
        {"--bin", "x", "--dump", "1c00000", "4294967296"},
        {"--bin", "x", "--dump", "zz", "1"},
        {"--bin", "x", "--trace", "k"},
        {"--bin", "x", "--watch", "0X1"},
        {"--bin", "x", "--break-pc", ""},
        {"--bin", "x", "--seed", "-1"},
        {"--bin", "x", "--ram", "1e6"},
    };
    for (const auto& r : refused) {
        std::string cmd;
        for (auto& s : r) cmd += s + " ";
        EXPECT_FALSE(parse(r)) << cmd;
    }
}

TEST(Options, ValuesAcceptedInTheirForms) {
    // All five are one address: prefixes may repeat and leading zeros are free.
    for (const char* e : {"2000120", "0x2000120", "+2000120", "0x0x2000120", "00002000120"})
        EXPECT_EQ(parse({"--bin", "x", "--entry", e})->entry, 0x2000120u) << e;
    // Both ends of the range, 0 and 1, are included.
    for (const char* r : {"1", "0", "0.5", "1e-3", "+1"}) EXPECT_TRUE(parse({"--bin", "x", "--flaky-core1", r})) << r;
    for (const char* n : {"old", "PUYA", "p25q80", "Stock"}) EXPECT_EQ(parse({"--bin", "x", "--flash-chip", n})->flash_chip, 0) << n;
    for (const char* n : {"new", "UC25", "uc25hq80"}) EXPECT_EQ(parse({"--bin", "x", "--flash-chip", n})->flash_chip, 1) << n;
    // 4194304 is 0x400000, exactly the distance from 0x1C00000 to 0x2000000. The parser takes a
    // larger value too; check_args sets that limit.
    EXPECT_EQ(parse({"--bin", "x", "--ram", "4194304"})->ram, 4194304u);
    // An empty image name passes the parser.
    EXPECT_TRUE(parse({"--bin", ""}));
}

TEST(Options, LastValueWinsAndListsAccumulate) {
    // The two lists treat blanks differently: --keys trims its items and drops empty ones, while
    // --snap trims but refuses an empty item. --snap also keeps the given order and the duplicate,
    // so 50, 10, 10 stays as it is.
    auto a = parse({"--bin", "a", "--bin", "b", "--steps", "1", "--steps", "2", "--snap", " 50 ,10", "--snap", "10",
                    "--keys", " , 100:PLAY ,, ", "--keys", "0:REC,5:midi:90"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bin, "b");
    EXPECT_EQ(a->steps, 2u);
    EXPECT_EQ(a->snap, (std::vector<uint64_t>{50, 10, 10}));
    EXPECT_EQ(a->keys, (std::vector<std::string>{"100:PLAY", "0:REC", "5:midi:90"}));
    // Items are checked later, when the board is known: a time-less one passes here.
    EXPECT_EQ(parse({"--bin", "x", "--keys", "PLAY"})->keys, (std::vector<std::string>{"PLAY"}));
}

TEST(Options, ChecksAfterParsingInTheirOrder) {
    // Both mistakes are present, which pins the order: the seed is reported first and the RAM size
    // is left unsaid.
    auto seed_and_ram = parse({"--bin", "x", "--seed", "1", "--ram", "4194305"});
    ASSERT_TRUE(seed_and_ram);
    EXPECT_EQ(check_args(*seed_and_ram), "error: --seed needs --flaky-core1 (it seeds its misreads)");
    auto ram = parse({"--bin", "x", "--ram", "4194305"});
    EXPECT_EQ(check_args(*ram),
              "error: --ram 4194305 is more than the 4194304 bytes between 0x01c00000 and the code at 0x02000000");
    // --flaky-core1 0 is enough for --seed: what counts is that the option is given, not that its
    // rate is above zero.
    EXPECT_EQ(check_args(*parse({"--bin", "x", "--ram", "4194304", "--flaky-core1", "0", "--seed", "2"})), std::nullopt);
}

TEST(Options, BadKeysItemIsQuotedAndEscaped) {
    EXPECT_EQ(bad_keys_message("100:E3"), "error: bad --keys item \"100:E3\"");
    // Quote and backslash get a backslash in front, and the tab is written as a backslash and a t,
    // so the message stays on one line.
    EXPECT_EQ(bad_keys_message("a\"b\\c\td"), "error: bad --keys item \"a\\\"b\\\\c\\td\"");
}

TEST(Front, StatusesStreamsAndSwitchOrder) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out_first, err_first;  // first lines; "" = nothing on that stream
    };
    // Status 2 is a command line refused, 1 a tool that failed, 0 a text asked for. Where several
    // switches are given, their order on the line does not decide: the version wins over help,
    // help over the tools, --describe over --list, and --list over --exec-check. --check-decode
    // without a name reports an empty one, hence the text ending in a space.
    const Row rows[] = {
        {{}, 2, "", USAGE_FIRST},
        {{"--help"}, 0, USAGE_FIRST, ""},
        {{"-h", "--bogus"}, 0, USAGE_FIRST, ""},
        {{"--bin", "x", "--help", "-V"}, 0, "zt9-emu 0.6.0 (", ""},  // version over help
        {{"--help", "--list"}, 0, USAGE_FIRST, ""},                 // help over the tools
        {{"--list", "--describe", "/nonexistent"}, 1, "", "cannot read /nonexistent"},  // describe before list
        {{"--exec-check", "--list", "a", "b"}, 1, "", "usage: zt9-emu --list IMAGE START END (hex)"},
        {{"--list"}, 1, "", "usage: zt9-emu --list IMAGE START END (hex)"},
        {{"--exec-check"}, 1, "", "usage: zt9-emu --exec-check OBJDUMP IMAGE"},
        {{"--check-decode"}, 1, "", "cannot read "},
        {{"--sem-run", "/nonexistent"}, 1, "", "cannot read /nonexistent"},
        {{"--bin", "x", "--ms"}, 2, "", USAGE_FIRST},
        {{"--bin", "x", "--seed", "1", "--ram", "4194305"}, 2, "", "error: --seed needs --flaky-core1 (it seeds its misreads)"},
        {{"--bin", "x", "--ram", "4194305"}, 2, "",
         "error: --ram 4194305 is more than the 4194304 bytes between 0x01c00000 and the code at 0x02000000"},
        {{"--bin", std::string("\xff")}, 2, "", USAGE_FIRST},  // not text
    };
    for (const Row& r : rows) {
        Ran got = run_main(r.args);
        std::string cmd;
        for (auto& s : r.args) cmd += s + " ";
        EXPECT_EQ(got.status, r.status) << cmd;
        auto o = lines(got.out), e = lines(got.err);
        // Silence is checked as well, so a text sent to both streams fails.
        if (r.out_first.empty())
            EXPECT_TRUE(o.empty()) << cmd << got.out;
        else
            EXPECT_TRUE(!o.empty() && o[0].starts_with(r.out_first)) << cmd << got.out;
        // Errors are compared as a whole line, whereas standard output is matched by its start,
        // because the version line goes on after the bracket.
        if (r.err_first.empty())
            EXPECT_TRUE(e.empty()) << cmd << got.err;
        else
            EXPECT_TRUE(!e.empty() && e[0] == r.err_first) << cmd << got.err;
    }
}

TEST(Front, UsageErrorPrintsTheWholeUsageOnStandardError) {
    Ran r = run_main({"--bin", "x", "--steps"});
    EXPECT_EQ(r.status, 2);
    // The whole text goes to standard error after a mistake and to standard output when asked for,
    // in both cases with one newline added.
    EXPECT_EQ(r.err, std::string(USAGE) + "\n");
    EXPECT_EQ(r.out, "");
    Ran h = run_main({"-h"});
    EXPECT_EQ(h.out, std::string(USAGE) + "\n");
}
