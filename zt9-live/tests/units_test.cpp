// The runner's small pieces: option values, firmware names, the catalog reader, PPM bytes, the
// input scripts and the flag audit's bookkeeping.
#include "catalog.hpp"
#include "diag.hpp"
#include "headless.hpp"
#include "opts.hpp"
#include "ppm.hpp"
#include "report.hpp"
#include "scripts.hpp"

#include <gtest/gtest.h>

namespace zt9::live {
namespace {

using soc::periph::Action;

// A parse failure is recorded as a test failure and default options come back, so std::get cannot
// throw and the calling test runs on to its other checks.
Opts parsed(std::vector<std::string> args) {
    auto r = parse_command_line(args, nullptr);
    EXPECT_TRUE(std::holds_alternative<Opts>(r)) << args[0];
    return std::holds_alternative<Opts>(r) ? std::get<Opts>(r) : Opts{};
}

TEST(LiveOptions, ValueForms) {
    // The entry address is read as hex with or without a prefix. A leading zero, a doubled 0x and
    // a plus sign all give the same 0x2000120.
    for (auto e : {"0x02000120", "2000120", "0x0x2000120", "+2000120"})
        EXPECT_EQ(parsed({"--entry", e}).entry, 0x2000120u) << e;
    EXPECT_EQ(parsed({"--midi-ch", "16"}).midi_ch, 16);
    EXPECT_EQ(parsed({"--midi-ch", "+3"}).midi_ch, 3);
    EXPECT_EQ(parsed({"--buffer", "16"}).buffer, 16u);
    EXPECT_EQ(parsed({"--buffer", "8192"}).buffer, 8192u);
    EXPECT_EQ(parsed({"--latency", "12.5"}).latency_ms, 12.5);
    EXPECT_EQ(parsed({"--latency", "1"}).latency_ms, 1.0);
    EXPECT_EQ(parsed({"--latency", "500"}).latency_ms, 500.0);
    EXPECT_TRUE(parsed({"--flash-chip", "NEW"}).uc25hq80);
    // When an option is repeated the last one decides: Puya comes second, so the flag ends up
    // false. The --mhz line below keeps 160 over 120 by the same rule.
    EXPECT_FALSE(parsed({"--flash-chip", "uc25", "--flash-chip", "Puya"}).uc25hq80);
    // The name localhost is stored as the IPv4 address, while a literal address such as ::1 is
    // kept as typed.
    EXPECT_EQ(parsed({"--remote", "0", "--host", "localhost"}).host, "127.0.0.1");
    EXPECT_EQ(parsed({"--remote", "1", "--host", "::1"}).host, "::1");
    EXPECT_EQ(parsed({"--remote", "0"}).remote, 0);
    EXPECT_EQ(parsed({"--mhz", "120", "--mhz", "160"}).mhz, 160u);
    // The word after an option that takes a value is consumed even when it starts with a dash. The
    // "-" after --record below works the same way, so --lcd-only is still seen as an option of its
    // own.
    EXPECT_EQ(parsed({"--fwsc", "-x"}).fwsc, "-x");
    Opts both = parsed({"--shot", "5", "--bench", "7", "--record", "-", "--lcd-only"});
    EXPECT_EQ(both.shot, 5u);
    EXPECT_EQ(both.bench, 7u);
    EXPECT_TRUE(both.lcd_only);
    EXPECT_FALSE(parsed({}).any_arguments);
    EXPECT_TRUE(parsed({"--usb"}).any_arguments);
}

TEST(LiveOptions, FirmwareNames) {
    EXPECT_EQ(parsed({}).firmware_name, "Kestrin");
    // A package name loses its folder and only its last extension, so the inner dot of My.Fw
    // stays. A leading dot does not start an extension, which keeps .hidden whole.
    EXPECT_EQ(parsed({"--fwsc", "dir/My.Fw.fwsc"}).firmware_name, "My.Fw");
    EXPECT_EQ(parsed({"--fwsc", ".hidden"}).firmware_name, ".hidden");
    EXPECT_EQ(parsed({"--fwsc", "a/.."}).firmware_name, "");
    // An image loses more than one extension: a.xip.bin gives a, not a.xip. The underscore in
    // kestrin_xip is part of the name and stays.
    EXPECT_EQ(parsed({"--bin", "work/a.xip.bin"}).firmware_name, "a");
    EXPECT_EQ(parsed({"--bin", "x.bin.bin"}).firmware_name, "x");
    EXPECT_EQ(parsed({"--bin", "work/kestrin_xip.bin"}).firmware_name, "kestrin_xip");
    // The last of the firmware options names it; a package still wins over an image.
    Opts o = parsed({"--fwsc", "p.fwsc", "--bin", "img.bin"});
    EXPECT_EQ(o.fwsc, "p.fwsc");
    EXPECT_EQ(o.firmware_name, "img");
}

TEST(LiveCatalog, EntriesByJsonAndByLayout) {
    auto e = catalog_entries(R"([{"id":"a","name":"A","version":"1"},{"id":"b","name":"B","version":"2","byo":true},
        {"id":"c","name":"C"}, {"id":"d","name":"Q \"x\"","version":"3"}])");
    // Of four objects two are left: b is marked byo and c has no version. The assertion stops the
    // test here on a wrong count, because e[1] is indexed below.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (CatalogEntry{"a", "A", "1", "reference/firmwares/a.fwsc"}));
    EXPECT_EQ(e[1].name, "Q \"x\"");
    // Not JSON: the layout rules (an entry at every `{ "id"`, a value up to the next quote).
    auto l = catalog_entries("junk { \"id\": \"k\", \"name\": \"K\", \"version\": \"9\" ,, { \"id\": \"j\", \"name\": \"J\"");
    // The second entry, j, ends before any version, so it is dropped just as an incomplete JSON
    // object is.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].id, "k");
    EXPECT_TRUE(catalog_entries("").empty());
    // The object is never closed, so this is not JSON either, yet byo still excludes the entry
    // under the layout rules.
    EXPECT_TRUE(catalog_entries("{ \"id\": \"z\", \"name\": \"Z\", \"version\": \"1\", \"byo\": true").empty());
}

TEST(LivePpm, LcdAndPanelBytes) {
    // Pixels are RGB565, widened by repeating each channel's top bits at the bottom. 0x8410 has
    // red 16, green 32 and blue 16: 16 becomes 128 + 4 = 0x84 and 32 becomes 128 + 2 = 0x82.
    std::vector<uint16_t> lcd = {0xF800, 0x07E0, 0x001F, 0x8410, 0xFFFF};
    auto b = lcd_ppm(lcd);
    // Fifteen header bytes and three bytes for each of five pixels. The header says 240 by 240
    // however many pixels are given.
    ASSERT_EQ(b.size(), 15u + 15u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 15), "P6\n240 240\n255\n");
    std::vector<uint8_t> px(b.begin() + 15, b.end());
    EXPECT_EQ(px, (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0x84, 0x82, 0x84, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(lcd_ppm(std::vector<uint16_t>(57600, 0)).size(), 172815u);
    std::vector<uint32_t> panel = {0x00000000, 0xABFFFFFF};
    auto p = panel_ppm(panel, 2, 1);
    // The top byte 0xAB does not reach the output. The expected string needs its length, 11 header
    // bytes plus 6, because it would otherwise end at the first zero byte.
    EXPECT_EQ(std::string(p.begin(), p.end()), std::string("P6\n2 1\n255\n\0\0\0\xff\xff\xff", 17));
}

TEST(LiveReport, HexAndRealTexts) {
    EXPECT_EQ(hex(std::vector<uint8_t>{0x90, 0x3c, 0x64}), "90 3c 64");
    EXPECT_EQ(hex(std::vector<uint8_t>{}), "");
    // The second argument decides whether a whole number keeps its ".0".
    EXPECT_EQ(real_text(2.0, true), "2.0");
    EXPECT_EQ(real_text(2.0, false), "2");
    EXPECT_EQ(real_text(0.1, true), "0.1");
}

TEST(LiveScripts, BenchKeys) {
    using V = std::vector<std::pair<uint64_t, Action>>;
    EXPECT_EQ(parse_bench_keys("0:PLAY,150:PLAY^", false), (V{{0, Action::key(12, 1)}, {150, Action::key(12, 0)}}));
    // The velocity has to precede the press it applies to, so both carry the same time and their
    // order in the list matters.
    EXPECT_EQ(parse_bench_keys("500:C4@100", false), (V{{500, Action::velocity(100)}, {500, Action::key(21, 1)}}));
    EXPECT_TRUE(parse_bench_keys("500:C4@100", true).empty());
    // With the second argument true, note names such as C4 match nothing and the key is given by
    // number. A key delay derived from the velocity then goes between velocity and press.
    EXPECT_EQ(parse_bench_keys("500:K12@100", true),
              (V{{500, Action::velocity(100)}, {500, Action::key_delay(4408)}, {500, Action::key(12, 1)}}));
    EXPECT_EQ(parse_bench_keys("500:C4~90", false), (V{{500, Action::pressure(21, 90)}}));
    // A pressure that is not a number is ignored and the entry becomes a plain press.
    EXPECT_EQ(parse_bench_keys("500:C4~x", false), (V{{500, Action::key(21, 1)}}));
    EXPECT_EQ(parse_bench_keys(" 100:e0:+3 , 100:e0:-2,100:e0", false),
              (V{{100, Action::encoder(0, 3)}, {100, Action::encoder(0, -2)}}));
    // 2000 is clamped to 1023, while the out-of-range channel a300 drops its entry altogether.
    EXPECT_EQ(parse_bench_keys("100:pot:2000,100:a2:700,100:a300:5", false),
              (V{{100, Action::analog(4, 1023)}, {100, Action::analog(2, 700)}}));
    // Bytes are read as digit pairs: the bad pair zz is skipped and the bytes around it are kept,
    // and the odd last digit of 903 is discarded.
    EXPECT_EQ(parse_bench_keys("100:m903c64,100:m90zz64,100:m903", false),
              (V{{100, Action::midi(0x90)}, {100, Action::midi(0x3c)}, {100, Action::midi(0x64)}, {100, Action::midi(0x90)},
                 {100, Action::midi(0x64)}, {100, Action::midi(0x90)}}));
    EXPECT_EQ(parse_bench_keys("PLAY,x:PLAY,100:NOSUCH,+7:REC", false), (V{{7, Action::key(13, 1)}}));
    // The delay falls exponentially with velocity: 64, halfway between 1 and 127, gives the
    // geometric mean of the ends, sqrt(80000 * 2000) = 12649, fraction cut off.
    EXPECT_EQ(key_delay_us(1), 79999u);
    EXPECT_EQ(key_delay_us(64), 12649u);
    EXPECT_EQ(key_delay_us(127), 2000u);
}

TEST(LiveScripts, UsbMessages) {
    using Q = std::deque<UsbScriptEntry>;
    EXPECT_EQ(parse_usb_script("100:90 3C 64; 600:80 3c 00"), (Q{{100, {0x90, 0x3c, 0x64}}, {600, {0x80, 0x3c, 0x00}}}));
    EXPECT_EQ(parse_usb_script(" +250 : 903c64 "), (Q{{250, {0x90, 0x3c, 0x64}}}));
    // A valid time keeps its entry even if no whole byte follows, so the first two messages are
    // empty. A bad or absent time, as in the next check, drops the entry.
    EXPECT_EQ(parse_usb_script("250:;251:9;252:903"), (Q{{250, {}}, {251, {}}, {252, {0x90}}}));
    EXPECT_EQ(parse_usb_script("abc:903c64;-5:903c64;903c64"), Q{});
    // Entries are sorted by time, and those with equal times keep their order in the text: b0
    // stays ahead of c0.
    EXPECT_EQ(parse_usb_script("300:90 3c 64;100:b0 07 7f;100:c0"), (Q{{100, {0xb0, 7, 0x7f}}, {100, {0xc0}}, {300, {0x90, 0x3c, 0x64}}}));
    // A newline does not separate entries. Everything after the first colon is one message with
    // non-hex characters skipped, so the digits of "200:" join in and the fifteenth digit is left
    // over.
    EXPECT_EQ(parse_usb_script("100:90 3c 64\n200:80 3c 00"), (Q{{100, {0x90, 0x3c, 0x64, 0x20, 0x08, 0x03, 0xc0}}}));
}

// ---------------------------------------------------------------- flag audit

FlagUse use(std::string syntax, uint32_t reads, bool sets, bool writes, bool elided = false) {
    FlagUse u;
    u.syntax = std::move(syntax);
    u.read_mask = reads;
    u.sets = sets;
    u.writes = writes;
    u.elided = elided;
    u.pushes_psr = u.syntax.starts_with("[--sp] = {psr");
    u.pops_psr = u.syntax.starts_with("{psr") && u.syntax.ends_with("= [sp++]");
    return u;
}

TEST(LiveFlagAudit, EmptyReport) {
    FlagAudit a;
    EXPECT_EQ(a.report(),
              "{\"steps\": 0, \"reads\": 0, \"distance\": [0, 0, 0, 0, 0], \"stale\": [], \"if_right_after\": 0, "
              "\"if_other\": []}\n");
}

TEST(LiveFlagAudit, ReadsByDistanceAndRightAfter) {
    FlagAudit a;
    a.account(0x100, use("r1 = r1 + r2", 0, true, true), 0, 0, 0, 0);
    a.account(0x104, use("ifne r3", 4, false, false), 0, 0, 0, 0);
    EXPECT_EQ(a.if_right_after, 1u);
    EXPECT_EQ(a.distance[0], 1u);
    // The reader runs n steps after the writer, and steps without flag information count too.
    // Distance 8 is the last in class 1, 9 the first in class 2, and 257 falls in the last class.
    for (int n : {8, 9, 257}) {
        FlagAudit b;
        b.account(0x100, use("r1 = r1 + r2", 0, true, true), 0, 0, 0, 0);
        for (int k = 1; k < n; ++k) b.account(0x200, std::nullopt, 0, 0, 0, 0);
        b.account(0x300, use("if z goto x", 4, false, false), 0, 0, 0, 0);
        size_t cls = n == 8 ? 1 : n == 9 ? 2 : 4;
        EXPECT_EQ(b.distance[cls], 1u) << n;
    }
}

TEST(LiveFlagAudit, StaleReadsOfElidedWritersAndSavedFlags) {
    FlagAudit a;
    a.account(0x100, use("r1 = r1 + r2", 0, true, true, true), 0, 0, 0, 0);
    a.account(0x104, use("r5 = r5 + 1", 0, false, false), 0, 0, 0, 0);
    // An interrupt handler that saves the flags, writes them and restores them.
    a.account(0x500, use("[--sp] = {psr}", 0, false, false), 0x1000, 0xFFC, 0, 0);
    // This writer is not elided. Unless the pop brought back the earlier writer, the read at 0x108
    // would be charged to 0x504 instead of 0x100.
    a.account(0x504, use("r9 = r9 - r9", 0, true, true), 0, 0, 0, 4);
    a.account(0x508, use("{psr} = [sp++]", 0, false, true), 0xFFC, 0x1000, 4, 0);
    a.account(0x108, use("ifeq r3", 4, false, false), 0, 0, 0, 0);
    ASSERT_EQ(a.stale.size(), 1u);
    auto& [key, s] = *a.stale.begin();
    // The key is writer address, reader address and flag letter; read mask 4, bit 2, is Z. The
    // distance is 3, where counting every handler step would give 5.
    EXPECT_EQ(key, std::make_tuple(0x100u, 0x108u, 'Z'));
    EXPECT_EQ(s.reads, 1u);
    // The ages come back as they were at the push.
    EXPECT_EQ(s.farthest, 3u);
    EXPECT_EQ(a.if_other.at({"r1 = r1 + r2", 3}), 1u);
    EXPECT_NE(a.report().find("{\"writer\": \"0x00000100\", \"reader\": \"0x00000108\", \"flag\": \"Z\", \"reads\": 1, "
                              "\"farthest\": 3, \"writer_syntax\": \"r1 = r1 + r2\", \"reader_syntax\": \"ifeq r3\"}"),
              std::string::npos)
        << a.report();
}

TEST(LiveFlagAudit, OnlyChangedFlagsMoveTheirWriter) {
    FlagAudit a;
    a.account(0x100, use("r1 = r1 + r2", 0, true, true), 0, 0, 0, 0);
    // Neither compare declares a flag write, so the values before and after decide. 2 to 2 leaves
    // bit 1 with its old writer; 2 to 0 below makes 0x108 the writer of that bit alone.
    a.account(0x104, use("cc = r1 < r2", 0, false, false), 0, 0, 2, 2);
    EXPECT_EQ(a.recent[1]->pc, 0x100u);
    a.account(0x108, use("cc = r1 < r2", 0, false, false), 0, 0, 2, 0);
    EXPECT_EQ(a.recent[1]->pc, 0x108u);
    EXPECT_EQ(a.recent[0]->pc, 0x100u);
}

TEST(LiveFlagAudit, WritesPsrFlags) {
    EXPECT_TRUE(writes_psr_flags("{psr, r4} = [sp++]"));
    EXPECT_TRUE(writes_psr_flags("testset (r1)"));
    EXPECT_TRUE(writes_psr_flags("r1 = r2 + r3 + c"));
    EXPECT_TRUE(writes_psr_flags("psr = r1"));
    // Only naming psr is not a write; it has to be assigned or popped.
    EXPECT_FALSE(writes_psr_flags("psr"));
    EXPECT_FALSE(writes_psr_flags("r1 = r2"));
}

}  // namespace
}  // namespace zt9::live
