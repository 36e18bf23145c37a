// The P33 port's transactions, the watchdog and the power reset.
#include "periph_fixture.hpp"

#include "zt9/soc/p33.hpp"
#include "zt9/soc/periph.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zt9::soc::p33 {
namespace {

using periph::NEVER;
using periph::Periph;

// Sends one byte as the firmware does: data register, then the control word
// with bits 0 and 4 (and bit 8 for the upper bank).
void send(P33& p, uint8_t byte, uint32_t extra = 0) {
    p.write(DATA, byte);
    p.write(CONTROL, 0x11 | extra);
}

// A three-byte transaction on register `reg` (0..0x7FF): op bits 5-6 = mode,
// bit 7 = read. Ends with the control's bit 0 dropped.
uint32_t transact(P33& p, uint16_t reg, uint8_t mode, uint8_t value, bool read = false) {
    uint32_t bank = reg >= 0x400 ? 0x100 : 0;
    uint8_t op = static_cast<uint8_t>((read ? 0x80 : 0) | (mode << 5) | ((reg >> 8) & 3));
    send(p, op, bank);
    send(p, static_cast<uint8_t>(reg), bank);
    send(p, value, bank);
    uint32_t data = p.read(DATA).value();
    p.write(CONTROL, 0);
    return data;
}

TEST(P33, WritesAndReadsRegistersThroughThreeByteTransactions) {
    P33 p;
    transact(p, 0x123, 0, 0x5A);
    EXPECT_EQ(p.registers[0x123], 0x5A);
    EXPECT_EQ(transact(p, 0x123, 0, 0, true), 0x5Au);
    transact(p, 0x523, 0, 0x77);  // control bit 8 selects the upper 1 KiB
    EXPECT_EQ(p.registers[0x523], 0x77);
    EXPECT_EQ(p.registers[0x123], 0x5A);
    EXPECT_EQ(p.writes, 2u);
    transact(p, 0x123, 0, 0x5A);  // no change, no count
    EXPECT_EQ(p.writes, 2u);
    EXPECT_EQ(p.request, std::nullopt);
}

TEST(P33, OperationBitsCombineTheByteWithTheRegister) {
    struct Case {
        uint8_t mode, byte, result;
    };
    for (Case c : {Case{0, 0x0F, 0x0F}, Case{1, 0x0F, 0x3F}, Case{2, 0x0F, 0x03}, Case{3, 0x0F, 0x3C}}) {
        P33 p;
        p.registers[0x40] = 0x33;
        transact(p, 0x40, c.mode, c.byte);
        EXPECT_EQ(p.registers[0x40], c.result) << int{c.mode};
    }
}

TEST(P33, DataRegisterClearsAfterEachSentByteButKeepsAReadByte) {
    P33 p;
    p.registers[0x10] = 0xAB;
    send(p, 0x80);
    EXPECT_EQ(p.read(DATA), 0u);
    send(p, 0x10);
    EXPECT_EQ(p.read(DATA), 0u);
    send(p, 0xEE);
    EXPECT_EQ(p.read(DATA), 0xABu);
    EXPECT_EQ(p.read(CONTROL), 0x01u);  // bits 1 and 4 read as 0
}

TEST(P33, DroppingControlBit0BetweenBytesStartsOverAtByteOne) {
    P33 p;
    send(p, 0x00);  // op: write
    send(p, 0x20);  // address 0x20
    p.write(CONTROL, 0x10);  // bit 0 dropped
    send(p, 0x00);
    send(p, 0x30);
    send(p, 0x99);
    EXPECT_EQ(p.registers[0x30], 0x99);
    EXPECT_EQ(p.registers[0x20], 0x00);
}

TEST(P33, WithoutBits0And4NoByteMoves) {
    P33 p;
    p.write(DATA, 0x55);
    p.write(CONTROL, 0x01);
    p.write(CONTROL, 0x10);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.read(DATA), 0x55u);
}

TEST(P33, BytesAfterTheThirdAreIgnored) {
    P33 p;
    send(p, 0x00);
    send(p, 0x21);
    send(p, 0x01);
    send(p, 0x02);
    send(p, 0x03);
    EXPECT_EQ(p.registers[0x21], 0x01);
    EXPECT_EQ(p.read(DATA), 0u);
}

TEST(WatchdogPeriod, IsPowersOfTwoMillisecondsThenSeconds) {
    constexpr uint64_t CLK = 240'000'000;
    EXPECT_EQ(watchdog_period(0x10, CLK), 240'000u);          // 1 ms
    EXPECT_EQ(watchdog_period(0x19, CLK), 512u * 240'000u);   // 512 ms
    EXPECT_EQ(watchdog_period(0x1A, CLK), CLK);               // 1 s
    EXPECT_EQ(watchdog_period(0x1F, CLK), 32 * CLK);          // 32 s
    EXPECT_EQ(watchdog_period(0x10, 1), 1u);                  // at least 1
    EXPECT_EQ(watchdog_period(0x1F, ~uint64_t{0}), NEVER);    // saturates
}

TEST(Watchdog, AKickArmsItAndItExpiresAfterItsPeriod) {
    P33 p;
    Periph per;
    per.advance(1000);
    transact(p, WATCHDOG, 0, 0x10 | 0x40 | 10);  // on, kick, 1 s
    EXPECT_EQ(p.registers[WATCHDOG], 0x1A);     // the kick bit is not stored
    EXPECT_EQ(p.request, Request::Kick);
    EXPECT_FALSE(p.serve(per));
    EXPECT_EQ(p.request, std::nullopt);
    EXPECT_EQ(per.one_shot, 1000u + 240'000'000u);
    EXPECT_EQ(per.deadline, 0u);  // armed from none: the run loop stops to see it

    std::vector<uint64_t> expired;
    periph::test::run_to(per, 1000u + 2 * 240'000'000u, [&](const periph::PeriphEvents& ev, uint64_t now) {
        if (ev.one_shot) expired.push_back(now);
    });
    EXPECT_EQ(expired, (std::vector<uint64_t>{1000u + 240'000'000u}));
    EXPECT_EQ(per.one_shot, NEVER);
}

TEST(Watchdog, OnlyAKickMovesARunningDeadlineAndBit4ClearStopsIt) {
    P33 p;
    Periph per;
    transact(p, WATCHDOG, 0, 0x10);  // on, 1 ms, no kick: arms from none
    p.serve(per);
    EXPECT_EQ(per.one_shot, 240'000u);
    per.advance(100'000);
    transact(p, WATCHDOG, 0, 0x11);  // a plain write: the deadline stays
    EXPECT_EQ(p.request, Request::WatchdogWrite);
    p.serve(per);
    EXPECT_EQ(per.one_shot, 240'000u);
    transact(p, WATCHDOG, 1, 0x40);  // OR in a kick: 2 ms from now
    p.serve(per);
    EXPECT_EQ(per.one_shot, 100'000u + 480'000u);
    EXPECT_EQ(per.deadline, 240'000u);  // later than before: no stop request
    transact(p, WATCHDOG, 0, 0x01);
    p.serve(per);
    EXPECT_EQ(per.one_shot, NEVER);
    EXPECT_TRUE(per.advance(1'000'000).one_shot == false);
}

TEST(PowerReset, Bit4OfRegisterA0AsksForItAndIsNotStored) {
    P33 p;
    Periph per;
    per.advance(0);
    transact(p, POWER, 0, 0x13);
    EXPECT_EQ(p.registers[POWER], 0x03);
    EXPECT_EQ(p.request, Request::PowerReset);
    EXPECT_TRUE(p.serve(per));
    EXPECT_EQ(per.deadline, 0u);
    EXPECT_FALSE(p.serve(per));  // taken once
    transact(p, POWER, 1, 0x04);
    EXPECT_EQ(p.request, std::nullopt);
}

TEST(P33ChipReset, RecordsTheReasonAndSwitchesTheWatchdogOff) {
    P33 p;
    Periph per;
    p.registers[0x200] = 0x42;
    transact(p, WATCHDOG, 0, 0x1A);
    p.serve(per);
    ASSERT_NE(per.one_shot, NEVER);
    send(p, 0x00);  // a transaction under way
    p.chip_reset(REASON_POWER, per);
    EXPECT_EQ(p.registers[RESET_REASON], REASON_POWER);
    EXPECT_EQ(p.registers[WATCHDOG], 0u);
    EXPECT_EQ(p.registers[0x200], 0x42);
    EXPECT_EQ(per.one_shot, NEVER);
    EXPECT_EQ(p.count, 0u);
}

}  // namespace
}  // namespace zt9::soc::p33
