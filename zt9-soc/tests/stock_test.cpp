/*
 * Builds update packages from a synthetic flash image, runs each through stock_from_package and
 * compares the result with what the image was built from. The identity string picks the board, and
 * the board in turn decides the user area's layout and whether trim data is added. The tests then
 * follow what goes into the flash on top of the stored image: default voices, a bank given by the
 * caller, resource blocks. Failures are compared by their exact message, so rewording an error in
 * the library breaks tests here.
 */
#include "zt9/soc/stock.hpp"

#include "zt9/soc/fwsc.hpp"
#include "zt9/testkit/fwsc_pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zt9::soc {
namespace {

namespace pack = testkit::fwsc;
using Bytes = std::vector<uint8_t>;

// Takes the half-open range [from, to) and checks no bounds, so the caller must make sure that b
// reaches to.
Bytes slice(const Bytes& b, uint64_t from, uint64_t to) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

// A raw bank is 32 voices of 128 bytes. The pattern makes neighbouring voices differ, so a load
// that is off by one voice shows: voice 0 starts with 1, voice 1 with 128 * 5 + 1 = 641, which is
// 129 as a byte.
Bytes bank() {
    Bytes v(4096);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 5 + 1);
    return v;
}

TEST(StockBoard, OfIdentity) {
    struct Case {
        std::string identity;
        bool kpx;
    };
    // The match is on a prefix and ignores case: a leading space, a letter in front or a name one
    // letter short all fail. 0xD0 is 'P' with the top bit set, which must not pass for a 'P'.
    const Case cases[] = {
        {"KPX-37 1.4", true}, {"kpx", true}, {"Tnb test", true}, {"TNB", true}, {"brindleaf keys", true},
        {"BRINDLEAF", true}, {"brindlea", false}, {"kp", false}, {"", false}, {"ZT-9 2.0", false},
        {" KPX", false}, {"xKPX", false}, {"K\xD0X", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Board::of_identity(c.identity).kpx, c.kpx) << c.identity;
    EXPECT_EQ(BOARD_ZT9.usr_layout(), USR_ZT9);
    EXPECT_EQ(BOARD_KPX37.usr_layout(), USR_KPX37);
}

TEST(StockFromPackage, Zt9Package) {
    const pack::FlashSpec spec = pack::standard_flash(0x980F, 0x200);
    const pack::FlashImage image = pack::build_flash(spec);
    auto st = stock_from_package(pack::package_of(image.stored, "ZT9 community 3"));
    ASSERT_TRUE(st) << st.error();

    EXPECT_EQ(st->board, BOARD_ZT9);
    EXPECT_EQ(st->identity, "ZT9 community 3");
    EXPECT_EQ(st->entry, 0x2000200u);
    EXPECT_EQ(st->key, 0x980F);
    EXPECT_EQ(st->app_at, 0x4000u);
    EXPECT_EQ(st->plain_end, 0x5000u);
    // The xip view is compared with the plain image, while the flash below must keep the bytes as
    // they were stored.
    EXPECT_EQ(st->xip, slice(image.plain, 0x4000, image.plain.size()));
    EXPECT_EQ(st->usr, 0xA0000u);
    EXPECT_EQ(st->usr_layout, USR_ZT9);

    // The flash: the image as stored, erased bytes after it, the default voices in the user area.
    ASSERT_EQ(st->flash.size(), Stock::FLASH_SIZE);
    EXPECT_EQ(slice(st->flash, 0, image.stored.size()), image.stored);
    Bytes expect = fwsc::full_flash(image.stored, Stock::FLASH_SIZE);
    ASSERT_TRUE(fwsc::usr_fill_defaults(expect, 0xA0000, USR_ZT9));
    EXPECT_EQ(st->flash, expect);  // and no trim data on a ZT-9
}

TEST(StockFromPackage, KpxPackageGetsTrimAndItsLayout) {
    const pack::FlashImage image = pack::build_flash(pack::standard_flash());
    auto st = stock_from_package(pack::package_of(image.stored, "KPX-37 fw"));
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->board, BOARD_KPX37);
    EXPECT_EQ(st->usr_layout, USR_KPX37);
    EXPECT_EQ(st->entry, 0x2000120u);
    // Eight bytes, so the terminating zero is checked too.
    EXPECT_EQ(slice(st->flash, 0xC1224, 0xC122C), (Bytes{'t', 'r', 'i', 'm', 'd', 'a', 't', 0}));
    EXPECT_EQ(st->flash[0xA0000 + 118], 'E');  // "EMU E.PNO" at the voice block, USR base + 0
}

TEST(StockFromPackage, BankLoadsIntoTheUserArea) {
    const pack::FlashImage image = pack::build_flash(pack::standard_flash());
    const Bytes pkg = pack::package_of(image.stored);
    const Bytes voices = bank();
    auto st = stock_from_package(pkg, voices);
    ASSERT_TRUE(st) << st.error();
    // 32 voices * 128 bytes = 0x1000, so the bank ends just before 0xA5000, where slot 32 begins.
    EXPECT_EQ(slice(st->flash, 0xA4000, 0xA5000), voices);
    EXPECT_EQ(st->flash[0xA5000 + 118], 'I');  // slot 32 keeps INIT VOICE

    // 4100 lies between the two accepted sizes, so neither form can match.
    EXPECT_EQ(stock_from_package(pkg, Bytes(4100)).error(), "not a DX7 32-voice bank (4104-byte sysex or 4096 bytes)");
}

TEST(StockFromPackage, BankWithoutUserArea) {
    pack::FlashSpec spec = pack::standard_flash();
    // The user area is looked up by its directory name, so renaming the entry hides it.
    spec.app_dir[2].name = "USER";
    const Bytes pkg = pack::package_of(pack::build_flash(spec).stored);
    auto st = stock_from_package(pkg, Bytes(4100));  // not loaded, so not refused
    ASSERT_TRUE(st) << st.error();
    EXPECT_FALSE(st->usr);
    // All bytes from 0x6000 on are still erased, so no default voices were written either.
    EXPECT_EQ(slice(st->flash, 0x6000, Stock::FLASH_SIZE), Bytes(Stock::FLASH_SIZE - 0x6000, 0xFF));
}

TEST(StockFromPackage, UserAreaPastTheFlash) {
    pack::FlashSpec spec = pack::standard_flash();
    spec.app_dir[2].addr = 0xFFFF0;
    const Bytes pkg = pack::package_of(pack::build_flash(spec).stored);
    auto st = stock_from_package(pkg);  // the defaults do not fit: left out
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->usr, 0xFFFF0u);
    // A bank the caller passed in is refused with an error, whereas the defaults were dropped
    // without one.
    EXPECT_EQ(stock_from_package(pkg, bank()).error(), "USR area past the flash");
}

TEST(StockFromPackage, ResourceBlockInTheFlash) {
    const pack::FlashImage image = pack::build_flash(pack::standard_flash());
    Bytes content(3000, 0x42);
    pack::PackSpec spec;
    spec.entries = {{.type = 0, .data = image.stored},
                    {.type = 0x65, .data = pack::resource_block("RES1", content, 4096), .res_place = 0xDF000}};
    auto st = stock_from_package(pack::build_package(spec));
    ASSERT_TRUE(st) << st.error();
    // The content fills only 3000 of the 4096 bytes; comparing the whole block covers the
    // remainder as well.
    EXPECT_EQ(slice(st->flash, 0xDF000, 0xE0000), pack::resource_block("RES1", content, 4096));
}

TEST(StockFromPackage, ReaderErrorsPassThrough) {
    EXPECT_EQ(stock_from_package(Bytes(10)).error(), "too short for an ZT-9 update package (.fwsc)");
    pack::FlashSpec spec = pack::standard_flash();
    // This package gets past the length check and fails later, at the directory lookup.
    spec.app_dir[1].name = "app.elf";
    EXPECT_EQ(stock_from_package(pack::package_of(pack::build_flash(spec).stored)).error(),
              "no app.bin in the app area");
}

}  // namespace
}  // namespace zt9::soc
