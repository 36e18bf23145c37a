/*
 * Drives a SpiFlash through its control register, data register and chip select, then checks the
 * answers along with its memory, latch, counters and changed range. The helpers select, read_at,
 * write_enable, program and erase frame a command as one selection, and the tests build their
 * sequences from them. Some tests write f.data directly to prepare memory; this bypasses the
 * command path and leaves the changed range alone. State carries over between selections on the
 * same object, so the order of calls inside a test matters, above all for the write-enable latch
 * and the power-cut count.
 */
#include "zt9/soc/spiflash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt9::soc::spiflash {
namespace {

// A flash with the power-cut test off and no trace, whatever the environment says.
SpiFlash quiet_flash(std::optional<uint32_t> cut_at = std::nullopt) {
    Switches s;
    s.cut_at = cut_at;
    return SpiFlash(s);
}

// One selection as the firmware runs it: chip select, the bytes, then `reads`
// dummy bytes 0x00, release. Returns the data register after each byte, with
// the answer read-back (control bit 12) on.
std::vector<uint8_t> select(SpiFlash& f, std::vector<uint8_t> out, std::size_t reads = 0) {
    // Written on every call, so a test that set the control register itself still gets answers
    // here and not echoes.
    f.write(SPI0_CONTROL, CONTROL_ANSWER);
    f.set_cs(true);
    out.resize(out.size() + reads, 0x00);
    std::vector<uint8_t> in;
    for (uint8_t b : out) {
        f.write(SPI0_DATA, b);
        // The data register holds only the result of the latest byte, so it has to be read before
        // the next write.
        in.push_back(static_cast<uint8_t>(f.read(SPI0_DATA)));
    }
    // A page program takes effect at this release, once the number of data bytes is known.
    f.set_cs(false);
    return in;
}

// The data bytes of a read of n bytes at addr.
std::vector<uint8_t> read_at(SpiFlash& f, uint32_t addr, std::size_t n) {
    auto in = select(f, {CMD_READ, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)}, n);
    // The first four entries were clocked in while the command and the three address bytes went
    // out, so the flash data starts at index 4.
    return {in.begin() + 4, in.end()};
}

void write_enable(SpiFlash& f) { select(f, {CMD_WRITE_ENABLE}); }

// Sends the command, a 24-bit address with the high byte first, and the data in one selection.
// Address bits above 23 are dropped by the casts.
void program(SpiFlash& f, uint32_t addr, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = {CMD_PAGE_PROGRAM, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    select(f, out);
}

// Sets no latch itself: without a preceding write_enable the erase is ignored, which some tests
// rely on.
void erase(SpiFlash& f, uint8_t command, uint32_t addr) {
    select(f, {command, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)});
}

TEST(SpiFlash, StartsErasedWithItsIdentification) {
    SpiFlash f = quiet_flash();
    ASSERT_EQ(f.data.size(), FLASH_SIZE);
    for (uint8_t b : f.data) ASSERT_EQ(b, 0xFF);
    // Entry 0 belongs to the command byte. The three identification bytes follow, and reading past
    // them gives 0xFF.
    EXPECT_EQ(select(f, {CMD_READ_JEDEC_ID}, 4), (std::vector<uint8_t>{0xFF, 0x85, 0x60, 0x14, 0xFF}));
    f.jedec_id[0] = 0xEB;
    EXPECT_EQ(select(f, {CMD_READ_JEDEC_ID}, 1)[1], 0xEB);
    EXPECT_FALSE(f.changed);
}

TEST(SpiFlash, ReadsWrapAtTheEndOfTheFlash) {
    SpiFlash f = quiet_flash();
    f.data[FLASH_SIZE - 2] = 0x11;
    f.data[FLASH_SIZE - 1] = 0x22;
    f.data[0] = 0x33;
    f.data[1] = 0x44;
    // 0x0FFFFE is two bytes before the end, so the third and fourth bytes come from addresses 0
    // and 1.
    EXPECT_EQ(read_at(f, 0x0FFFFE, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    // Addresses above 1 MiB fold onto the flash.
    EXPECT_EQ(read_at(f, 0x100000, 2), (std::vector<uint8_t>{0x33, 0x44}));
    // Fast read: one dummy byte after the address.
    auto in = select(f, {CMD_FAST_READ, 0x0F, 0xFF, 0xFF}, 3);
    EXPECT_EQ(in[4], 0xFF);  // the dummy byte
    EXPECT_EQ(in[5], 0x22);
    EXPECT_EQ(in[6], 0x33);
}

TEST(SpiFlash, PageProgramOnlyClearsBits) {
    SpiFlash f = quiet_flash();
    f.data[0x100] = 0xAA;
    f.data[0x101] = 0x00;
    f.data[0x102] = 0xF0;
    // No write enable needed.
    program(f, 0x100, {0x00, 0xFF, 0x3C});
    // Programming ANDs the new byte into the old one: 0xAA & 0x00 = 0x00, 0x00 & 0xFF = 0x00, 0xF0
    // & 0x3C = 0x30.
    EXPECT_EQ(f.data[0x100], 0x00);
    EXPECT_EQ(f.data[0x101], 0x00);
    EXPECT_EQ(f.data[0x102], 0x30);
    // The end of a Range is exclusive: three bytes from 0x100 give 0x103. Taking the range also
    // empties it, so the next call returns nothing.
    EXPECT_EQ(f.take_changed(), (Range{0x100, 0x103}));
    EXPECT_FALSE(f.take_changed());
    EXPECT_EQ(f.operations, 1u);
}

// The 300 bytes run from 0x1F0 to 0x31B and cross 0x200 and 0x300. Byte 16 must land at 0x200;
// wrapping inside a 256-byte page would put it at 0x100 instead.
TEST(SpiFlash, PageProgramContinuesPastThePageBoundary) {
    SpiFlash f = quiet_flash();
    std::vector<uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    program(f, 0x1F0, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(f.data[0x1F0 + i], bytes[i]) << i;
    EXPECT_EQ(f.data[0x1F0 + 300], 0xFF);
    EXPECT_EQ(f.take_changed(), (Range{0x1F0, 0x1F0 + 300}));
}

TEST(SpiFlash, ProgramThatWrapsMarksTheWholeFlashChanged) {
    SpiFlash f = quiet_flash();
    program(f, 0x0FFFFE, {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(f.data[FLASH_SIZE - 1], 0x02);
    EXPECT_EQ(f.data[0], 0x03);
    EXPECT_EQ(f.data[1], 0x04);
    // The write touched both ends of the flash. One start and end pair cannot describe that as two
    // pieces, so the range widens to everything.
    EXPECT_EQ(f.take_changed(), (Range{0, FLASH_SIZE}));
}

TEST(SpiFlash, EraseCoversItsAlignedSectorOrBlock) {
    // The address may point anywhere inside the unit; start (inclusive) and end (exclusive) are
    // the aligned bounds expected, so 0x001234 erases 0x1000 up to 0x2000.
    struct Case {
        uint8_t command;
        uint32_t addr;
        uint64_t start, end;
    };
    const Case cases[] = {
        {CMD_SECTOR_ERASE, 0x001234, 0x1000, 0x2000},
        {CMD_SECTOR_ERASE, 0x0FFFFF, 0xFF000, 0x100000},
        {CMD_BLOCK_ERASE, 0x023456, 0x20000, 0x30000},
        {CMD_BLOCK_ERASE, 0x1F0000, 0xF0000, 0x100000},  // folded onto the flash
    };
    for (const Case& c : cases) {
        SpiFlash f = quiet_flash();
        // A new flash is already 0xFF, which would hide an erase, so it starts from zeros.
        std::fill(f.data.begin(), f.data.end(), uint8_t{0});
        write_enable(f);
        erase(f, c.command, c.addr);
        EXPECT_EQ(f.take_changed(), (Range{c.start, c.end})) << c.addr;
        for (uint64_t i = 0; i < FLASH_SIZE; ++i)
            ASSERT_EQ(f.data[i], (i >= c.start && i < c.end) ? 0xFF : 0x00) << c.addr << " at " << i;
        EXPECT_FALSE(f.write_enable);
    }
}

TEST(SpiFlash, EraseNeedsTheWriteEnableAndUsesItUp) {
    SpiFlash f = quiet_flash();
    f.data[0x3000] = 0x00;
    erase(f, CMD_SECTOR_ERASE, 0x3000);
    EXPECT_EQ(f.data[0x3000], 0x00);
    EXPECT_FALSE(f.changed);
    write_enable(f);
    erase(f, CMD_SECTOR_ERASE, 0x3000);
    EXPECT_EQ(f.data[0x3000], 0xFF);
    f.data[0x3000] = 0x00;
    erase(f, CMD_SECTOR_ERASE, 0x3000);  // the latch was cleared by the erase
    EXPECT_EQ(f.data[0x3000], 0x00);
    // The two ignored erases are not counted as operations.
    EXPECT_EQ(f.operations, 1u);
}

TEST(SpiFlash, StatusShowsTheWriteEnableLatch) {
    SpiFlash f = quiet_flash();
    EXPECT_EQ(select(f, {CMD_READ_STATUS1}, 2), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));
    write_enable(f);
    // The latch is bit 1 of status 1, and the same status repeats for each further byte read.
    EXPECT_EQ(select(f, {CMD_READ_STATUS1}, 2), (std::vector<uint8_t>{0xFF, 0x02, 0x02}));
    EXPECT_EQ(select(f, {CMD_READ_STATUS2}, 1), (std::vector<uint8_t>{0xFF, 0x00}));
    select(f, {CMD_WRITE_DISABLE});
    EXPECT_EQ(select(f, {CMD_READ_STATUS1}, 1)[1], 0x00);
    // A page program clears the latch.
    write_enable(f);
    program(f, 0, {0x00});
    EXPECT_EQ(select(f, {CMD_READ_STATUS1}, 1)[1], 0x00);
}

TEST(SpiFlash, OtherAnswers) {
    SpiFlash f = quiet_flash();
    // Four dummy bytes follow the command, so the identifier begins at index 5.
    EXPECT_EQ(select(f, {CMD_READ_UNIQUE_ID}, 10),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'Z', 'T', '9', '-', 'Z', 'T'}));
    // A command the flash does not answer reads as 0xFF throughout.
    EXPECT_EQ(select(f, {0x90}, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Not selected: every byte answers 0xFF and nothing happens.
    uint64_t index = f.index;
    f.write(SPI0_DATA, CMD_WRITE_ENABLE);
    EXPECT_EQ(f.read(SPI0_DATA), 0xFFu);
    EXPECT_FALSE(f.write_enable);
    EXPECT_EQ(f.index, index);
}

TEST(SpiFlash, DataRegisterEchoesTheByteWithoutTheAnswerBit) {
    SpiFlash f = quiet_flash();
    f.write(SPI0_CONTROL, 0);
    f.set_cs(true);
    f.write(SPI0_DATA, CMD_READ_JEDEC_ID);
    // Only the low eight bits are kept, so 0x1A5 reads back as 0xA5.
    f.write(SPI0_DATA, 0x1A5);
    EXPECT_EQ(f.read(SPI0_DATA), 0xA5u);  // the byte written, not 0x85
    EXPECT_EQ(f.read(0x11C04), 0u);
}

TEST(SpiFlash, DoneBitIsSetByTransfersAndClearedByBit14) {
    SpiFlash f = quiet_flash();
    f.write(SPI0_CONTROL, 0x0001);
    EXPECT_EQ(f.read(SPI0_CONTROL), 0x0001u);
    // The chip is not selected here, yet the transfer still sets the done bit, bit 15.
    f.write(SPI0_DATA, 0);
    EXPECT_EQ(f.read(SPI0_CONTROL), 0x8001u);
    f.write(SPI0_CONTROL, 0x0003);  // without bit 14 the done bit stays
    EXPECT_EQ(f.read(SPI0_CONTROL), 0x8003u);
    // Bit 14 acts only as a clear request and is not stored: 0x4003 reads back as 0x0003.
    f.write(SPI0_CONTROL, 0x4003);
    EXPECT_EQ(f.read(SPI0_CONTROL), 0x0003u);
    f.write(SPI0_CONTROL, 0x8000);  // writing bit 15 does not set it
    EXPECT_EQ(f.read(SPI0_CONTROL), 0x0000u);
}

TEST(SpiFlash, PowerCutHalvesTheNthOperationAndDropsTheRest) {
    SpiFlash f = quiet_flash(2);
    std::fill(f.data.begin(), f.data.end(), uint8_t{0});
    // First: whole.
    write_enable(f);
    erase(f, CMD_SECTOR_ERASE, 0x0000);
    EXPECT_EQ(f.data[0x0FFF], 0xFF);
    // Second: half of the program.
    program(f, 0x0000, {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(f.data[0], 0x01);
    EXPECT_EQ(f.data[1], 0x02);
    // Half of four bytes is two, so the third keeps the 0xFF left by the erase.
    EXPECT_EQ(f.data[2], 0xFF);
    // Later ones: nothing, but the write enable is still used up.
    f.take_changed();
    write_enable(f);
    erase(f, CMD_SECTOR_ERASE, 0x1000);
    EXPECT_EQ(f.data[0x1000], 0x00);
    EXPECT_FALSE(f.write_enable);
    program(f, 0x2000, {0x00});
    EXPECT_EQ(f.data[0x2000], 0x00);
    EXPECT_FALSE(f.changed);
    // operations counts the two that ran, while cut_count also counts the two dropped ones. Write
    // enables count in neither.
    EXPECT_EQ(f.operations, 2u);
    EXPECT_EQ(f.cut_count, 4u);
}

TEST(SpiFlash, OnlyAReleaseOfASelectedChipFinishesAProgram) {
    SpiFlash f = quiet_flash(2);
    program(f, 0x10, {0x0F});
    uint32_t generation = f.generation;
    // Chip-select writes that leave the chip deselected change nothing.
    f.set_cs(false);
    f.set_cs(false);
    EXPECT_EQ(f.cut_count, 1u);
    EXPECT_EQ(f.generation, generation);
    // So the second real operation is still the one that is cut.
    program(f, 0x20, {0x00, 0x00});
    // Had the extra releases been counted, this program would come after the cut and leave 0xFF
    // here. As the second operation it writes one byte of its two.
    EXPECT_EQ(f.data[0x20], 0x00);
    EXPECT_EQ(f.data[0x21], 0xFF);
}

TEST(SpiFlash, ChangedRangesGatherUntilTakenAndMoveTheGeneration) {
    SpiFlash f = quiet_flash();
    uint32_t g0 = f.generation;
    program(f, 0x5000, {0x00});
    write_enable(f);
    erase(f, CMD_SECTOR_ERASE, 0x2000);
    EXPECT_EQ(f.generation, g0 + 2);
    // One range spans both changes, including the untouched bytes between 0x3000 and 0x5000.
    EXPECT_EQ(f.take_changed(), (Range{0x2000, 0x5001}));
    EXPECT_FALSE(f.take_changed());
}

TEST(SpiFlash, LoadChecksItsRange) {
    SpiFlash f = quiet_flash();
    std::vector<uint8_t> sector(SECTOR_SIZE, 0x5A);
    // A sector at 0xFF000 ends exactly at the end of the flash; one byte higher, it no longer fits
    // and is refused whole.
    EXPECT_TRUE(f.load(0xFF000, sector));
    EXPECT_EQ(f.data[0xFFFFF], 0x5A);
    EXPECT_EQ(f.take_changed(), (Range{0xFF000, 0x100000}));
    EXPECT_EQ(f.generation, 1u);
    EXPECT_FALSE(f.load(0xFF001, sector));
    // Adding the sector size to this offset overflows 64 bits and gives 4085, which a plain check
    // of the end would accept.
    EXPECT_FALSE(f.load(~uint64_t{0} - 10, sector));
    EXPECT_FALSE(f.changed);
    EXPECT_EQ(f.generation, 1u);
}

// The whole text must be digits after at most one plus sign, with no spaces. Leading zeros do not
// mean octal, and 4294967296 is one above the largest value.
TEST(SpiFlash, CutSettingIsADecimalU32) {
    struct Case {
        const char* text;
        std::optional<uint32_t> want;
    };
    const Case cases[] = {
        {"2", 2},          {"+2", 2},          {"007", 7},          {"4294967295", 4294967295u},
        {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {" 2", std::nullopt},
        {"2 ", std::nullopt}, {"0x10", std::nullopt}, {"4294967296", std::nullopt},
        {"++2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_flash_cut(c.text), c.want) << '"' << c.text << '"';
}

TEST(SpiFlash, TraceLineAtEachRelease) {
    Switches s;
    s.trace = true;
    SpiFlash f(s);
    testing::internal::CaptureStderr();
    write_enable(f);
    erase(f, CMD_SECTOR_ERASE, 0x001234);
    f.set_cs(true);  // a selection without bytes writes nothing
    f.set_cs(false);
    std::string err = testing::internal::GetCapturedStderr();
    // The byte count includes the command, and a command sent without an address shows address
    // 000000.
    EXPECT_EQ(err,
              "flash cmd 06 addr 000000 bytes 1\n"
              "flash cmd 20 addr 001234 bytes 4\n");
}

TEST(SpiFlash, SwitchesComeFromTheEnvironment) {
    setenv("ZT9_FLASH_CUT", "+3", 1);
    setenv("ZT9_FLASH_TRACE", "", 1);
    SpiFlash f;
    EXPECT_EQ(f.cut_at, std::optional<uint32_t>(3));
    // Being set is enough to turn the trace on, even with an empty value.
    EXPECT_TRUE(f.trace);
    setenv("ZT9_FLASH_CUT", "three", 1);
    unsetenv("ZT9_FLASH_TRACE");
    SpiFlash g;
    // Text that does not parse means no power cut.
    EXPECT_EQ(g.cut_at, std::nullopt);
    EXPECT_FALSE(g.trace);
    // The environment belongs to the whole process, so a leftover value would reach any SpiFlash
    // built later from the defaults.
    unsetenv("ZT9_FLASH_CUT");
}

}  // namespace
}  // namespace zt9::soc::spiflash
