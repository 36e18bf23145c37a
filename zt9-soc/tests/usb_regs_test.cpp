// The USB controller's registers as the firmware sees them: the control word,
// SIE accesses with their cost, and the SIE register file.

#include "usb_fake.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zt9::soc::usb::test {
namespace {

// The SIE cost is set after plug(), which reads it from the environment, so the timing here stays
// at 240 cycles whatever the shell has set. ENABLE must be written too: with the controller off an
// SIE command is stored but not carried out.
Usb plugged_on() {
    Usb u;
    u.plug(CLOCK);
    u.sie_cost = 240;
    u.write(0x11800, ctl::ENABLE, 0);
    return u;
}

// Runs one SIE access and returns its result once complete.
uint8_t sie(Usb& u, uint32_t cmd, uint64_t& now) {
    // Moves the caller's clock forward by exactly one access, the earliest time the result can be
    // read, so consecutive calls never overlap. The cast keeps the result byte and drops the
    // echoed command and the DONE bit above it.
    u.write(0x11804, cmd, now);
    now += u.sie_cost;
    return uint8_t(u.read(0x11804, now));
}

// Text that is not a plain decimal number with at most one leading plus sign falls back to 1000 ns
// instead of being read in part: "5x" gives 1000, not 5. UINT64_MAX is still accepted and one more
// falls back. "0" is a valid number, not a missing one.
TEST(UsbRegs, SieCostFromEnvironmentText) {
    struct Case {
        const char* text;
        uint64_t ns;
    } cases[] = {{nullptr, 1000}, {"", 1000}, {"500", 500}, {"+500", 500}, {"5x", 1000}, {"-5", 1000},
                 {"++5", 1000}, {"+", 1000}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 1000},
                 {"0", 0}};
    for (const auto& c : cases) EXPECT_EQ(parse_sie_ns(c.text), c.ns) << (c.text ? c.text : "(absent)");
    // Nanoseconds become clock cycles: 240 MHz for 1000 ns is 240 cycles. The result is at least
    // 1, so 0 ns and a product far below one cycle both cost one cycle.
    EXPECT_EQ(sie_cost_for(240'000'000, 1000), 240u);
    EXPECT_EQ(sie_cost_for(240'000'000, 500), 120u);
    EXPECT_EQ(sie_cost_for(240'000'000, 0), 1u);
    EXPECT_EQ(sie_cost_for(1, 1), 1u);
}

// The switches are read when plug() is called, so the variables can be removed before the second
// controller is plugged. An empty trace variable still turns tracing on, since being set is what
// counts. The variables belong to the whole process and must be unset again for the tests that
// follow.
TEST(UsbRegs, PlugReadsTheSwitches) {
    ::setenv("ZT9_USB_SIE_NS", "+500", 1);
    ::setenv("ZT9_USB_TRACE", "", 1);
    Usb u;
    u.plug(CLOCK);
    EXPECT_TRUE(u.plugged);
    EXPECT_EQ(u.sie_cost, 120u);
    EXPECT_TRUE(u.trace);
    ::unsetenv("ZT9_USB_SIE_NS");
    ::unsetenv("ZT9_USB_TRACE");
    Usb v;
    v.plug(CLOCK);
    EXPECT_EQ(v.sie_cost, 240u);
    EXPECT_FALSE(v.trace);
}

TEST(UsbRegs, UnpluggedStoresAndNeverCompletes) {
    Usb u;
    u.write(0x11800, ctl::ENABLE, 0);
    u.write(0x11804, 0x12345678, 0);
    EXPECT_EQ(u.command, 0x12345678u);
    // The command field keeps all 32 bits, but a read shows only those under the mask: 0x12345678
    // reads as 0x345600, however late it is read.
    for (uint64_t t : {0ull, 1000ull, 1'000'000'000ull}) EXPECT_EQ(u.read(0x11804, t), 0x12345678u & 0xFF7F00);
    EXPECT_EQ(u.sie_accesses, 0u);
    u.write(0x11818, 0xCAFEF00D, 0);
    EXPECT_EQ(u.read(0x11818, 0), 0xCAFEF00Du);
}

TEST(UsbRegs, CompletionOneCycleLate) {
    Usb u = plugged_on();
    // The first access has long finished when the second starts at 2000. The address comes back as
    // 0x05 because bit 7 of 0x85 is not kept. Completion is inclusive: at 2239 the command reads
    // back bare, at 2240 it carries DONE and the result.
    u.write(0x11804, sie::write_cmd(sie::ADDR, 0x85), 1000);
    u.write(0x11804, sie::read_cmd(sie::ADDR), 2000);
    EXPECT_EQ(u.read(0x11804, 2000 + 239), sie::read_cmd(sie::ADDR));
    EXPECT_EQ(u.read(0x11804, 2000 + 240), sie::read_cmd(sie::ADDR) | sie::DONE | 0x05);
    EXPECT_EQ(u.sie_accesses, 2u);
    // Controller off: the access is stored, not carried out.
    u.write(0x11800, 0, 3000);
    u.write(0x11804, sie::read_cmd(sie::POWER), 3000);
    EXPECT_FALSE(u.read(0x11804, 9000) & sie::DONE);
    EXPECT_EQ(u.sie_accesses, 2u);
}

TEST(UsbRegs, ControlWordFrameFlagAndPending) {
    Usb u = plugged_on();
    u.regs[0] |= ctl::FRAME_FLAG;
    // The written PENDING bit is dropped, while bit 31, which has no effect here, is stored like
    // plain memory.
    u.write(0x11800, ctl::ENABLE | ctl::FRAME_FLAG | ctl::PENDING | 0x8000'0000u, 0);
    EXPECT_EQ(u.read(0x11800, 0), ctl::ENABLE | ctl::FRAME_FLAG | 0x8000'0000u);
    u.write(0x11800, ctl::ENABLE, 0);
    EXPECT_TRUE(u.read(0x11800, 0) & ctl::FRAME_FLAG) << "a write leaves the frame flag";
    u.write(0x11800, ctl::ENABLE | ctl::FRAME_CLEAR, 0);
    EXPECT_EQ(u.read(0x11800, 0), ctl::ENABLE) << "bit 12 clears the frame flag and is not stored";
    u.regs[0] &= ~ctl::FRAME_FLAG;
    // Bit 14 shows an enabled pending flag.
    u.bus_flags = BUS_RESET;
    EXPECT_FALSE(u.read(0x11800, 0) & ctl::PENDING);
    u.bus_enables = BUS_RESET;
    EXPECT_TRUE(u.read(0x11800, 0) & ctl::PENDING);
    // The pending bit is worked out on each read from the flags and their enables, so the stored
    // word must not contain it.
    EXPECT_EQ(u.regs[0] & ctl::PENDING, 0u);
}

// Clearing ENABLE resets the address, power, index, flags and endpoint settings, while the enable
// register 0x07 keeps 0x0F. ENABLE has to be set again before the checks, because SIE reads are
// not carried out without it.
TEST(UsbRegs, DisablingResetsTheSieRegistersButNotTheEnables) {
    Usb u = plugged_on();
    uint64_t t = 0;
    sie(u, sie::write_cmd(sie::ADDR, 9), t);
    sie(u, sie::write_cmd(sie::POWER, 3), t);
    sie(u, sie::write_cmd(0x07, 0x0F), t);
    sie(u, sie::write_cmd(sie::INDEX, 2), t);
    sie(u, sie::write_cmd(sie::IN_MAXP, 64), t);
    u.in_flags = 0x13;
    u.write(0x11800, 0, t);
    u.write(0x11800, ctl::ENABLE, t);
    EXPECT_EQ(sie(u, sie::read_cmd(sie::ADDR), t), 0);
    EXPECT_EQ(sie(u, sie::read_cmd(sie::POWER), t), 0);
    EXPECT_EQ(sie(u, sie::read_cmd(sie::INDEX), t), 0);
    EXPECT_EQ(u.in_flags, 0);
    EXPECT_EQ(u.ep[2], Endpoint{});
    EXPECT_EQ(sie(u, sie::read_cmd(0x07), t), 0x0F);
}

TEST(UsbRegs, IndexSelectsModuloFive) {
    Usb u = plugged_on();
    uint64_t t = 0;
    // The upper bits of the index are dropped, so 0xF7 reads back as 7. The endpoint is then 7
    // modulo 5, which is 2, and both packet sizes land there.
    sie(u, sie::write_cmd(sie::INDEX, 0xF7), t);
    EXPECT_EQ(sie(u, sie::read_cmd(sie::INDEX), t), 7);
    sie(u, sie::write_cmd(sie::IN_MAXP, 0x40), t);
    sie(u, sie::write_cmd(sie::OUT_MAXP, 0x20), t);
    EXPECT_EQ(u.ep[2].in_maxp, 0x40);
    EXPECT_EQ(u.ep[2].out_maxp, 0x20);
}

TEST(UsbRegs, FlagsClearOnRead) {
    Usb u = plugged_on();
    uint64_t t = 0;
    // Each 16-bit flag word is seen through two byte registers, and reading one clears only its
    // own half: reading 0x02 returns 0x01 and leaves 0x0200 for register 0x03. Firmware therefore
    // gets one chance to see a flag.
    u.in_flags = 0x0201;
    u.out_flags = 0x0104;
    u.bus_flags = BUS_RESET;
    EXPECT_EQ(sie(u, sie::read_cmd(0x02), t), 0x01);
    EXPECT_EQ(u.in_flags, 0x0200);
    EXPECT_EQ(sie(u, sie::read_cmd(0x03), t), 0x02);
    EXPECT_EQ(sie(u, sie::read_cmd(0x05), t), 0x01);
    EXPECT_EQ(u.out_flags, 0x0004);
    EXPECT_EQ(sie(u, sie::read_cmd(0x06), t), BUS_RESET);
    EXPECT_EQ(sie(u, sie::read_cmd(0x06), t), 0);
    // The frame number is split the same way, 0x5A3 into 0xA3 and 0x05. The unassigned register
    // 0x3F reads as zero.
    u.frame_number = 0x5A3;
    EXPECT_EQ(sie(u, sie::read_cmd(0x0C), t), 0xA3);
    EXPECT_EQ(sie(u, sie::read_cmd(0x0D), t), 0x05);
    EXPECT_EQ(sie(u, sie::read_cmd(0x3F), t), 0);
}

TEST(UsbRegs, EndpointZeroStatus) {
    Usb u = plugged_on();
    uint64_t t = 0;
    Endpoint& e = u.ep[0];
    e.received = e.setup_end = e.stall_sent = true;
    EXPECT_EQ(sie(u, sie::read_cmd(sie::STATUS), t), 0x01 | 0x04 | 0x10);
    // Bits 6 and 7 clear the received and setup end flags when written as one. Stall sent works
    // the other way round and is lost when bit 2 is written as zero, as the next write shows.
    sie(u, sie::write_cmd(sie::STATUS, 0x40 | 0x80 | 0x04), t);  // bit 2 set keeps stall sent
    EXPECT_FALSE(e.received);
    EXPECT_FALSE(e.setup_end);
    EXPECT_TRUE(e.stall_sent);
    sie(u, sie::write_cmd(sie::STATUS, 0x20 | 0x08 | 0x02), t);
    EXPECT_TRUE(e.send_stall);
    EXPECT_TRUE(e.data_end);
    EXPECT_TRUE(e.send_ready);
    EXPECT_FALSE(e.stall_sent);
    // Index 5 reads endpoint 0 in the IN status 1 form.
    sie(u, sie::write_cmd(sie::INDEX, 5), t);
    // Index 5 modulo 5 is endpoint 0, but the status layout follows the index itself. Send ready
    // moves to bit 0 and send stall to bit 4, and data end is not shown.
    EXPECT_EQ(sie(u, sie::read_cmd(sie::STATUS), t), 0x01 | 0x10);
}

TEST(UsbRegs, InAndOutStatusOfOtherEndpoints) {
    Usb u = plugged_on();
    uint64_t t = 0;
    sie(u, sie::write_cmd(sie::INDEX, 3), t);
    Endpoint& e = u.ep[3];
    sie(u, sie::write_cmd(sie::STATUS, 0x01 | 0x10), t);
    EXPECT_TRUE(e.send_ready);
    EXPECT_TRUE(e.send_stall);
    e.underrun = e.stall_sent = true;
    EXPECT_EQ(sie(u, sie::read_cmd(sie::STATUS), t), 0x01 | 0x04 | 0x10 | 0x20);
    // Send stall follows bit 4, which is zero here, so it drops. Underrun and stall sent survive
    // because their bits are written back as one; the write of 0 below clears both.
    sie(u, sie::write_cmd(sie::STATUS, 0x08 | 0x01 | 0x20 | 0x04), t);  // bit 3 wins over bit 0
    EXPECT_FALSE(e.send_ready);
    EXPECT_FALSE(e.send_stall);
    EXPECT_TRUE(e.underrun);
    EXPECT_TRUE(e.stall_sent);
    sie(u, sie::write_cmd(sie::STATUS, 0), t);
    EXPECT_FALSE(e.underrun);
    EXPECT_FALSE(e.stall_sent);
    // OUT status: received stays only with bit 0 set and bit 4 clear.
    e.received = true;
    sie(u, sie::write_cmd(sie::OUT_STATUS, 0x01 | 0x20 | 0x40), t);
    EXPECT_TRUE(e.received);
    EXPECT_TRUE(e.send_stall);
    // Bit 6 was written but does not read back, since no stall has been sent.
    EXPECT_EQ(sie(u, sie::read_cmd(sie::OUT_STATUS), t), 0x01 | 0x20);
    sie(u, sie::write_cmd(sie::OUT_STATUS, 0x11), t);
    EXPECT_FALSE(e.received);
    EXPECT_FALSE(e.send_stall);
    e.count = 0x1234;
    EXPECT_EQ(sie(u, sie::read_cmd(0x16), t), 0x34);
    EXPECT_EQ(sie(u, sie::read_cmd(0x17), t), 0x12);
}

// Element 0 is the frame line and element 1 the event line. Each needs the controller enabled, its
// own interrupt enable and a flag, and the event line also needs that flag's enable: in_flags
// alone leaves it low until in_enables is set.
TEST(UsbRegs, InterruptLines) {
    Usb u = plugged_on();
    EXPECT_EQ(u.irq_lines(), (std::array<bool, 2>{false, false}));
    u.write(0x11800, ctl::ENABLE | ctl::FRAME_IE | ctl::EVENT_IE, 0);
    u.regs[0] |= ctl::FRAME_FLAG;
    u.in_flags = 1;
    EXPECT_EQ(u.irq_lines(), (std::array<bool, 2>{true, false}));
    u.in_enables = 1;
    EXPECT_EQ(u.irq_lines(), (std::array<bool, 2>{true, true}));
    u.write(0x11800, ctl::FRAME_IE | ctl::EVENT_IE, 0);  // controller off
    EXPECT_EQ(u.irq_lines(), (std::array<bool, 2>{false, false}));
    // The register is set directly to hold everything the frame line needs, so the missing plug is
    // the only thing that keeps it low.
    Usb never;
    never.regs[0] = ctl::ENABLE | ctl::FRAME_IE | ctl::FRAME_FLAG;
    EXPECT_EQ(never.irq_lines(), (std::array<bool, 2>{false, false}));
}

}  // namespace
}  // namespace zt9::soc::usb::test
