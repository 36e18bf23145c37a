/*
 * Checks that flash changes can be saved as whole sectors and put back into another chip.
 * changed_sectors compares the chip's flash with a base image and returns the differing sectors,
 * and restore_sectors writes such a list back and refreshes the mapped view. The list is accepted
 * or refused as a whole, so a refused one must leave both flash and view as they were. After
 * direct flash loads the tests call sync_xip themselves where the view matters.
 */
#include "zt9/soc/soc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt9::soc {
namespace {

constexpr uint64_t RAM = 0x80000;

// A flash image with a recognisable pattern, and a chip booted from it with
// its flash view active and the controller set up.
std::vector<uint8_t> image() {
    std::vector<uint8_t> img(spiflash::FLASH_SIZE);
    // The i * 7 part repeats every 256 bytes, so alone it would make all sectors equal. Adding the
    // sector number tells them apart: offset 0 holds 0 and offset 0x1000 holds 1.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + (i >> 12));
    return img;
}

Soc booted(const std::vector<uint8_t>& img) {
    Soc soc(RAM, std::vector<uint8_t>(img.begin() + 0x4000, img.begin() + 0x24000));
    soc.flash.load(0, img);
    // Drops the changes noted by the initial load, since the view was already cut from the same
    // image at 0x4000.
    soc.flash.take_changed();
    soc.xip_active = true;
    soc.sfc_boot(0x980F, 0x10000);
    return soc;
}

std::vector<uint8_t> sector(uint8_t fill) { return std::vector<uint8_t>(spiflash::SECTOR_SIZE, fill); }

TEST(FlashSectors, ChangedSectorsRestoreIntoAFreshChipAsTheyWere) {
    const std::vector<uint8_t> img = image();
    Soc used = booted(img);
    // As the firmware changes it: each program or erase followed by a refresh of the view.
    used.flash.load(0x5000, sector(0x11));  // inside the view
    used.sync_xip();
    used.flash.load(0xFF000, sector(0x22));  // the last sector
    used.sync_xip();
    used.flash.load(0x30010, std::vector<uint8_t>{0x33});  // one byte
    used.sync_xip();
    std::vector<FlashSector> saved = used.changed_sectors(img);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].offset, 0x5000u);
    // The one byte written at 0x30010 is reported as its containing sector, rounded down to
    // 0x30000 and a full sector long. The list comes back in ascending offset order.
    EXPECT_EQ(saved[1].offset, 0x30000u);
    EXPECT_EQ(saved[2].offset, 0xFF000u);
    EXPECT_EQ(saved[1].bytes.size(), spiflash::SECTOR_SIZE);

    Soc fresh = booted(img);
    uint32_t flash_gen = fresh.flash.generation;
    uint64_t view_gen = fresh.xip_generation;
    ASSERT_TRUE(fresh.restore_sectors(saved));
    EXPECT_EQ(fresh.flash.data, used.flash.data);
    EXPECT_EQ(fresh.xip, used.xip);  // the view followed
    // Three restored sectors move the flash generation by at least three. The view's own
    // generation must move too, because offset 0x5000 lies inside the view.
    EXPECT_GE(fresh.flash.generation, flash_gen + 3);
    EXPECT_GT(fresh.xip_generation, view_gen);
    EXPECT_TRUE(fresh.changed_sectors(used.flash.data).empty());
}

TEST(FlashSectors, AnEmptyListSucceedsAndChangesNothing) {
    const std::vector<uint8_t> img = image();
    Soc soc = booted(img);
    uint32_t gen = soc.flash.generation;
    EXPECT_TRUE(soc.restore_sectors({}));
    EXPECT_EQ(soc.flash.data, img);
    EXPECT_EQ(soc.flash.generation, gen);
    EXPECT_TRUE(soc.changed_sectors(img).empty());
}

// The cases put good entries before the bad one, so writing while still checking would show up as
// changed flash. Errors follow list order: a duplicate at the second entry is reported before the
// misaligned third. For 0xFFFFF000, offset plus sector size wraps to 0 in 32 bits, which a check
// on the sum would accept.
TEST(FlashSectors, ABadEntryAnywhereRefusesTheWholeListAndWritesNothing) {
    const std::string invalid = "invalid flash sector offset or length";
    const std::string duplicate = "duplicate flash sector";
    struct Case {
        const char* name;
        std::vector<FlashSector> list;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a repeated offset", {{0x1000, sector(1)}, {0x2000, sector(2)}, {0x1000, sector(3)}}, duplicate},
        {"past the flash", {{0x1000, sector(1)}, {0x100000, sector(2)}}, invalid},
        {"not sector-aligned", {{0x1000, sector(1)}, {0x800, sector(2)}}, invalid},
        {"far past the flash", {{0xFFFFF000u, sector(2)}}, invalid},
        {"a short sector", {{0x1000, sector(1)}, {0x2000, std::vector<uint8_t>(4095, 2)}}, invalid},
        {"a long sector", {{0x1000, std::vector<uint8_t>(4097, 1)}}, invalid},
        {"an invalid entry after a duplicate", {{0x1000, sector(1)}, {0x1000, sector(1)}, {0x801, sector(1)}},
         duplicate},
    };
    const std::vector<uint8_t> img = image();
    for (const Case& c : cases) {
        Soc soc = booted(img);
        std::vector<uint8_t> view = soc.xip;
        auto r = soc.restore_sectors(c.list);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(soc.flash.data, img) << c.name;
        EXPECT_EQ(soc.xip, view) << c.name;
    }
}

TEST(FlashSectors, OnlyWholeSectorsOfTheShorterImageAreCompared) {
    const std::vector<uint8_t> img = image();
    Soc soc = booted(img);
    soc.flash.load(0x3000, sector(0x44));
    // 0x3800 bytes hold sectors 0 to 2 whole and half of sector 3, so the change at 0x3000 goes
    // unreported. Against the longer image the extra sector at the end is ignored and sector 3 is
    // the one difference.
    std::vector<uint8_t> short_copy(img.begin(), img.begin() + 0x3800);  // sector 3 only half there
    EXPECT_TRUE(soc.changed_sectors(short_copy).empty());
    std::vector<uint8_t> longer = img;
    longer.resize(img.size() + 0x1000, 0);
    ASSERT_EQ(soc.changed_sectors(longer).size(), 1u);
}

}  // namespace
}  // namespace zt9::soc
