// The USB controller inside the chip: its register window, frames from the
// chip's time, its interrupts, DMA into the chip's RAM and the chip reset.

#include "usb_fake.hpp"
#include "zt9/soc/soc.hpp"

#include <gtest/gtest.h>

namespace zt9::soc {
namespace {

constexpr uint64_t RAM = 0x80000;
// An address as the firmware sees it. Checks that look into soc.main directly must subtract
// MAIN_BASE first.
constexpr uint32_t EP0_BUF = 0x1C01000;

struct UsbSoc : ::testing::Test {
    Soc soc{RAM, {}};
    // Away from cycle 0, which devices see as cycle 1.
    void SetUp() override { soc.advance(1000); }
    // One millisecond in chip cycles, the length of one USB frame: a 240 MHz clock gives 240000.
    uint64_t period() const { return soc.periph.clock / 1000; }
    void frames(int n) {
        for (int k = 0; k < n; ++k) soc.advance(period());
    }
    // Needs a plugged and enabled controller, otherwise DONE never appears and the expectation
    // fails. Unlike a direct register access, it moves the whole chip's time forward.
    uint8_t sie(uint32_t cmd) {
        soc.write32(0x11804, cmd);
        soc.advance(soc.usb.sie_cost);
        uint32_t v = soc.read32(0x11804);
        EXPECT_TRUE(v & usb::sie::DONE);
        return uint8_t(v);
    }
};

TEST_F(UsbSoc, UnpluggedWindowIsPlainStorage) {
    soc.write32(0x11800, usb::ctl::BUS_ON | usb::ctl::ENABLE);
    soc.write32(0x11804, usb::sie::read_cmd(usb::sie::INDEX));
    soc.advance(1000);
    EXPECT_EQ(soc.read32(0x11804), usb::sie::read_cmd(usb::sie::INDEX));
    soc.write32(0x11830, 0xDEADBEEF);
    EXPECT_EQ(soc.read32(0x11830), 0xDEADBEEFu);
    EXPECT_TRUE(soc.pure_read(0x11804));
    frames(200);
    EXPECT_EQ(soc.usb.ms, 0u) << "no frames without the cable";
}

TEST_F(UsbSoc, PluggedAccessesTakeTheirCost) {
    soc.usb_plug();
    EXPECT_EQ(soc.usb.sie_cost, 240u);
    EXPECT_EQ(soc.periph.deadline, 0u) << "the next slice brings the devices up to date";
    // Reading these two registers is not pure, because the value depends on more than what was
    // stored: DONE on the time, and the pending bit on the current flags. Register 0x11808 is
    // plain storage even when plugged.
    EXPECT_FALSE(soc.pure_read(0x11804));
    EXPECT_FALSE(soc.pure_read(0x11800));
    EXPECT_TRUE(soc.pure_read(0x11808));
    soc.write32(0x11800, usb::ctl::ENABLE);
    // The read command follows without waiting for the write, yet it returns the new index 7. Its
    // 240 cycles count from its own start.
    soc.write32(0x11804, usb::sie::write_cmd(usb::sie::INDEX, 7));
    soc.write32(0x11804, usb::sie::read_cmd(usb::sie::INDEX));
    soc.advance(239);
    EXPECT_FALSE(soc.read32(0x11804) & usb::sie::DONE);
    soc.advance(1);
    EXPECT_EQ(soc.read32(0x11804), usb::sie::read_cmd(usb::sie::INDEX) | usb::sie::DONE | 7);
    // Byte and half-word writes merge into the containing word.
    soc.write32(0x11818, 0x11223344);
    // The word goes from 0x11223344 to 0x1122AA44 and then to 0xBBCCAA44. Offset 0x18 is regs[6],
    // as the registers are four bytes apart.
    soc.write8(0x11819, 0xAA);
    soc.write16(0x1181A, 0xBBCC);
    EXPECT_EQ(soc.usb.regs[6], 0xBBCCAA44u);
    EXPECT_EQ(soc.read8(0x1181A), 0xCC);
}

TEST_F(UsbSoc, FramesResetTheBusAndRaiseTheEventLine) {
    soc.usb_plug();
    soc.write32(0x11818, EP0_BUF);
    soc.write32(0x11800, usb::ctl::BUS_ON | usb::ctl::ENABLE | usb::ctl::EVENT_IE | usb::ctl::FRAME_IE);
    // Both the bus reset and the endpoint 0 event must be enabled in the SIE, or EVENT_IE alone
    // would never raise source 9.
    sie(usb::sie::write_cmd(0x0B, usb::BUS_RESET));
    sie(usb::sie::write_cmd(0x07, 0x01));
    frames(50);
    EXPECT_EQ(soc.usb.ms, 50u) << "frames count without a device too";
    EXPECT_EQ(soc.usb.state.kind, usb::HostState::Idle) << "no pull-up yet";
    EXPECT_FALSE(soc.periph.source_pending(8));
    soc.sfr_set(0x51000, 1u << 6);  // the pull-up
    frames(1);
    EXPECT_EQ(soc.usb.ms, 51u);
    EXPECT_EQ(soc.usb.state.kind, usb::HostState::Attached);
    EXPECT_TRUE(soc.periph.source_pending(8)) << "the frame line";
    EXPECT_FALSE(soc.periph.source_pending(9));
    // Clearing the frame flag lowers line 0 at once.
    soc.write32(0x11800, soc.read32(0x11800) | usb::ctl::FRAME_CLEAR);
    EXPECT_FALSE(soc.periph.source_pending(8));
    // FRAME_IE is left out so that the frames below no longer raise source 8.
    soc.write32(0x11800, usb::ctl::BUS_ON | usb::ctl::ENABLE | usb::ctl::EVENT_IE);
    frames(100);
    EXPECT_EQ(soc.usb.state.kind, usb::HostState::Reset);
    EXPECT_TRUE(soc.periph.source_pending(9)) << "the bus reset";
    EXPECT_TRUE(soc.read32(0x11800) & usb::ctl::PENDING);
    // Reading the bus flags also clears them, which removes the cause of the interrupt.
    EXPECT_EQ(sie(usb::sie::read_cmd(usb::sie::BUS_FLAGS)), usb::BUS_RESET);
    EXPECT_FALSE(soc.periph.source_pending(9)) << "an SIE access recomputes the lines";
    // The first SETUP lands in the chip's RAM.
    frames(21);
    ASSERT_EQ(soc.usb.state.kind, usb::HostState::Enumerating);
    // The eight SETUP bytes are 80 06 00 01 00 00 40 00, read as two little-endian words: the
    // standard request for the device descriptor with a length of 64.
    EXPECT_EQ(soc.main.read32(EP0_BUF - MAIN_BASE), 0x01000680u);
    EXPECT_EQ(soc.main.read32(EP0_BUF + 4 - MAIN_BASE), 0x00400000u);
    EXPECT_TRUE(soc.periph.source_pending(9)) << "endpoint 0 event";
}

TEST_F(UsbSoc, DmaIntoItsOwnWindowFindsAFreshController) {
    soc.usb_plug();
    soc.write32(0x11818, 0x11808);  // endpoint 0 buffer over the controller's registers
    soc.write32(0x11808, 0x55);
    soc.write32(0x11800, usb::ctl::BUS_ON | usb::ctl::ENABLE);
    soc.sfr_set(0x51000, 1u << 6);
    // The same path as in the frame test: 1 frame to attach, 100 to the bus reset and 21 to the
    // first SETUP.
    frames(122);
    ASSERT_EQ(soc.usb.state.kind, usb::HostState::Enumerating);
    // The host has moved on to enumerating, so the SETUP was sent, but its DMA must not change the
    // live registers: both the stored 0x55 and the buffer address survive.
    EXPECT_EQ(soc.read32(0x11808), 0x55u) << "the SETUP's bytes were lost";
    EXPECT_EQ(soc.read32(0x11818), 0x11808u);
}

// The reset divides the state in two. The wanted rate, recorded samples, stream rate and packet
// counters stay, while registers, queued MIDI data, events and the access count start afresh.
TEST_F(UsbSoc, ChipResetKeepsTheRecordingAndPlugsAgain) {
    soc.usb_plug();
    soc.usb.wanted_rate = 48000;
    soc.usb.samples = {1, -2, 3};
    soc.usb.stream_rate = 48000;
    soc.usb.iso_packets = 7;
    soc.usb.iso_empty = 2;
    soc.usb.iso_underruns = 1;
    soc.usb.midi_send(std::vector<uint8_t>{0xF8});
    soc.usb.events.emplace_back(usb::UsbEvent::Detached{});
    soc.usb.sie_accesses = 99;
    soc.usb.regs[0] = usb::ctl::ENABLE | usb::ctl::FRAME_IE | usb::ctl::FRAME_FLAG;
    // The lines are raised by hand to show that the reset lowers them as well, not just the
    // register bits behind them.
    soc.periph.usb_lines = {true, false};
    core::Cpu cpu(0x2000000);
    soc.take_boot(cpu);
    soc.request_reset(p33::REASON_WATCHDOG);
    ASSERT_TRUE(soc.chip_reset(cpu));
    // A reference, so it follows the live controller; the frame count below has to be copied
    // before more frames run.
    const usb::Usb& u = soc.usb;
    EXPECT_TRUE(u.plugged);
    EXPECT_EQ(u.sie_cost, 240u);
    EXPECT_EQ(u.wanted_rate, 48000u);
    EXPECT_EQ(u.samples, (std::vector<int16_t>{1, -2, 3}));
    EXPECT_EQ(u.stream_rate, 48000u);
    EXPECT_EQ(u.iso_packets, 7u);
    EXPECT_EQ(u.iso_empty, 2u);
    EXPECT_EQ(u.iso_underruns, 1u);
    EXPECT_TRUE(u.to_device.empty());
    EXPECT_TRUE(u.events.empty());
    EXPECT_EQ(u.sie_accesses, 0u);
    EXPECT_EQ(u.regs[0], 0u);
    EXPECT_EQ(soc.periph.usb_lines, (std::array<bool, 2>{false, false}));
    // Frames go on after the reset.
    const uint64_t ms = u.ms;
    frames(3);
    EXPECT_EQ(soc.usb.ms, ms + 3);
}

// The reset plugs the cable in again only if it was plugged before.
TEST_F(UsbSoc, UnpluggedChipResetStaysUnplugged) {
    core::Cpu cpu(0x2000000);
    soc.take_boot(cpu);
    soc.request_reset(p33::REASON_WATCHDOG);
    ASSERT_TRUE(soc.chip_reset(cpu));
    EXPECT_FALSE(soc.usb.plugged);
}

}  // namespace
}  // namespace zt9::soc
