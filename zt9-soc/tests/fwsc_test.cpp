#include "zt9/soc/fwsc.hpp"

#include "zt9/testkit/fwsc_pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zt9::soc::fwsc {
namespace {

namespace pack = testkit::fwsc;

Bytes hex(const char* text) {
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (const char* c = text; *c; ++c) {
        int d = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10 : -1;
        if (d < 0) continue;
        v = v << 4 | unsigned(d);
        if (++digits == 2) out.push_back(uint8_t(v)), v = 0, digits = 0;
    }
    return out;
}

Bytes slice(const Bytes& b, uint64_t from, uint64_t to = UINT64_MAX) {
    to = std::min<uint64_t>(to, b.size());
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

// ------------------------------------------------------------------ the scheme

TEST(Scheme, KeystreamVectors) {
    struct Case {
        uint16_t seed;
        const char* first32;
    };
    const Case cases[] = {
        {0xFFFF, "FF DF 9F 1F 1F 3E 7C F8 F0 C1 A3 67 CE BD 5B 97 0F 1E 3C 78 D1 83 27 4E 9C 19 13 26 4C 98 30 60"},
        {0x980F, "0F 3F 7E FC D9 B2 64 C8 B1 62 C4 88 10 01 23 46 AD 5A 95 0B 16 2C 79 D3 A6 6D FB F6 EC F9 D3 A6"},
        {0x9807, "07 2F 5E BC 59 B2 64 C8 B1 62 C4 88 10 20 61 C2 A5 6B F7 CF 9E 1D 1B 17 0F 1E 1D 3A 74 C9 B3 66"},
    };
    for (const Case& c : cases) {
        Bytes b(32, 0);
        keystream_xor(b, c.seed);
        EXPECT_EQ(b, hex(c.first32)) << std::hex << c.seed;
        EXPECT_EQ(pack::keystream(c.seed, 32), hex(c.first32)) << std::hex << c.seed;
    }
    EXPECT_EQ(Bytes(HEAD_MASK.begin(), HEAD_MASK.end()), hex(cases[0].first32));
}

TEST(Scheme, KeystreamIsItsOwnInverse) {
    const std::string text = "hello world";
    Bytes b(text.begin(), text.end());
    keystream_xor(b, 0xFFFF);
    EXPECT_EQ(b, hex("97 BA F3 73 70 1E 0B 97 82 AD C7"));
    keystream_xor(b, 0xFFFF);
    EXPECT_EQ(std::string(b.begin(), b.end()), text);
}

TEST(Scheme, Crcs) {
    const std::string check = "123456789";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(crc16(bytes), 0x31C3);
    EXPECT_EQ(crc32(bytes), 0xCBF43926u);
    EXPECT_EQ(pack::crc16(bytes), 0x31C3);
    EXPECT_EQ(pack::crc32(bytes), 0xCBF43926u);
    EXPECT_EQ(crc16({}), 0);
    EXPECT_EQ(crc32({}), 0u);
}

// A block whose first 16 bytes sum to `sum` (mod 256) and whose mirrored pairs all XOR to `x`.
std::array<uint8_t, 32> uniform_block(uint8_t sum, uint8_t x) {
    std::array<uint8_t, 32> b{};
    b[0] = sum;
    for (int i = 0; i < 16; ++i) b[16 + i] = uint8_t(b[15 - i] ^ x);
    return b;
}

TEST(Scheme, ChipKeyWithBothClamps) {
    std::array<uint8_t, 32> vector{};
    const Bytes tail = hex("10 0F 0E 0D F3 F4 F5 F6 F7 F8 F9 05 04 FC FD 01");
    for (int i = 0; i < 16; ++i) vector[i] = uint8_t(i + 1), vector[16 + i] = tail[i];
    std::array<uint8_t, 32> ones;
    ones.fill(0xFF);

    struct Case {
        const char* what;
        std::array<uint8_t, 32> block;
        uint16_t key;
    };
    const Case cases[] = {
        {"maker's vector", vector, 0x980F},
        {"zeros: T clamps to 0x55", {}, 0xFFFF},
        {"all 0xFF: T clamps to 0xAA", ones, 0xFFFF},
        // The clamps decide these: 0xB0 is below 0xE0 but not below 0xAA, 0x20 below 0x55 but not 0x10.
        {"T 0xE0 clamps down", uniform_block(0xE0, 0xB0), 0x0000},
        {"T 0xDF is kept", uniform_block(0xDF, 0xB0), 0xFFFF},
        {"T 0x10 clamps up", uniform_block(0x10, 0x20), 0xFFFF},
        {"T 0x11 is kept", uniform_block(0x11, 0x20), 0x0000},
        {"equal to T is not below", uniform_block(0x80, 0x80), 0x0000},
        {"just below T", uniform_block(0x80, 0x7F), 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chip_key(c.block), c.key) << c.what;
        EXPECT_EQ(pack::chip_key(c.block), c.key) << c.what;
    }
    EXPECT_EQ(crc16(vector), 0xF9C9);
    // Bit order: each key bit from its own pair.
    for (uint16_t key : {0x0001, 0x8000, 0x1234, 0xA5C3}) EXPECT_EQ(chip_key(pack::key_block(key)), key);
}

TEST(Scheme, SeedsByDistance) {
    const std::pair<uint64_t, uint16_t> cases[] = {
        {0, 0x980F}, {0x20, 0x9807}, {0x40, 0x981F}, {0x3FFE0, 0x67F7}, {0x40000, 0x980F}, {0x8F000, 0xA40F},
    };
    for (auto [d, seed] : cases) EXPECT_EQ(block_seed(0x980F, d), seed) << std::hex << d;
}

TEST(Scheme, ExecuteInPlaceLine) {
    const Bytes stored = hex("47 AE 5C BF 5D B7 62 CF B9 6B EF C1 98 25 5E AF");
    Bytes plain(16);
    for (int i = 0; i < 16; ++i) plain[i] = uint8_t(i);

    // Reader: descramble the line in place at flash 0x4120 of an app area at 0x4000.
    Bytes flash(0x4200, 0);
    std::copy(stored.begin(), stored.end(), flash.begin() + 0x4120);
    unscramble(flash, 0x4120, 16, 0x4000, 0x980F);
    EXPECT_EQ(slice(flash, 0x4120, 0x4130), plain);

    // Packer: the same plain bytes end up stored as the vector.
    pack::FlashSpec spec;
    spec.size = 0x5000;
    spec.app_at = 0x4000;
    spec.key = 0x980F;
    spec.scrambled_end = 0x5000;
    spec.app_data = {{0x4120, plain}};
    EXPECT_EQ(slice(pack::build_flash(spec).stored, 0x4120, 0x4130), stored);
}

TEST(Scheme, UnscrambleStaysInsideTheBuffer) {
    // Blocks are counted from the start: the block at 90 is cut by the buffer's end.
    Bytes cut(10, 0);
    keystream_xor(cut, block_seed(0x1234, 90));
    for (uint64_t count : {uint64_t(64), UINT64_MAX}) {  // past the end; a count that would wrap
        Bytes buf(100, 0);
        unscramble(buf, 90, count, 0, 0x1234);
        EXPECT_EQ(slice(buf, 0, 90), Bytes(90, 0));
        EXPECT_EQ(slice(buf, 90), cut);
    }
    Bytes buf(100, 0);
    unscramble(buf, 200, 10, 0, 0x1234);  // starts past the end
    unscramble(buf, UINT64_MAX, 10, 0, 0x1234);
    EXPECT_EQ(buf, Bytes(100, 0));
}

TEST(Scheme, StoredDirectoryEntry) {
    const Bytes stored = hex(
        "FF DF 9F 1F D2 95 7C F8 F0 C5 A3 67 CE AD 5B 97 0F 0E 3C 78 D1 83 27 4E 9C 19 13 26 4C 98 30 60"
        "C0 A1 42 84 08 31 43 86 0C 18 30 60 E1 C2 84 08 10 20 40 80 00 21 63 E7 CE BD 5B 97 0F 3F 5F 9F"
        "58 10 99 A2 EB 28 6E 50 1C E4 C8 90 01 23 46 8C");
    ASSERT_EQ(stored.size(), 80u);

    pack::PackSpec spec;
    spec.entries.push_back(
        {.type = 0, .name = "flash.bin", .offset = 0x400, .length = 0x1000, .data_crc = 0xABCD});
    const Bytes pkg = pack::build_package(spec);
    auto d = directory(pkg, 20);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(slice(d->payload, 64, 144), stored);  // the directory stays as stored in the payload
    ASSERT_EQ(d->entries.size(), 1u);
    const Entry& e = d->entries[0];
    EXPECT_EQ(e.type(), 0);
    EXPECT_EQ(e.offset(), 0x400u);
    EXPECT_EQ(e.length(), 0x1000u);
    EXPECT_EQ(e.raw[4] | e.raw[5] << 8, 0xABCD);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e.raw[64])), "flash.bin");
}

// ------------------------------------------------------------------ heads

TEST(Head, Fields) {
    Bytes b(40, 0);
    pack::Head h{.name = "app.bin", .addr = 0x120, .size = 0x800, .kind = 0x82};
    auto hb = pack::head_bytes(h);
    std::copy(hb.begin(), hb.end(), b.begin() + 8);
    EXPECT_EQ(head(b, 8), (Head{.addr = 0x120, .size = 0x800, .kind = 0x82, .last = false, .name = "app.bin"}));

    // Sixteen name bytes without a zero, Latin-1 characters; either of bytes 14, 15 marks the last head.
    std::fill(b.begin() + 24, b.begin() + 40, uint8_t(0xE9));
    b[8 + 15] = 1;
    EXPECT_EQ(head(b, 8).name, std::string(16, char(0xE9)));
    EXPECT_TRUE(head(b, 8).last);
    b[8 + 15] = 0;
    b[8 + 14] = 0x80;
    EXPECT_TRUE(head(b, 8).last);
}

TEST(HeadDeathTest, PositionPastTheBytesStops) {
    Bytes b(40, 0);
    EXPECT_DEATH(head(b, 9), "fwsc::head");
    EXPECT_DEATH(head(b, UINT64_MAX - 8), "fwsc::head");
}

// ------------------------------------------------------------------ round trips

struct Built {
    pack::FlashSpec spec;
    pack::FlashImage image;
    Bytes package;
};

Built build(const pack::FlashSpec& spec, const std::string& identity = "ZT9 TEST") {
    Built b{spec, pack::build_flash(spec), {}};
    b.package = pack::package_of(b.image.stored, identity);
    return b;
}

TEST(Unpack, PackedImageComesBack) {
    struct Case {
        uint16_t key;
        uint64_t app_at;
        uint32_t app_size;
        uint32_t entry;
    };
    // A typical layout, other keys and sizes, an app area not on a 32-byte boundary (filler), an
    // area whose size is not a multiple of 32, and one spanning more than a seed period.
    const Case cases[] = {
        {0x980F, 0x4000, 0x1000, 0x120},
        {0x0000, 0x4000, 0x1000, 0x200},
        {0xFFFF, 0x8000, 0x0800, 0x120},
        {0x5A3C, 0x4010, 0x1000, 0x120},
        {0x1234, 0x4000, 0x0FF1, 0x120},
        {0xBEEF, 0x4000, 0x44000, 0x120},
    };
    for (const Case& c : cases) {
        pack::FlashSpec spec = pack::standard_flash(c.key, c.entry);
        spec.size = std::max<uint64_t>(spec.size, c.app_at + c.app_size);
        spec.app_at = c.app_at;
        spec.top[2].addr = uint32_t(c.app_at);
        spec.app_dir[0].size = c.app_size;
        spec.app_data = {{c.app_at + 0x120, spec.app_data[0].second}};
        const Built b = build(spec);
        SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << " at " << c.app_at);

        auto u = unpack(b.package);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u->identity, "ZT9 TEST");
        EXPECT_EQ(u->flash, b.image.stored);
        EXPECT_EQ(u->app, slice(b.image.plain, c.app_at));
        EXPECT_EQ(u->key, c.key);
        EXPECT_EQ(u->app_at, c.app_at);
        EXPECT_EQ(u->app_size, c.app_size);
        EXPECT_EQ(u->plain_end, c.app_at + c.app_size);
        ASSERT_EQ(u->heads.size(), 2u);
        EXPECT_EQ(u->heads[0], (Head{.addr = c.entry, .size = 0x800, .kind = 0x82, .name = "app.bin"}));
        EXPECT_EQ(u->heads[1].name, "USR");
        EXPECT_TRUE(u->heads[1].last);
        EXPECT_FALSE(u->res);
        EXPECT_EQ(flash_key(u->flash), c.key);
    }
}

TEST(Unpack, FirstAppDirectoryHeadWins) {
    pack::FlashSpec spec = pack::standard_flash();
    // Before it: one of another kind; after it: a second one pointing at erased flash.
    spec.top.insert(spec.top.begin() + 2, {.name = "app_dir_head", .addr = 0x2000, .kind = 0x01});
    spec.top.insert(spec.top.begin() + 4, {.name = "app_dir_head", .addr = 0x3000, .kind = 0x81});
    const Built b = build(spec);
    auto u = unpack(b.package);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->app_at, 0x4000u);
    EXPECT_EQ(u->app, slice(b.image.plain, 0x4000));
}

TEST(Unpack, IdentityText) {
    const Built b = build(pack::standard_flash());
    for (const std::string& id : {std::string("KPX-37 1.2"), std::string(""), std::string("Caf\xE9 \xFF"),
                                 std::string(20, 'Z')}) {
        auto u = unpack(pack::package_of(b.image.stored, id));
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u->identity, id);
        auto n = unpack_n(pack::package_of(b.image.stored, id), 20);
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(n->identity, "");
    }
}

TEST(Unpack, AppDirectoryEndsAtLastHeadOrAtTheAreaEnd) {
    struct Case {
        uint32_t app_size;
        std::vector<std::string> names;
    };
    // Heads app.bin, USR, VM (marked last), after; without the mark only the heads that end
    // inside the app area are read.
    const Case cases[] = {
        {0x1000, {"app.bin", "USR", "VM"}},
        {0x7F, {"app.bin", "USR"}},
        {0x80, {"app.bin", "USR", "VM"}},
    };
    for (const Case& c : cases) {
        pack::FlashSpec spec = pack::standard_flash();
        spec.app_dir[0].size = c.app_size;
        spec.app_dir[2].index = 0;
        spec.app_dir.push_back({.name = "VM", .addr = 0x90000, .kind = 0x12, .index = 1});
        spec.app_dir.push_back({.name = "after", .addr = 1});
        auto u = unpack(build(spec).package);
        ASSERT_TRUE(u) << u.error();
        std::vector<std::string> names;
        for (const Head& h : u->heads) names.push_back(h.name);
        EXPECT_EQ(names, c.names) << std::hex << c.app_size;
    }
}

TEST(Unpack, PrctExtension) {
    struct Case {
        const char* what;
        uint32_t prct_addr;
        uint64_t prct_end;  // the head's size
        bool descrambled;
    };
    const uint64_t p = 0x4000, s = 0x1010, image = 0x9000;
    const Case cases[] = {
        {"inside the image", 0, 0x8123, true},
        {"up to the image end", 0, image, true},
        {"past the image", 0, image + 1, false},
        {"wrapping end", 0, 0xFFFFFFFF, false},
        {"not at offset 0", 0x1000, 0x8000, false},
        {"not beyond the app area", 0, p + s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pack::FlashSpec spec = pack::standard_flash();
        spec.size = image;
        spec.app_dir[0].size = uint32_t(s);
        spec.app_dir.insert(spec.app_dir.begin() + 1,
                            {.name = "PRCT", .addr = c.prct_addr, .size = uint32_t(c.prct_end), .kind = 0x92});
        Bytes tail(0x3000);
        for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i ^ (i >> 5));
        spec.app_data.push_back({p + s - 0x10, tail});
        spec.scrambled_end = c.descrambled ? c.prct_end : std::min<uint64_t>(c.prct_end, image);
        const Built b = build(spec);
        auto u = unpack(b.package);
        ASSERT_TRUE(u) << u.error();
        if (c.descrambled) {
            EXPECT_EQ(u->plain_end, c.prct_end);
            EXPECT_EQ(u->app, slice(b.image.plain, p));
        } else {
            EXPECT_EQ(u->plain_end, p + s);
            EXPECT_EQ(slice(u->app, 0, s), slice(b.image.plain, p, p + s));
            EXPECT_EQ(slice(u->app, s), slice(b.image.stored, p + s));  // left as stored
        }
    }
}

// ------------------------------------------------------------------ records and identity

TEST(Container, RecordCountAndRetry) {
    const Built b = build(pack::standard_flash());

    // Everything in records: all of them count.
    pack::PackSpec all;
    all.records = pack::ALL_RECORDS;
    all.entries.push_back({.type = 0, .data = b.image.stored});
    const Bytes in_records = pack::build_package(all);
    EXPECT_EQ(container(in_records).records, in_records.size() / 48);
    auto whole = unpack(in_records);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->flash, b.image.stored);

    // 20 records and the rest of the file after them; byte 47 of the rest is not "}".
    pack::PackSpec spec;
    spec.records = 20;
    spec.entries.push_back({.type = 0, .data = b.image.stored});
    Bytes pkg = pack::build_package(spec);
    ASSERT_NE(pkg[20 * 48 + 47], 0x7D);
    EXPECT_EQ(container(pkg).records, 20u);
    auto u = unpack(pkg);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->flash, b.image.stored);

    // A "}" at byte 47 of the rest makes it look like a record: the first attempt fails, the
    // retry with 20 records reads it. The byte lies in an unused (erased) part of the image, at
    // image offset 20 * 47 + 47 - 144 (the image's payload offset).
    const uint64_t at = 20 * 47 + 47 - 144;
    ASSERT_EQ(b.image.stored[at], 0xFF);
    pkg[20 * 48 + 47] = 0x7D;
    EXPECT_EQ(container(pkg).records, 21u);
    EXPECT_FALSE(unpack_n(pkg, 21));
    u = unpack(pkg);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->identity, "ZT9 TEST");
    Bytes expect = b.image.stored;
    expect[at] = 0x7D;
    EXPECT_EQ(u->flash, expect);
}

TEST(Container, DirectoryCountBeyondTheRecords) {
    const Built b = build(pack::standard_flash());
    pack::PackSpec spec;
    spec.count = 500;
    spec.entries.push_back({.type = 0, .data = b.image.stored});
    const Bytes pkg = pack::build_package(spec);
    const uint64_t n = container(pkg).records;
    auto d = directory(pkg, n);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->entries.size(), std::min<uint64_t>(500, (47 * n - 64) / 80));
    auto u = unpack(pkg);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->flash, b.image.stored);
}

// ------------------------------------------------------------------ refusals

std::string outcome(const Bytes& pkg) {
    auto u = unpack(pkg);
    return u ? std::string("ok") : u.error();
}

TEST(Unpack, Refusals) {
    const char* too_short = "too short for an ZT-9 update package (.fwsc)";
    const char* not_package = "not an ZT-9 update package (.fwsc)";
    const char* truncated = "truncated package";
    const char* no_flash = "no flash image in the package";
    const char* no_key = "no chip key or app area in the flash image";
    const char* past = "app area runs past the flash image";
    const char* no_app_bin = "no app.bin in the app area";

    const Bytes stored = build(pack::standard_flash()).image.stored;
    auto with_entry = [&](pack::PackEntry e) {
        pack::PackSpec s;
        s.entries.push_back(std::move(e));
        return pack::build_package(s);
    };
    auto with_flash = [&](const std::function<void(pack::FlashSpec&)>& change) {
        pack::FlashSpec spec = pack::standard_flash();
        change(spec);
        return build(spec).package;
    };
    const Bytes good = pack::package_of(stored);

    struct Case {
        const char* what;
        Bytes package;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", {}, too_short},
        {"47 bytes", Bytes(47, 0x7D), too_short},
        {"19 records", slice(good, 0, 19 * 48 + 47), too_short},
        {"header byte flipped", [&] { Bytes p = good; p[5] ^= 0x10; return p; }(), not_package},
        {"header CRC wrong", [&] { pack::PackSpec s; s.bad_header_crc = true;
                                   s.entries.push_back({.data = stored}); return pack::build_package(s); }(),
         not_package},
        {"no entry of type 0", with_entry({.type = 0x65, .data = stored}), no_flash},
        {"no entries", [] { return pack::build_package({}); }(), no_flash},
        {"offset past the payload", with_entry({.data = stored, .offset = 0x100000}), truncated},
        {"length past the payload", with_entry({.data = stored, .length = uint32_t(stored.size() + 1)}), truncated},
        {"data up to the payload end", with_entry({.data = stored, .offset = 144, .length = uint32_t(stored.size())}), "ok"},
        {"offset + length wrap 32 bits", with_entry({.data = stored, .offset = 0xFFFFFF00, .length = 0x200}), truncated},
        {"largest offset and length", with_entry({.data = stored, .offset = 0xFFFFFFFF, .length = 0xFFFFFFFF}), truncated},
        {"63-byte image", with_entry({.data = slice(stored, 0, 63)}), no_key},
        {"no app_dir_head", with_flash([](pack::FlashSpec& s) { s.top[2].name = "app_dir_hea"; }), no_key},
        {"app_dir_head of another kind", with_flash([](pack::FlashSpec& s) { s.top[2].kind = 0x80; }), no_key},
        {"no isd_config.ini", with_flash([](pack::FlashSpec& s) { s.top[1].name = "isd_config"; }), no_key},
        {"key block past the image", with_flash([](pack::FlashSpec& s) { s.top[1].addr = uint32_t(s.size - 33); }), no_key},
        {"key block address wraps", with_flash([](pack::FlashSpec& s) { s.top[1].addr = 0xFFFFFFF0; }), no_key},
        {"heads after the last one", with_flash([](pack::FlashSpec& s) { std::swap(s.top[2], s.top[3]); }), no_key},
        {"app head past the image", with_flash([](pack::FlashSpec& s) { s.top[2].addr = uint32_t(s.size - 31); }), past},
        {"filler past the image", with_flash([](pack::FlashSpec& s) { s.size = 0x6010; s.top[2].addr = 0x5FE8; }), past},
        {"app area address wraps", with_flash([](pack::FlashSpec& s) { s.top[2].addr = 0xFFFFFFF0; }), past},
        {"app area end past the image", with_flash([](pack::FlashSpec& s) { s.app_dir[0].size = 0x2001; }), past},
        {"app area size wraps", with_flash([](pack::FlashSpec& s) { s.app_dir[0].size = 0xFFFFFFFF; }), past},
        {"no app.bin", with_flash([](pack::FlashSpec& s) { s.app_dir[1].name = "app.bi"; }), no_app_bin},
        {"app.bin after the last head", with_flash([](pack::FlashSpec& s) { s.app_dir[1].index = 1; std::swap(s.app_dir[1], s.app_dir[2]); }), no_app_bin},
        {"app area too small for a head", with_flash([](pack::FlashSpec& s) { s.app_dir[0].size = 63; }), no_app_bin},
        {"app.bin past the app area", with_flash([](pack::FlashSpec& s) {
             s.app_dir[2].index = 0; std::swap(s.app_dir[1], s.app_dir[2]); s.app_dir[0].size = 0x5F; }), no_app_bin},
        {"app area just holds app.bin", with_flash([](pack::FlashSpec& s) {
             s.app_dir[2].index = 0; std::swap(s.app_dir[1], s.app_dir[2]); s.app_dir[0].size = 0x60; }), "ok"},
        {"app area holds one head", with_flash([](pack::FlashSpec& s) { s.app_dir[0].size = 0x40; }), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.package), c.message) << c.what;
}

TEST(Unpack, ReportsTheRetryMessage) {
    // An image without "app.bin" that runs to the end of the file, after 20 records. Five "}"
    // bytes in the rest make 25 records count: that attempt loses five payload bytes and finds the
    // image truncated; the answer is the message of the attempt with 20 records.
    pack::FlashSpec fs = pack::standard_flash();
    fs.app_dir[1].name = "boot.bin";
    const Bytes stored = pack::build_flash(fs).stored;
    pack::PackSpec spec;
    spec.records = 20;
    spec.entries.push_back({.data = stored});
    Bytes pkg = pack::build_package(spec);
    for (int r = 20; r < 25; ++r) {
        ASSERT_EQ(stored[47 * r + 47 - 144], 0xFF);  // unused image bytes
        pkg[48 * r + 47] = 0x7D;
    }
    EXPECT_EQ(container(pkg).records, 25u);
    EXPECT_EQ(unpack_n(pkg, 25).error(), "truncated package");
    EXPECT_EQ(outcome(pkg), "no app.bin in the app area");
}

TEST(Unpack, MoreRecordsThanTheFileHolds) {
    pack::PackSpec spec;
    spec.records = pack::ALL_RECORDS;
    spec.entries.push_back({.data = pack::build_flash(pack::standard_flash()).stored});
    const Bytes pkg = pack::build_package(spec);
    EXPECT_TRUE(unpack_n(pkg, pkg.size() / 48));
    EXPECT_EQ(unpack_n(pkg, pkg.size() / 48 + 1).error(), "too short for an ZT-9 update package (.fwsc)");
    EXPECT_EQ(unpack_n(pkg, UINT64_MAX).error(), "too short for an ZT-9 update package (.fwsc)");
    EXPECT_EQ(unpack_n(pkg, 19).error(), "too short for an ZT-9 update package (.fwsc)");
}

TEST(RawFlash, FirstImageEntryDecides) {
    const Bytes stored = build(pack::standard_flash()).image.stored;
    pack::PackSpec spec;
    spec.entries = {{.type = 0x65, .data = Bytes(4096, 1)}, {.type = 0, .data = Bytes(100, 2)}, {.type = 0, .data = stored}};
    auto f = raw_flash_n(pack::build_package(spec), 20);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, Bytes(100, 2));
    spec.entries[1].offset = 0xFFFFFFF0;  // a broken first image is not passed over
    EXPECT_EQ(raw_flash_n(pack::build_package(spec), 20).error(), "truncated package");
}

TEST(EntryData, InsideThePayloadOnly) {
    const Bytes payload(100, 7);
    auto entry = [](uint32_t off, uint32_t len) {
        Entry e;
        for (int i = 0; i < 4; ++i) e.raw[8 + i] = uint8_t(off >> (8 * i)), e.raw[12 + i] = uint8_t(len >> (8 * i));
        return e;
    };
    EXPECT_EQ(entry_data(payload, entry(0, 100))->size(), 100u);
    EXPECT_EQ(entry_data(payload, entry(100, 0))->size(), 0u);
    EXPECT_EQ(entry_data(payload, entry(60, 40))->data(), payload.data() + 60);
    EXPECT_FALSE(entry_data(payload, entry(60, 41)));
    EXPECT_FALSE(entry_data(payload, entry(101, 0)));
    EXPECT_FALSE(entry_data(payload, entry(0xFFFFFFFF, 2)));
    EXPECT_FALSE(entry_data(payload, entry(2, 0xFFFFFFFF)));
}

// ------------------------------------------------------------------ keys

TEST(Keys, ChoiceBetweenSeveralKeyBlocks) {
    struct Case {
        const char* what;
        bool first_good, second_good;
        uint16_t unpack_key, flash_key;
    };
    const uint16_t a = 0x1111, b = 0x2222;
    const Case cases[] = {
        {"two good: unpack takes the later, flash_key the earlier", true, true, b, a},
        {"a bad later key only falls back", true, false, a, a},
        {"a bad earlier key is replaced by a good one", false, true, b, b},
        {"two bad: the last one", false, false, b, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pack::FlashSpec spec = pack::standard_flash(c.unpack_key);
        spec.top.insert(spec.top.begin() + 2, {.name = "isd_config.ini", .addr = 0x1100, .kind = 2});
        auto rec = [](uint16_t key, bool good) {
            Bytes r = pack::key_record(pack::key_block(key));
            if (!good) r[33] ^= 1;
            return r;
        };
        spec.plain_data = {{0x1000, rec(a, c.first_good)}, {0x1100, rec(b, c.second_good)}};
        const Built built = build(spec);
        auto u = unpack(built.package);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u->key, c.unpack_key);
        EXPECT_EQ(u->app, slice(built.image.plain, 0x4000));
        EXPECT_EQ(flash_key(built.image.stored), c.flash_key);
        EXPECT_EQ(flash_key(full_flash(built.image.stored, 0x100000)), c.flash_key);
    }
}

TEST(Keys, FlashKeyFindsNothing) {
    pack::FlashSpec spec = pack::standard_flash();
    const Bytes stored = pack::build_flash(spec).stored;
    EXPECT_FALSE(flash_key(slice(stored, 0, 63)));
    EXPECT_EQ(flash_key(slice(stored, 0, 64)), std::nullopt);  // one head only: "uboot.boot"
    spec.top[1].name = "isd_config.in";
    EXPECT_FALSE(flash_key(pack::build_flash(spec).stored));
    spec = pack::standard_flash();
    spec.top[1].addr = 0xFFFFFFF0;
    EXPECT_FALSE(flash_key(pack::build_flash(spec).stored));
    EXPECT_FALSE(flash_key(Bytes(0x100000, 0xFF)));  // erased flash
}

TEST(Keys, FlashKeyReadsTheBlockAsStored) {
    // A key block that overlaps a top head: unpack reads it with the head descrambled,
    // flash_key as stored.
    pack::FlashSpec spec = pack::standard_flash();
    spec.top[1].addr = 0x40;  // the block is the "isd_config.ini" head itself; its CRC fails
    spec.plain_data.clear();
    const auto plain_head = pack::head_bytes(spec.top[1]);
    spec.key = pack::chip_key(plain_head);
    const Built b = build(spec);
    const Bytes stored_head = slice(b.image.stored, 0x40, 0x60);
    const uint16_t stored_key = chip_key(std::span<const uint8_t, 32>(stored_head.data(), 32));
    ASSERT_NE(stored_key, spec.key);
    EXPECT_EQ(flash_key(b.image.stored), stored_key);
    auto u = unpack(b.package);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->key, spec.key);
}

// ------------------------------------------------------------------ resource block

TEST(Resource, Checks) {
    Bytes content(5000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 13);
    const Bytes mrs1 = pack::resource_block("MRS1", content, 8192);
    const Bytes res1 = pack::resource_block("RES1", content, 8192);
    const Bytes stored = build(pack::standard_flash()).image.stored;

    struct Case {
        const char* what;
        std::vector<pack::PackEntry> resources;
        std::optional<uint64_t> at;  // none: no resource block
        bool payload_crc_fails = false;
    };
    auto changed = [](Bytes b, size_t at, uint8_t v) { b[at] = v; return b; };
    auto fixed_header = [](Bytes b) {  // header CRC made valid again
        const uint32_t c = pack::crc32(std::span(b).first(28));
        for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t(c >> (8 * i));
        return b;
    };
    const Case cases[] = {
        {"MRS1 at its fixed place", {{.type = 0x65, .data = mrs1}}, 0xCB000},
        {"RES1 at its entry's place", {{.type = 0x65, .data = res1, .res_place = 0x98000}}, 0x98000},
        {"RES1 at the lowest place", {{.type = 0x65, .data = res1, .res_place = 0x97000}}, 0x97000},
        {"RES1 ending at 0xE0000", {{.type = 0x65, .data = res1, .res_place = 0xDE000}}, 0xDE000},
        {"RES1 ending past 0xE0000", {{.type = 0x65, .data = res1, .res_place = 0xDF000}}, {}},
        {"RES1 below 0x97000", {{.type = 0x65, .data = res1, .res_place = 0x96000}}, {}},
        {"RES1 place not 4 KiB aligned", {{.type = 0x65, .data = res1, .res_place = 0x98800}}, {}},
        {"RES1 place wraps", {{.type = 0x65, .data = res1, .res_place = 0xFFFFF000}}, {}},
        {"payload CRC fails", {{.type = 0x65, .data = changed(mrs1, 40, 0)}}, 0xCB000, true},
        {"header CRC fails", {{.type = 0x65, .data = changed(mrs1, 20, 1)}}, {}},
        {"other kind", {{.type = 0x65, .data = fixed_header(changed(mrs1, 0, 'X'))}}, {}},
        {"length not a multiple of 4096", {{.type = 0x65, .data = slice(mrs1, 0, 8191)}}, {}},
        {"payload length past the data", {{.type = 0x65, .data = fixed_header(changed(changed(mrs1, 5, 0x20), 4, 0xE1))}}, {}},
        {"payload length just fits", {{.type = 0x65, .data = pack::resource_block("MRS1", Bytes(4064, 3), 4096)}}, 0xCB000},
        {"data outside the payload", {{.type = 0x65, .data = mrs1, .offset = 0xFFFFF000}}, {}},
        {"the last resource entry decides", {{.type = 0x65, .data = mrs1}, {.type = 0x65, .data = changed(mrs1, 20, 1)}}, {}},
        {"an earlier bad one is not looked at", {{.type = 0x65, .data = Bytes(10)}, {.type = 0x65, .data = mrs1}}, 0xCB000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pack::PackSpec spec;
        spec.entries.push_back({.type = 0, .data = stored});
        for (const auto& r : c.resources) spec.entries.push_back(r);
        auto u = unpack(pack::build_package(spec));
        ASSERT_TRUE(u) << u.error();
        ASSERT_EQ(u->res.has_value(), c.at.has_value());
        if (!c.at) continue;
        EXPECT_EQ(u->res_at, *c.at);
        Bytes expect = c.resources.back().data;
        if (c.payload_crc_fails) std::fill_n(expect.begin(), 32, 0xFF);
        EXPECT_EQ(*u->res, expect);
    }
}

// ------------------------------------------------------------------ full flash

TEST(FullFlash, PadsWithErasedBytes) {
    EXPECT_EQ(full_flash({}, 0x100000), Bytes(0x100000, 0xFF));
    const Bytes small = {1, 2, 3};
    const Bytes padded = full_flash(small, 8);
    EXPECT_EQ(padded, (Bytes{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const Bytes big(10, 4);
    EXPECT_EQ(full_flash(big, 8), big);
}

}  // namespace
}  // namespace zt9::soc::fwsc
