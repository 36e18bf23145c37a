// The USB MIDI bridge over a fake MIDI library: the "(emu)" ports, the report lines, messages both
// ways.
#include "fake_midi.hpp"
#include "usb_bridge.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zt9::live {
namespace {

using soc::usb::UsbEvent;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Holds everything one bridge step works on, so a test can queue USB events or packets, call
// step() and look at the results. Ports and queues persist between steps, which lets one test
// follow a device from arrival to removal.
struct Bridge {
    test::FakeMidi midi;
    soc::usb::Usb usb;
    UsbPorts ports;
    std::deque<Bytes> waiting;
    Lines lines;
    // The lambda keeps a pointer to this object, so a Bridge must stay where it was built: a
    // copy's sender would still fill the first object's queue.
    UsbMidiSender to_device = [this](Bytes b) { waiting.push_back(std::move(b)); };

    void step() {
        usb_bridge_step(
            usb,
            [this]() -> std::optional<Bytes> {
                // An empty queue is reported as nullopt, which keeps it distinct from a message
                // with no bytes.
                if (waiting.empty()) return std::nullopt;
                Bytes b = std::move(waiting.front());
                waiting.pop_front();
                return b;
            },
            ports, midi, to_device, [this](const std::string& l) { lines.push_back(l); });
    }
};

TEST(UsbBridge, ConfiguredOpensBothPortsNamedAfterTheDevice) {
    Bridge b;
    b.usb.events.push_back(UsbEvent::Configured{"P", 0x1234, 0x00AB});
    b.step();
    // Both ids are printed as four lowercase hex digits, so 0x00AB appears as 00ab.
    EXPECT_EQ(b.lines, Lines{"USB: \"P\" (1234:00ab) on the bus, MIDI device \"P (emu)\""});
    EXPECT_EQ(b.midi.seen->virtual_out_name, "P (emu)");
    EXPECT_EQ(b.midi.seen->virtual_in_name, "P (emu)");
    EXPECT_TRUE(b.usb.events.empty());

    // Another program sends to the device through the input port; the next step hands it over.
    (*b.midi.seen->virtual_in)(0, Bytes{0x90, 0x3C, 0x64});
    b.step();
    ASSERT_EQ(b.usb.to_device.size(), 1u);
    // The first byte of a USB MIDI packet holds the cable number, here 0, and the code 9 for
    // note-on; the three MIDI bytes follow.
    EXPECT_EQ(b.usb.to_device[0], (soc::usb::Packet{0x09, 0x90, 0x3C, 0x64}));

    // What the device sends comes out of the output port whole.
    b.usb.from_device.push_back({0x04, 0xF0, 0x43, 0x10});
    // A clock byte arrives in the middle of a SysEx message. It goes out at once, ahead of the
    // SysEx, which is held until its end packet. Code 6 marks an end with two bytes, 01 and F7, so
    // the final zero is padding and is not sent.
    b.usb.from_device.push_back({0x0F, 0xF8, 0, 0});
    b.usb.from_device.push_back({0x06, 0x01, 0xF7, 0});
    b.step();
    EXPECT_EQ(b.midi.seen->sent, (std::vector<Bytes>{{0xF8}, {0xF0, 0x43, 0x10, 0x01, 0xF7}}));

    b.usb.events.push_back(UsbEvent::Detached{});
    b.step();
    EXPECT_EQ(b.lines.back(), "USB: the device left the bus");
    EXPECT_EQ(b.midi.seen->close_order, (Lines{"virtual out", "virtual in"}));
    EXPECT_FALSE(b.ports.output);
    EXPECT_FALSE(b.ports.input);

    // With the ports closed the device's messages are dropped.
    b.usb.from_device.push_back({0x0F, 0xF8, 0, 0});
    b.step();
    // The count stays at the two messages sent earlier, yet the packet has been taken off the
    // queue, so nothing old is left to go out when ports open again.
    EXPECT_EQ(b.midi.seen->sent.size(), 2u);
    EXPECT_TRUE(b.usb.from_device.empty());
}

TEST(UsbBridge, FailuresAndReplacement) {
    struct Case {
        const char* what;
        bool no_out, no_in;
        std::string product;
        std::string line;
        bool out_open, in_open;
    };
    // The report line follows the output port: with only the output refused, the input is open and
    // the line still says there is no MIDI device. The zero byte makes both ports fail without any
    // refusal being set, and the line prints the name with that byte in it.
    const Case cases[] = {
        {"no sequencer", true, true, "ZT-9", "USB: \"ZT-9\" (0001:0002) on the bus, no MIDI device (virtual ports failed)",
         false, false},
        {"only the input", true, false, "ZT-9",
         "USB: \"ZT-9\" (0001:0002) on the bus, no MIDI device (virtual ports failed)", false, true},
        {"a zero byte in the name", false, false, std::string("Z\0T", 3),
         std::string("USB: \"Z") + '\0' + "T\" (0001:0002) on the bus, no MIDI device (virtual ports failed)", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new Bridge, so no port or line carries over from the one before.
        Bridge b;
        b.midi.refuse_virtual_out = c.no_out;
        b.midi.refuse_virtual_in = c.no_in;
        b.usb.events.push_back(UsbEvent::Configured{c.product, 1, 2});
        b.step();
        EXPECT_EQ(b.lines, Lines{c.line});
        EXPECT_EQ(bool(b.ports.output), c.out_open);
        EXPECT_EQ(bool(b.ports.input), c.in_open);
    }

    Bridge b;
    // One step handles all three events in order. The failure does not hold up the devices after
    // it, and B takes over from A without a Detached event between them.
    b.usb.events.push_back(UsbEvent::Failed{"no answer to GET_DESCRIPTOR"});
    b.usb.events.push_back(UsbEvent::Configured{"A", 1, 2});
    b.usb.events.push_back(UsbEvent::Configured{"B", 1, 2});
    b.step();
    EXPECT_EQ(b.lines, (Lines{"USB: enumeration failed: no answer to GET_DESCRIPTOR",
                              "USB: \"A\" (0001:0002) on the bus, MIDI device \"A (emu)\"",
                              "USB: \"B\" (0001:0002) on the bus, MIDI device \"B (emu)\""}));
    EXPECT_EQ(b.midi.seen->virtual_out_name, "B (emu)");
    EXPECT_EQ(b.midi.seen->closed, 2);  // the first pair, replaced
}

}  // namespace
}  // namespace zt9::live
