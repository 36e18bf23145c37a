/*
 * Drives a Soc directly through its bus functions and memory-mapped registers, without running
 * guest code, and checks the values read back together with the public state behind them. Register
 * writes act at once, while audio halves and the watchdog need soc.advance to move time. Two side
 * effects recur: periph.deadline falling to 0 tells the running core to stop, and soc.unknown
 * lists accesses that no unit answers. The reset tests depend on order: take_boot with a cpu that
 * has not executed yet, then request_reset, then chip_reset.
 */
#include "zt9/soc/soc.hpp"

#include "zt9/soc/fwsc.hpp"
#include "zt9/testkit/fwsc_pack.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zt9::soc {
namespace {

namespace pack = zt9::testkit::fwsc;

constexpr uint64_t RAM = 0x80000;  // main RAM 0x1C00000-0x1C7FFFF
constexpr uint32_t RAM_END = MAIN_BASE + RAM;

static_assert(core::Bus<Soc>);

// The core's bus operations reach the chip's own members.
TEST(Soc, AnswersTheCoreThroughItsBusOperations) {
    Soc soc(RAM, {});
    // Memory is little-endian: the bytes from offset 8 are 44 33 22 11, so the half at offset 10
    // reads 0x1122 and the byte at offset 9 reads 0x33.
    soc.write32(MAIN_BASE + 8, 0x11223344);
    EXPECT_EQ(soc.read32(MAIN_BASE + 8), 0x11223344u);
    EXPECT_EQ(soc.read16(MAIN_BASE + 10), 0x1122u);
    EXPECT_EQ(soc.read8(MAIN_BASE + 9), 0x33u);
    EXPECT_EQ(soc.fetch32(MAIN_BASE + 8), 0x11223344u);

    // A refused request leaves a wait record for that core, and still_waits turns false once the
    // owner lets go, which is how a waiting core can be told to try again. A release by a core
    // that does not own the lock reports success but must leave the owner in place.
    EXPECT_TRUE(core::bus_hw_lock(soc, 0, true));
    EXPECT_FALSE(core::bus_hw_lock(soc, 1, true));  // held by core 0
    EXPECT_EQ(soc.waits[1], (WaitRecord{WaitRecord::LOCK, 0}));
    EXPECT_TRUE(soc.still_waits(1, WaitRecord::LOCK, 0));
    EXPECT_TRUE(core::bus_hw_lock(soc, 1, false));  // not its lock: nothing happens
    EXPECT_EQ(soc.lock.held, 1u);
    EXPECT_TRUE(core::bus_hw_lock(soc, 0, false));
    EXPECT_FALSE(soc.still_waits(1, WaitRecord::LOCK, 0));
    EXPECT_TRUE(core::bus_hw_lock(soc, 1, true));

    uint64_t before = soc.periph.now;
    core::bus_charge(soc, 7);
    EXPECT_EQ(soc.periph.now, before + 7);
    // Starts from a nonzero deadline so that the drop to 0 made by bus_stop_run can be seen.
    soc.periph.deadline = 1000;
    core::bus_stop_run(soc);
    EXPECT_EQ(soc.periph.deadline, 0u);
    EXPECT_FALSE(core::bus_irq_pending(soc));
    core::bus_idle(soc, 1);
    EXPECT_TRUE(soc.core1_idle);
    EXPECT_TRUE(core::bus_illegal(soc, 0));
    EXPECT_EQ(soc.emu_msg, EMU_ILLEGAL);
}

// Feeds bytes to the CRC unit and reads its value.
uint32_t crc_of(Soc& soc, uint16_t init, std::string_view bytes) {
    // 0x13504 serves both ways: a write sets the start value and a read returns the running CRC.
    // It must therefore be written before the first data byte goes to 0x13500, or the result would
    // continue from the previous sum.
    soc.write32(0x13504, init);
    for (char c : bytes) soc.write32(0x13500, 0xFFFFFF00u | uint8_t(c));  // only the low byte counts
    return soc.read32(0x13504);
}

TEST(Soc, CrcUnitComputesCrc16Ccitt) {
    Soc soc(RAM, {});
    // 0x29B1 and 0x31C3 are the well-known check values of this polynomial for the text 123456789,
    // with start values 0xFFFF and 0.
    EXPECT_EQ(crc_of(soc, 0xFFFF, "123456789"), 0x29B1u);
    EXPECT_EQ(crc_of(soc, 0x0000, "123456789"), 0x31C3u);  // the XMODEM form from 0
    EXPECT_EQ(soc.read32(0x13508), 0u);
}

TEST(Soc, UnknownAccessesKeepTheNewest8192WhenTheListFills) {
    Soc soc(RAM, {});
    // Fills the list to one below its limit with reads numbered 0 to 16382. The write that follows
    // is entry 16383 and triggers the trim, so entries 8192 to 16383 stay and the oldest one left
    // is read number 8192.
    for (uint32_t i = 0; i < UNKNOWN_LIMIT - 1; ++i) soc.read32(0x08000000 + 4 * i);
    ASSERT_EQ(soc.unknown.size(), UNKNOWN_LIMIT - 1);
    soc.write32(0x09000000, 0xABCD);  // the 16384th
    ASSERT_EQ(soc.unknown.size(), UNKNOWN_KEEP);
    EXPECT_EQ(soc.unknown.front(), (UnknownAccess{0x08000000 + 4 * 8192, 0, 4}));
    EXPECT_EQ(soc.unknown.back(), (UnknownAccess{0x09000000, 0xABCD, 4, true}));
}

TEST(Soc, WordStoreAtTheLastTwoBytesOfARamKeepsOnlyThoseBytes) {
    struct Case {
        uint32_t end;  // address just past the RAM
        std::vector<uint8_t>* bytes;
    };
    Soc soc(RAM, {});
    for (Case c : {Case{RAM_END, &soc.main.bytes}, Case{RAM2_BASE + RAM2_SIZE, &soc.ram2.bytes},
                   Case{RAM3_BASE + RAM3_SIZE, &soc.ram3.bytes}}) {
        // The word starts two bytes before the end, so its low bytes DD and CC are stored and BB
        // and AA are dropped. Such an access still belongs to the RAM and must not be listed as
        // unknown.
        soc.write32(c.end - 2, 0xAABBCCDD);
        std::size_t n = c.bytes->size();
        EXPECT_EQ((*c.bytes)[n - 2], 0xDD);
        EXPECT_EQ((*c.bytes)[n - 1], 0xCC);
        EXPECT_EQ((*c.bytes)[n - 3], 0x00);
        EXPECT_EQ(soc.read32(c.end - 2), 0x0000CCDDu);  // the missing bytes read as 0
    }
    EXPECT_TRUE(soc.unknown.empty());
}

TEST(Soc, StoresIntoCodeWordsMoveTheRamGeneration) {
    Soc soc(RAM, {});
    // Marks the word at 0x100 to 0x103 as code. Stores that touch it must move the generation so
    // that code already taken from there can be noticed as stale, while data stores next to it,
    // such as the byte at 0x104, must not.
    soc.main.code[0x100 / 4] = 1;
    soc.write8(MAIN_BASE + 0x104, 1);
    EXPECT_EQ(soc.main.generation, 0u);
    soc.write8(MAIN_BASE + 0x103, 1);
    soc.write16(MAIN_BASE + 0x100, 1);
    soc.write32(MAIN_BASE + 0x100, 1);
    EXPECT_EQ(soc.main.generation, 3u);
    // A misaligned word store whose last bytes reach a code word.
    soc.write32(MAIN_BASE + 0xFE, 7);
    // The word stored at 0xFE covers 0xFE to 0x101 and so reaches the code word, while the one at
    // 0xF8 ends at 0xFB and leaves the generation alone.
    EXPECT_EQ(soc.main.generation, 4u);
    soc.write32(MAIN_BASE + 0xF8, 7);
    EXPECT_EQ(soc.main.generation, 4u);
}

TEST(Soc, RegisterWindowKinds) {
    Soc soc(RAM, {});
    soc.write32(0x10010, 0x1234);
    EXPECT_EQ(soc.read32(0x10010), 0x1234u);  // core control: stored
    EXPECT_EQ(soc.read32(0x10020), 0u);       // unmapped granule
    ASSERT_EQ(soc.unknown.size(), 1u);
    EXPECT_EQ(soc.unknown[0], (UnknownAccess{0x10020, 0, 4}));
    // The registers at 0x11978 and 0x119A0 answer with fixed values, and the zero just written to
    // the first does not show.
    soc.write32(0x11978, 0);
    EXPECT_EQ(soc.read32(0x11978), 0x48020u);
    EXPECT_EQ(soc.read32(0x119A0), 0x45400203u);
    EXPECT_EQ(soc.read32(0x1EEE004), 2u);
    // Neighbouring words behave differently: 0x2FC44 keeps what is written, 0x2FC48 reads 0.
    // Neither counts as unknown, so the final count still holds only the read of 0x10020.
    soc.write32(0x2FC44, 9);
    soc.write32(0x2FC48, 9);
    EXPECT_EQ(soc.read32(0x2FC44), 9u);
    EXPECT_EQ(soc.read32(0x2FC48), 0u);
    soc.write32(0x51001, 5);  // not a multiple of 4: the register map
    EXPECT_EQ(soc.sfr_map.at(0x51001), 5u);
    EXPECT_EQ(soc.read32(0x51001), 5u);
    EXPECT_EQ(soc.unknown.size(), 1u);
}

TEST(Soc, ByteStoreToTheRandomRegisterAdvancesTheGenerator) {
    // Both chips start with the same generator state, so one word read on a and one byte store on
    // b must leave them equal. The store advances the generator because a sub-word store reads the
    // containing word before merging.
    Soc a(RAM, {}), b(RAM, {});
    uint32_t first = a.read32(0x13B00);
    b.write8(0x13B01, 0x55);  // reads the word first; the store itself is dropped
    EXPECT_EQ(b.rng, a.rng);
    EXPECT_NE(a.read32(0x13B00), first);
    EXPECT_TRUE(b.unknown.empty());
}

TEST(Soc, SubWordStoresMergeIntoTheContainingRegister) {
    Soc soc(RAM, {});
    soc.write32(0x11900, 0x11223344);
    soc.write8(0x11902, 0xAA);
    EXPECT_EQ(soc.read32(0x11900), 0x11AA3344u);
    soc.write16(0x11900, 0xBEEF);
    EXPECT_EQ(soc.read32(0x11900), 0x11AABEEFu);
    // 0x11903 & 2 is 2, so the upper half is replaced. For the RAM store at offset 5 the same rule
    // gives 0, and the half lands at offset 4.
    soc.write16(0x11903, 0x7777);  // an odd address: the half at address & 2
    EXPECT_EQ(soc.read32(0x11900), 0x7777BEEFu);
    soc.write16(MAIN_BASE + 5, 0x1234);  // also in main RAM
    EXPECT_EQ(soc.read32(MAIN_BASE + 4), 0x1234u);
}

TEST(Soc, SecondCoreReleaseIsRequestedOnce) {
    Soc soc(RAM, {});
    soc.periph.deadline = 100;
    soc.write32(0x10008, 0x08);
    EXPECT_TRUE(soc.core1_released);
    EXPECT_TRUE(soc.core1_release_requested);
    EXPECT_EQ(soc.periph.deadline, 0u);
    // Clears both flags by hand to show that the release follows bit 3 changing from 0 to 1.
    // Writing 0x08 over a stored 0x08 is no change and requests nothing.
    soc.core1_release_requested = false;
    soc.core1_released = false;  // even so: bit 3 is stored already
    soc.write32(0x10008, 0x08);
    EXPECT_FALSE(soc.core1_release_requested);
}

TEST(Soc, CoreControlHoldFlags) {
    Soc soc(RAM, {});
    // Bit 2 holds core 1 and is not kept in the register: 0x15 is written and 0x11 reads back. Bit
    // 3 ends the hold and requests the release, and unlike bit 2 it does read back.
    soc.write32(0x1EEE004, 0x4 | 0x10 | 0x1);
    EXPECT_TRUE(soc.hold1);
    EXPECT_EQ(soc.read32(0x1EEE004), 0x11u);
    soc.write32(0x1EEE004, 0x8);
    EXPECT_FALSE(soc.hold1);
    EXPECT_TRUE(soc.core1_release_requested);
    EXPECT_EQ(soc.read32(0x1EEE004), 0x8u);
    EXPECT_EQ(soc.read32(0x1EEE008) & (1u << 14), 1u << 14);
}

TEST(Soc, InvalidAccessesRaiseTheEnabledBusErrorAndInterrupt) {
    Soc soc(RAM, {});
    EXPECT_EQ(soc.read32(0x10), 0u);  // not enabled: only recorded
    EXPECT_EQ(soc.bus_error, 0u);
    // Enables the error for writes alone, so the read of 0x20 is merely recorded while the write
    // to 0x24 latches the error, raises the interrupt and stops the run. All three bad accesses
    // end up in the unknown list, enabled or not.
    soc.write32(0x1EEE340, 1u << BUS_ERR_WRITE_BIT);
    soc.write32(0x1EEF300, 0x10);  // the emulator interrupt (source 1) enabled for core 0
    soc.read32(0x20);
    EXPECT_EQ(soc.bus_error, 0u);
    EXPECT_FALSE(soc.periph.fault_pending);
    soc.periph.deadline = 50;
    soc.write32(0x24, 1);
    // A read of 0x1EEE244 returns the latched errors, whereas a write to the same address prints
    // console bytes. Clearing therefore goes through 0x1EEE248.
    EXPECT_EQ(soc.read32(0x1EEE244), 1u << BUS_ERR_WRITE_BIT);
    EXPECT_TRUE(soc.periph.fault_pending);
    EXPECT_EQ(soc.periph.deadline, 0u);
    soc.write32(0x1EEE248, 1u << BUS_ERR_WRITE_BIT);  // write 1 to clear
    EXPECT_EQ(soc.read32(0x1EEE244), 0u);
    EXPECT_EQ(soc.unknown.size(), 3u);
}

TEST(Soc, MeasuredModeServesMisalignedRamAccessesAtTheAlignedWord) {
    Soc soc(RAM, {});
    soc.measured = true;
    soc.write32(MAIN_BASE + 0x10, 0x44332211);
    // In measured mode offset 0x11 is served from the word at 0x10, so the whole aligned word
    // comes back and the misalignment is noted in emu_msg. The store at 0x13 likewise replaces the
    // word at 0x10. The plain chip below reads the bytes really at 0x11 to 0x14, giving
    // 0x00443322.
    EXPECT_EQ(soc.read32(MAIN_BASE + 0x11), 0x44332211u);
    EXPECT_EQ(soc.emu_msg, EMU_MISALIGNED);
    soc.write32(0x1EEF0D4, EMU_MISALIGNED);  // write 1 to clear
    EXPECT_EQ(soc.read32(0x1EEF0D4), 0u);
    soc.write32(MAIN_BASE + 0x13, 0x99);
    EXPECT_EQ(soc.read32(MAIN_BASE + 0x10), 0x99u);
    EXPECT_EQ(soc.read16(MAIN_BASE + 0x13), 0u);  // the upper half of that word
    EXPECT_EQ(soc.emu_msg, EMU_MISALIGNED);

    Soc plain(RAM, {});
    plain.write32(MAIN_BASE + 0x10, 0x44332211);
    EXPECT_EQ(plain.read32(MAIN_BASE + 0x11), 0x00443322u);  // unaligned allowed
    EXPECT_EQ(plain.emu_msg, 0u);
}

TEST(Soc, PcWindows) {
    Soc soc(RAM, {});
    EXPECT_EQ(soc.pc_windows(), (std::array<uint32_t, 4>{0, 0x7FFFFFF, 0, 0x7FFFFFF}));
    // 0x1EEE380 and 0x1EEE388 are the upper limits of the two windows. With both at 0 all four
    // limits are 0, which is reported as no windows at all.
    soc.write32(0x1EEE380, 0);
    soc.write32(0x1EEE388, 0);
    EXPECT_TRUE(soc.pc_windows_changed);
    EXPECT_EQ(soc.pc_windows(), std::nullopt);
    soc.write32(0x1EEE384, 0x2000000);
    soc.write32(0x1EEE388, 0x2001000);
    // Each pair is lower limit, then upper limit, although 0x1EEE384, the first lower limit, sits
    // after its upper limit in the register map.
    EXPECT_EQ(soc.pc_windows(), (std::array<uint32_t, 4>{0x2000000, 0, 0, 0x2001000}));
}

TEST(Soc, ConsoleBytesReadAsUtf8WithReplacements) {
    Soc soc(RAM, {});
    // A word prints its low byte first, so 0x0A216968 gives 68 69 21 0A. The byte FF cannot occur
    // in UTF-8 and becomes the three-byte replacement character, while the raw console still
    // counts 8 bytes. The expected literal is split before the A because \xA9 would otherwise take
    // it as another hex digit.
    soc.write32(0x1EEE244, 0x0A216968);  // "hi!\n"
    soc.write32(0x1EEE244, 0x41A9C3FF);  // FF, "é", "A"
    EXPECT_EQ(soc.console.size(), 8u);
    EXPECT_EQ(soc.console_string(), "hi!\n\xEF\xBF\xBD\xC3\xA9" "A");
}

TEST(Soc, SecondCoreLoadsInjectFaultsAtTheRate) {
    Soc soc(RAM, {});
    soc.write32(MAIN_BASE, 0);
    soc.flaky.on = true;
    soc.flaky.threshold = ~uint64_t{0};  // rate 1
    // The fault flips bit 21 of the word, which is bit 5 of byte 2. Loads that do not cover that
    // byte come back unchanged but still use up a draw, hence five draws and three flips. The flip
    // affects the loaded value and not the RAM: the later load at rate 0 reads 0 again.
    EXPECT_EQ(soc.core1_read32(MAIN_BASE), 1u << 21);
    EXPECT_EQ(soc.core1_read16(MAIN_BASE), 0u);
    EXPECT_EQ(soc.core1_read16(MAIN_BASE + 2), 1u << 5);
    EXPECT_EQ(soc.core1_read8(MAIN_BASE + 1), 0u);
    EXPECT_EQ(soc.core1_read8(MAIN_BASE + 2), 1u << 5);
    EXPECT_EQ(soc.flaky.drawn, 5u);
    EXPECT_EQ(soc.flaky.flipped, 3u);
    soc.flaky.threshold = 0;  // rate 0: draws, no flips
    EXPECT_EQ(soc.core1_read32(MAIN_BASE), 0u);
    EXPECT_EQ(soc.flaky.drawn, 6u);
    EXPECT_EQ(soc.core1_read32(0x11900), 0u);  // outside main RAM: no draw
    EXPECT_EQ(soc.flaky.drawn, 6u);
    EXPECT_FALSE(soc.core1_access);
}

TEST(Soc, Spi1BytesAndDmaReachTheLcdWithTheDataCommandLine) {
    Soc soc(RAM, {});
    soc.write32(0x50080, 0);  // command
    soc.write32(0x11D08, lcd::CMD_COLUMN_SET);
    EXPECT_EQ(soc.lcd.command, lcd::CMD_COLUMN_SET);
    for (uint32_t i = 0; i < 4; ++i) soc.write8(MAIN_BASE + 0x100 + i, std::array<uint8_t, 4>{0, 10, 0, 20}[i]);
    // 0x50080 selects how the panel takes the next bytes, so it must change between the command
    // and its parameters. The DMA address goes in before the length because writing the length
    // starts the transfer. The bytes 0, 10, 0, 20 are two big-endian columns, 10 and 20, and the
    // rows keep their full range.
    soc.write32(0x50080, 0x100);  // data
    soc.write32(0x11D0C, MAIN_BASE + 0x100);
    soc.write32(0x11D10, 4);
    EXPECT_EQ(soc.lcd.window, (lcd::Window{10, 0, 20, 239}));
    EXPECT_EQ(soc.read32(0x11D10), 0u);
    EXPECT_EQ(soc.read32(0x11D00) & 0x8000, 0x8000u);  // untimed: done at once
}

TEST(Soc, TransferTimesStayFiniteForAnyDivider) {
    for (bool measured : {false, true}) {
        Soc soc(RAM, {});
        // Replaces the clock alone; soc.measured stays false in both rounds.
        if (measured) soc.periph.clock = 0xFFFFFFFFFFFFull;  // a very fast clock of time units
        soc.periph.now = 1000;
        soc.write32(0x11D04, 0xFFFFFFFF);  // bit rate below 1: counts as 1
        soc.write32(0x11D00, 1u << 13);
        soc.write32(0x11D08, 0);
        EXPECT_GT(soc.periph.spi1_done, 1000u) << measured;
        EXPECT_GE(soc.spi1_done_at, soc.periph.spi1_done) << measured;
        EXPECT_EQ(soc.read32(0x11D00) & 0x8000, 0x8000u);  // the ZT-9 untimed LCD reads done
        soc.write32(0x11E04, 0xFFFFFFFF);
        soc.write32(0x11E00, 1u << 13);
        soc.write32(0x11E08, 0x5A);
        EXPECT_GT(soc.periph.serial_out_done, 1000u) << measured;
        // At one bit a second, 0xFFFFFFFF bytes are about 2^35 bits, and multiplied by the fast
        // clock that goes far beyond 64 bits. The finish time must still lie after the present
        // instead of wrapping below it.
        soc.write32(0x11E10, 0xFFFFFFFF);
        EXPECT_GT(soc.periph.serial_out_done, 1000u) << measured;
        EXPECT_EQ(soc.read32(0x11E10), 0u);
    }
}

TEST(Soc, KpxBoardTimesLcdTransfers) {
    Soc soc(RAM, {});
    soc.kpx = true;
    soc.write32(0x11D04, 59);  // 1 Mbit/s: 8 us a byte
    soc.write32(0x11D08, 0);
    // One microsecond is 240 ticks here, so 8 bits at 1 Mbit/s end at tick 1920. On this board bit
    // 15 of 0x11D00 stays clear until then, where the other board reports done at once.
    EXPECT_EQ(soc.spi1_done_at, 240u * 8);
    EXPECT_EQ(soc.read32(0x11D00) & 0x8000, 0u);
    soc.periph.now = 240 * 8;
    EXPECT_EQ(soc.read32(0x11D00) & 0x8000, 0x8000u);
}

TEST(Soc, IdleOfCore0JumpsToJustBeforeTheNextEvent) {
    Soc soc(RAM, {});
    soc.periph.time_jumps = true;
    soc.periph.set_one_shot(5000);
    core::bus_idle(soc, 0);
    // Time stops one tick short, so the event at 5000 has not yet fired when the idle call
    // returns.
    EXPECT_EQ(soc.periph.now, 4999u);
    EXPECT_FALSE(soc.core1_idle);
}

TEST(Soc, ReadPurity) {
    struct Case {
        uint32_t addr;
        bool zt9, kpx;
    };
    for (Case c : {Case{0x10010, true, true}, Case{0x10400, true, true}, Case{0x10404, false, false},
                   Case{0x10804, false, false}, Case{0x11C00, false, false}, Case{0x13B00, false, false},
                   Case{0x10020, false, false}, Case{0x13100, true, false}, Case{0x11D00, true, false},
                   Case{0x50000, true, false}, Case{0x16800, false, true}, Case{0x40300, true, true},
                   Case{MAIN_BASE, true, true}, Case{RAM_END, false, false}, Case{RAM2_BASE, true, true},
                   Case{0x1EEF0F0, false, false}, Case{0x1EEF300, true, true}, Case{0x1EEE244, true, true},
                   Case{0x1EE0400, false, false}, Case{0x10, false, false}, Case{XIP_BASE, false, false}}) {
        // A pure read changes no chip state. Reading 0x13B00 advances the random generator and
        // reading 0x10020 adds to the unknown list, so neither is pure on either board; some
        // registers differ between the two boards.
        Soc soc(RAM, {});
        EXPECT_EQ(soc.pure_read(c.addr), c.zt9) << std::hex << c.addr;
        soc.kpx = true;
        EXPECT_EQ(soc.pure_read(c.addr), c.kpx) << std::hex << c.addr;
    }
    // With the view inactive, the limit is the 8 bytes given: offset 4 is a whole word inside,
    // offset 8 is past the end. With it active, the address at XIP_RAW_LAST also counts.
    Soc soc(RAM, std::vector<uint8_t>(8, 0));
    EXPECT_TRUE(soc.pure_read(XIP_BASE + 4));
    EXPECT_FALSE(soc.pure_read(XIP_BASE + 8));
    soc.xip_active = true;
    EXPECT_TRUE(soc.pure_read(XIP_BASE + XIP_RAW_LAST));
}

// ---------------------------------------------------------------- time and audio

TEST(Soc, AudioSamplesAreShiftedBy8AndSaturated) {
    struct Case {
        uint32_t word;
        int16_t sample;
    };
    // The shift keeps the sign, and the clamp follows it: 0x00800000 becomes 32768 and is cut to
    // 32767, and 0xFF7FFF00 becomes -32769 and is cut to -32768. The low 8 bits are dropped, so
    // 0xFF gives 0.
    for (Case c : {Case{0x7FFFFFFF, 32767}, Case{0x80000000, -32768}, Case{0x00012380, 0x0123}, Case{0xFFFFFF00, -1},
                   Case{0x000000FF, 0}, Case{0x007FFF00, 32767}, Case{0x00800000, 32767}, Case{0xFF800000, -32768},
                   Case{0xFF7FFF00, -32768}})
        EXPECT_EQ(Soc::audio_sample(c.word), c.sample) << std::hex << c.word;
}

// Starts the audio DMA on a buffer of two halves of `words.size()` samples
// each, the first filled with `words`.
void start_audio(Soc& soc, uint32_t buffer, const std::vector<uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) soc.write32(buffer + 4 * uint32_t(i), words[i]);
    // The length is the samples in one half, so four words make a 32-byte buffer whose second half
    // starts 16 bytes in. The enable bit goes in last, once address and length are set.
    soc.write32(0x12E1C, buffer);
    soc.write32(0x12E20, uint32_t(words.size()));
    soc.write32(0x12E04, 0x0010);
    soc.write32(0x12E00, 1u << 11);
}

// Runs the chip event by event until a half is finished.
void run_to_half(Soc& soc) {
    // refill.seen grows with each finished half, so a change in it marks the end. The guard stops
    // the loop after 1000 events, and an event that is already due advances by 0 to avoid an
    // unsigned underflow. A failed ASSERT here returns from this helper but not from the calling
    // test.
    std::size_t halves = soc.refill.seen;
    for (int guard = 0; guard < 1000 && soc.refill.seen == halves; ++guard) {
        uint64_t next = soc.periph.next_event();
        ASSERT_NE(next, periph::NEVER);
        soc.advance(next > soc.periph.now ? next - soc.periph.now : 0);
    }
    ASSERT_NE(soc.refill.seen, halves);
}

TEST(Soc, FinishedAudioHalvesAreReadFromGuestMemoryAndConverted) {
    Soc soc(RAM, {});
    start_audio(soc, MAIN_BASE + 0x20000, {0x7FFFFFFF, 0x80000000, 0x00012380, 0xFFFFFF00});
    run_to_half(soc);
    EXPECT_EQ(soc.audio, (std::vector<int16_t>{32767, -32768, 0x0123, -1}));
    EXPECT_EQ(soc.refill.slots[0].addr, MAIN_BASE + 0x20000);
    // The slot keeps the raw 32-bit words, while soc.audio receives the converted 16-bit samples.
    EXPECT_EQ(soc.refill.slots[0].copy, (std::vector<uint32_t>{0x7FFFFFFF, 0x80000000, 0x00012380, 0xFFFFFF00}));
    run_to_half(soc);  // the second half, still zero
    EXPECT_EQ(soc.audio.size(), 8u);
    EXPECT_EQ(soc.audio[4], 0);
}

TEST(Soc, WatchdogExpiryRequestsAResetUnlessOneIsPending) {
    for (bool power_first : {false, true}) {
        Soc soc(RAM, {});
        // An earlier request must win: the watchdog firing ten ticks later leaves the power reason
        // in place.
        if (power_first) soc.request_reset(p33::REASON_POWER);
        soc.periph.set_one_shot(soc.periph.now + 10);
        soc.advance(10);
        EXPECT_TRUE(soc.reset_pending);
        EXPECT_EQ(soc.reset_reason, power_first ? p33::REASON_POWER : p33::REASON_WATCHDOG);
    }
}

// ---------------------------------------------------------------- boot and reset

TEST(Soc, BootInformationRecordHoldsTheFlashKeyAndTheDecodedHeader) {
    pack::FlashImage img = pack::build_flash(pack::standard_flash(0x980F));
    std::vector<uint8_t> flash = fwsc::full_flash(img.stored, 0x100000);
    // Puts A0 to A7 at 0xFFF40, which the record must carry as two little-endian words at 0x10 and
    // 0x14.
    for (uint32_t i = 0; i < 8; ++i) flash[0xFFF40 + i] = uint8_t(0xA0 + i);
    Soc soc(RAM, {});
    EXPECT_EQ(write_boot_info(soc, BOOT_INFO_ADDR, flash), BOOT_INFO_ADDR);
    // The first word points to the decoded header, stored right behind the fixed fields at offset
    // 0x18.
    EXPECT_EQ(soc.read32(BOOT_INFO_ADDR + 0x00), BOOT_INFO_ADDR + 0x18);
    EXPECT_EQ(soc.read32(BOOT_INFO_ADDR + 0x04), 0x4000u);
    EXPECT_EQ(soc.read32(BOOT_INFO_ADDR + 0x08), 0x2000000u);
    EXPECT_EQ(soc.read32(BOOT_INFO_ADDR + 0x0C), 0xF80A980Fu);
    EXPECT_EQ(soc.read32(BOOT_INFO_ADDR + 0x10), 0xA3A2A1A0u);
    EXPECT_EQ(soc.read32(BOOT_INFO_ADDR + 0x14), 0xA7A6A5A4u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(soc.read8(BOOT_INFO_ADDR + 0x18 + i), img.plain[i]) << i;

    std::vector<uint8_t> keyless(0x100000, 0xFF);
    Soc erased(RAM, {});
    write_boot_info(erased, BOOT_INFO_ADDR, keyless);
    EXPECT_EQ(erased.read32(BOOT_INFO_ADDR + 0x0C), 0xF80A0000u);
    EXPECT_EQ(erased.read32(BOOT_INFO_ADDR + 0x10), 0xFFFFFFFFu);
    // Decoding is an XOR with HEAD_MASK and is applied to an erased flash as well, so the first
    // header byte is 0xFF combined with the mask's first byte.
    EXPECT_EQ(erased.read8(BOOT_INFO_ADDR + 0x18), 0xFF ^ fwsc::HEAD_MASK[0]);
}

TEST(Soc, FlashControllerBootValues) {
    struct Case {
        uint64_t plain_from;
        uint32_t window_start;
    };
    // The window start is the flash offset moved into the mapped view, which begins at flash
    // 0x4000: 0x93000 - 0x4000 + 0x2000000 = 0x208F000. An offset below 0x4000, such as 0x100, is
    // held at the start of the view.
    for (Case c : {Case{0x93000, 0x208F000}, Case{0x4000, 0x2000000}, Case{0x100, 0x2000000}}) {
        Soc soc(RAM, {});
        soc.sfc_boot(0x980F, c.plain_from);
        EXPECT_EQ(soc.read32(0x4020C), 0x4000u);
        EXPECT_EQ(soc.read32(0x40304), 0x980Fu);
        EXPECT_EQ(soc.read32(0x4030C), c.window_start);
        EXPECT_EQ(soc.read32(0x40308), 0x7FFFFFFu);
        EXPECT_EQ(soc.read32(0x40300), 3u);
        EXPECT_EQ(soc.sfc, (SfcState{1, 0x980F, 3, c.window_start, 0x7FFFFFF}));
        EXPECT_TRUE(soc.unknown.empty());
    }
}

TEST(Soc, ChipResetWithoutABootSnapshotIsRefused) {
    Soc soc(RAM, {});
    core::Cpu cpu(0x2000120);
    // take_boot refuses a cpu that has already executed, since its state is no longer the start
    // state. The later reset then has nothing to restore: it must say so, drop the request and
    // leave the cpu alone.
    cpu.executed = 5;  // no longer at its start
    soc.take_boot(cpu);
    EXPECT_FALSE(soc.boot);
    soc.request_reset(p33::REASON_WATCHDOG);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(soc.chip_reset(cpu));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "chip reset not carried out: the emulator did not see cpu0 start\n");
    EXPECT_FALSE(soc.reset_pending);
    EXPECT_EQ(cpu.executed, 5u);
}

TEST(Soc, ChipResetRestoresTheStartStateTwice) {
    Soc soc(RAM, {});
    std::vector<uint8_t> flash(0x100000, 0xFF);
    write_boot_info(soc, BOOT_INFO_ADDR, flash);
    core::Cpu cpu(0x2000120);
    cpu.r[0] = BOOT_INFO_ADDR;
    cpu.sp = 0x1C10000;
    soc.take_boot(cpu);
    ASSERT_TRUE(soc.boot);
    std::vector<uint8_t> record(soc.main.bytes.begin() + (BOOT_INFO_ADDR - MAIN_BASE),
                                soc.main.bytes.begin() + (BOOT_INFO_ADDR - MAIN_BASE) + BOOT_INFO_SIZE);

    // Two rounds show that a restore does not use up or alter the snapshot.
    for (int round = 0; round < 2; ++round) {
        // The firmware runs: registers, the record, core state and the lock change.
        cpu.pc = 0x2004444;
        cpu.r[0] = 7;
        cpu.r[5] = 9;
        cpu.executed = 1000;
        cpu.nesting.push_back(3);
        soc.write32(BOOT_INFO_ADDR, 0xDEADBEEF);
        soc.write32(0x11900, 0x55);
        soc.write32(0x10008, 0x08);  // cpu1 released
        soc.hw_lock(1, true);
        soc.waits[0] = {WaitRecord::FLAG, MAIN_BASE};
        soc.write32(0x1EEE004, 0x4);  // core 1 held
        soc.p33.registers[0x80] = 0x15;

        soc.request_reset(p33::REASON_POWER);
        ASSERT_TRUE(soc.chip_reset(cpu)) << round;
        EXPECT_EQ(cpu.pc, 0x2000120u);
        EXPECT_EQ(cpu.r[0], BOOT_INFO_ADDR);
        EXPECT_EQ(cpu.r[5], 0u);
        EXPECT_EQ(cpu.sp, 0x1C10000u);
        EXPECT_TRUE(Soc::at_start(cpu));
        EXPECT_TRUE(std::equal(record.begin(), record.end(), soc.main.bytes.begin() + (BOOT_INFO_ADDR - MAIN_BASE)));
        EXPECT_EQ(soc.read32(0x11900), 0u);
        EXPECT_EQ(soc.read32(0x10008), 0u);
        EXPECT_FALSE(soc.core1_released);
        EXPECT_FALSE(soc.hold1);
        EXPECT_EQ(soc.lock.held, 0u);
        EXPECT_EQ(soc.waits[0].kind, WaitRecord::NONE);
        EXPECT_EQ(soc.p33.registers[0x80], 0u);
        // The reset clears ordinary P33 registers such as 0x80 but leaves the cause in
        // RESET_REASON, where the restarted firmware can read it.
        EXPECT_EQ(soc.p33.registers[p33::RESET_REASON], p33::REASON_POWER);
        EXPECT_EQ(soc.chip_resets, uint64_t(round + 1));
        EXPECT_TRUE(soc.boot);
        // The release works again after the reset.
        soc.write32(0x10008, 0x08);
        // This works because the reset put 0x10008 back to 0, so bit 3 changes from 0 to 1 once
        // more.
        EXPECT_TRUE(soc.core1_released);
    }
}

TEST(Soc, ChipResetTraceNamesTheTimeAndTheReason) {
    struct Case {
        uint8_t reason;
        const char* text;
    };
    for (Case c : {Case{p33::REASON_WATCHDOG, "chip reset at 1500 ms (watchdog)\n"},
                   Case{p33::REASON_POWER, "chip reset at 1500 ms (PR_PWR)\n"}}) {
        Soc soc(RAM, {});
        core::Cpu cpu(0x2000120);
        soc.take_boot(cpu);
        // The clock is in ticks per second, so one and a half times its value is 1500 ms.
        soc.periph.now = soc.periph.clock * 3 / 2;
        soc.request_reset(c.reason);
        setenv("ZT9_RESET_TRACE", "1", 1);
        testing::internal::CaptureStderr();
        // EXPECT and not ASSERT, because an early return would skip unsetenv and leave the trace
        // on for later tests in this process.
        EXPECT_TRUE(soc.chip_reset(cpu));
        std::string err = testing::internal::GetCapturedStderr();
        unsetenv("ZT9_RESET_TRACE");
        EXPECT_EQ(err, c.text);
    }
}

TEST(Soc, PowerResetThroughTheP33PortRequestsAChipReset) {
    Soc soc(RAM, {});
    // A P33 write transaction: operation (a plain set), address, value.
    soc.write32(0x13E08, 0);
    // Each byte is placed in 0x13E0C and then sent by writing 0x11 to 0x13E08. The value 0x10 for
    // the power register is the third byte, so the transaction is complete only after the last
    // pass.
    for (uint32_t byte : {0x00u, uint32_t(p33::POWER), 0x10u}) {
        soc.write32(0x13E0C, byte);
        soc.write32(0x13E08, 0x11);
    }
    EXPECT_TRUE(soc.reset_pending);
    EXPECT_EQ(soc.reset_reason, p33::REASON_POWER);
}

}  // namespace
}  // namespace zt9::soc
