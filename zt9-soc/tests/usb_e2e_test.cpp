// The USB port seen through the whole chip: a bare-metal image on cpu0 is the
// device's firmware. It answers the host's standard requests through the
// controller's registers, echoes USB-MIDI packets back, and takes the
// controller's event interrupt.
#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "usb_echo_image.hpp"
#include "usb_fake.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::soc;
using namespace zt9::soc::test;
using machine::Machine;
using usb::test::Bytes;
using namespace zt9::soc::test::usb_echo;

namespace {

machine::StartOptions options() {
    machine::StartOptions o;
    o.mhz = 24;
    return o;
}

// Runs slices until the host reports an event.
std::optional<usb::UsbEvent> run_until_event(Machine& m, int limit = 4000) {
    for (int i = 0; i < limit; ++i) {
        auto r = m.run_slice(5000);
        EXPECT_TRUE(r) << r.error();
        if (!r) return std::nullopt;
        if (!m.soc.usb.events.empty()) return m.soc.usb.take_events().front();
    }
    return std::nullopt;
}

}  // namespace

TEST(UsbE2E, TheImageEnumeratesAndEchoesMidi) {
    Program p = image();
    Machine m = boot(p, options());
    m.soc.usb_plug();
    EXPECT_EQ(m.soc.usb.sie_cost, 24u);
    m.soc.usb.trace = true;
    ::testing::internal::CaptureStderr();
    auto e = run_until_event(m);
    std::string trace = ::testing::internal::GetCapturedStderr();
    m.soc.usb.trace = false;
    ASSERT_TRUE(e) << trace << "\nnow " << m.soc.periph.now;
    EXPECT_EQ(e->debug(), "Configured { product: \"ZT-9 test\", vid: 4660, pid: 171 }") << trace;
    EXPECT_NE(trace.find("usb      1: pull-up: device attached"), std::string::npos) << trace;
    EXPECT_NE(trace.find("configured: \"ZT-9 test\" 1234:00ab, MIDI OUT ep 2 IN ep 1"), std::string::npos) << trace;
    EXPECT_EQ(ram32(m.soc, CONFIGURED), 1u);
    EXPECT_GT(m.soc.usb.sie_accesses, 100u);

    // MIDI both ways through the firmware.
    m.soc.usb.midi_send(Bytes{0x90, 0x3C, 0x64});
    m.soc.usb.midi_send(Bytes{0xF0, 0x43, 0x10, 0x01, 0xF7});
    std::vector<Bytes> got;
    for (int i = 0; i < 400 && got.size() < 2; ++i) {
        ASSERT_TRUE(m.run_slice(5000));
        for (auto& msg : m.soc.usb.midi_take()) got.push_back(msg);
    }
    EXPECT_EQ(got, (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xF0, 0x43, 0x10, 0x01, 0xF7}}));
    EXPECT_EQ(ram32(m.soc, ECHOED), 1u) << "three packets, one transaction";
}

TEST(UsbE2E, UnpluggedTheImageWaitsForever) {
    // Without the cable no SIE access completes: the image spins on its first one.
    Program p = image();
    Machine m = boot(p, options());
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(m.run_slice(5000));
    EXPECT_EQ(m.soc.usb.sie_accesses, 0u);
    EXPECT_TRUE(m.soc.usb.events.empty());
    EXPECT_EQ(ram32(m.soc, CONFIGURED), 0u);
}

TEST(UsbE2E, EventLineIsInterruptNine) {
    // The controller on with its event interrupt enabled; a handler counts and
    // clears the bus flags. The bus reset raises line 1 once.
    const std::vector<std::string> lines = {
        "r0 = 0x1C7FE24",  // handler of interrupt 9
        "r1 = handler",
        "[r0+0] = r1",
        "r9 = 0x11800",
        "r1 = 0x805",
        "[r9+0] = r1",
        "r1 = 0x0B04",  // bus enable: the reset flag
        "[r9+4] = r1",
        "r7 = 0x51000",
        "r1 = 0x40",
        "[r7+0] = r1",
        "r1 = 0x300",
        "icfg = r1",
        "spin:",
        "goto spin",
        "handler:",
        "r1 = 0x4600",  // read the bus flags: clears them, the line falls
        "[r9+4] = r1",
        fmt::format("r7 = {:#x}", IRQS),
        "r6 = [r7+0]",
        "r6 = r6 + 1",
        "[r7+0] = r6",
        "rti",
    };
    Program p(lines);
    Machine m = boot(p, options());
    enable_irq(m.soc, 0, 9, 3);
    m.soc.usb_plug();
    auto run_to = [&m](usb::HostState::Kind k) {
        for (int i = 0; i < 4000 && m.soc.usb.state.kind != k; ++i) ASSERT_TRUE(m.run_slice(5000));
        ASSERT_EQ(m.soc.usb.state.kind, k);
    };
    run_to(usb::HostState::Attached);
    EXPECT_EQ(ram32(m.soc, IRQS), 0u) << "no event before the bus reset";
    run_to(usb::HostState::Enumerating);
    EXPECT_EQ(ram32(m.soc, IRQS), 1u);
    EXPECT_EQ(m.soc.usb.bus_flags, 0);
    EXPECT_FALSE(m.soc.periph.usb_lines[1]);
}
