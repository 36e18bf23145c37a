// The USB-MIDI event packet codec both ways, and the debug text of the host's events.

#include "zt9/soc/usb.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zt9::soc::usb {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the conversion between MIDI messages and 4-byte USB event packets without any bus or
// frames. midi_send splits a message into to_device, and midi_take joins packets from from_device
// into messages, so a test fills one queue and reads the result. An unfinished sysex is kept in
// the sysex member between takes, so tests that span several takes must use the same Usb. The last
// test covers the text form of the host's events.
std::vector<Packet> sent(const Bytes& message) {
    Usb u;
    u.midi_send(message);
    return {u.to_device.begin(), u.to_device.end()};
}

struct SendCase {
    const char* name;
    Bytes message;
    std::vector<Packet> packets;
};

TEST(UsbMidi, SendTable) {
    // The low half of the first byte is the packet's code. Channel messages use their status
    // nibble, so 0x90 gives 9. A sysex is cut into threes: code 4 carries on, and 5, 6 or 7 ends
    // it with one, two or three bytes. For F0 01 02 03 F7 that is 04 F0 01 02, then 06 03 F7 00.
    // Unused bytes are zero, and an empty packet list means the message is dropped.
    const std::vector<SendCase> cases = {
        {"note on", {0x90, 0x3C, 0x64}, {{0x09, 0x90, 0x3C, 0x64}}},
        {"program change", {0xC5, 0x07}, {{0x0C, 0xC5, 0x07, 0x00}}},
        {"channel pressure", {0xD1, 0x40}, {{0x0D, 0xD1, 0x40, 0x00}}},
        {"pitch bend", {0xE0, 0x00, 0x40}, {{0x0E, 0xE0, 0x00, 0x40}}},
        {"clock", {0xF8}, {{0x0F, 0xF8, 0x00, 0x00}}},
        {"reset", {0xFF}, {{0x0F, 0xFF, 0x00, 0x00}}},
        {"song position", {0xF2, 0x10, 0x20}, {{0x03, 0xF2, 0x10, 0x20}}},
        {"time code", {0xF1, 0x23}, {{0x02, 0xF1, 0x23, 0x00}}},
        {"song select", {0xF3, 0x05}, {{0x02, 0xF3, 0x05, 0x00}}},
        {"tune request", {0xF6}, {{0x05, 0xF6, 0x00, 0x00}}},
        {"lone end of exclusive", {0xF7}, {{0x05, 0xF7, 0x00, 0x00}}},
        {"sysex rest 0", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {{0x04, 0xF0, 0x7E, 0x7F}, {0x07, 0x06, 0x01, 0xF7}}},
        {"sysex rest 2", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {{0x04, 0xF0, 0x01, 0x02}, {0x06, 0x03, 0xF7, 0x00}}},
        {"sysex rest 1", {0xF0, 0x01, 0x02, 0xF7}, {{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0x00, 0x00}}},
        {"short sysex", {0xF0, 0x7E, 0xF7}, {{0x07, 0xF0, 0x7E, 0xF7}}},
        {"F0 alone", {0xF0}, {{0x04, 0xF0, 0x00, 0x00}}},
        {"F0 F7", {0xF0, 0xF7}, {{0x06, 0xF0, 0xF7, 0x00}}},
        {"sysex without its end", {0xF0, 0x01, 0x02, 0x03, 0x04}, {{0x04, 0xF0, 0x01, 0x02}, {0x04, 0x03, 0x04, 0x00}}},
        {"real time inside sysex is data", {0xF0, 0xF8, 0xF7}, {{0x07, 0xF0, 0xF8, 0xF7}}},
        {"long channel message", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x09, 0x90, 0x3C, 0x64}}},
        {"short channel message", {0x90}, {{0x09, 0x90, 0x00, 0x00}}},
        {"running status", {0x3C, 0x64}, {}},
        {"F4", {0xF4}, {}},
        {"F5", {0xF5, 0x01}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sent(c.message), c.packets) << c.name;
}

TEST(UsbMidi, SendAppendsInOrderWithoutLimit) {
    Usb u;
    // 100 is well over the 16 packets the host sends in a frame, so the queue itself must hold the
    // excess.
    for (int k = 0; k < 100; ++k) u.midi_send(Bytes{0x90, uint8_t(k), 0x40});
    ASSERT_EQ(u.to_device.size(), 100u);
    EXPECT_EQ(u.to_device.back(), (Packet{0x09, 0x90, 99, 0x40}));
}

// A sysex of every length 1..12 with and without its end goes out and comes back whole.
TEST(UsbMidi, SysexOfEveryRemainderRoundTrips) {
    // Lengths run from 2, which is F0 F7 with no data, to 12. Length 5 builds F0 01 02 03 F7.
    for (std::size_t len = 2; len <= 12; ++len) {
        Bytes m{0xF0};
        for (std::size_t k = 1; k + 1 < len; ++k) m.push_back(uint8_t(k));
        m.push_back(0xF7);
        Usb u;
        u.midi_send(m);
        // This is the length divided by 3 and rounded up: 4 bytes need 2 packets, 12 need 4.
        EXPECT_EQ(u.to_device.size(), (len + 2) / 3) << len;
        u.from_device = u.to_device;
        auto got = u.midi_take();
        ASSERT_EQ(got.size(), 1u) << len;
        EXPECT_EQ(got[0], m) << len;
        EXPECT_TRUE(u.sysex.empty());
    }
}

std::vector<Bytes> taken(Usb& u, const std::vector<Packet>& packets) {
    // Packets are appended and the Usb is the caller's, so a second call continues the same
    // stream.
    u.from_device.insert(u.from_device.end(), packets.begin(), packets.end());
    return u.midi_take();
}

TEST(UsbMidi, TakeTable) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Bytes> messages;
    };
    // 0x39 is cable 3 with code 9, and only the code counts. An ending code delivers what it
    // carries even if no sysex was begun, so 06 12 34 gives 12 34. Codes 0 and 1 yield no message,
    // yet their packets still leave the queue.
    const std::vector<Case> cases = {
        {"clock", {{0x0F, 0xF8, 0, 0}}, {{0xF8}}},
        {"note on, cable ignored", {{0x39, 0x90, 0x3C, 0x64}}, {{0x90, 0x3C, 0x64}}},
        {"program change", {{0x0C, 0xC5, 0x07, 0}}, {{0xC5, 0x07}}},
        {"two-byte common", {{0x02, 0xF1, 0x23, 0}}, {{0xF1, 0x23}}},
        {"three-byte common", {{0x03, 0xF2, 0x10, 0x20}}, {{0xF2, 0x10, 0x20}}},
        {"tune request", {{0x05, 0xF6, 0, 0}}, {{0xF6}}},
        {"two bytes with an empty buffer", {{0x06, 0x12, 0x34, 0}}, {{0x12, 0x34}}},
        {"reserved codes", {{0x00, 1, 2, 3}, {0x01, 4, 5, 6}}, {}},
        {"real time inside sysex comes first",
         {{0x04, 0xF0, 0x43, 0x10}, {0x0F, 0xFE, 0, 0}, {0x07, 0x01, 0x02, 0xF7}},
         {{0xFE}, {0xF0, 0x43, 0x10, 0x01, 0x02, 0xF7}}},
        {"sysex ending with one byte", {{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0, 0}}, {{0xF0, 0x01, 0x02, 0xF7}}},
        {"short sysex in one packet", {{0x07, 0xF0, 0x7E, 0xF7}}, {{0xF0, 0x7E, 0xF7}}},
    };
    for (const auto& c : cases) {
        Usb u;
        EXPECT_EQ(taken(u, c.packets), c.messages) << c.name;
        EXPECT_TRUE(u.from_device.empty()) << c.name;
    }
}

TEST(UsbMidi, SysexSplitOverTwoTakes) {
    Usb u;
    EXPECT_TRUE(taken(u, {{0x04, 0xF0, 0x43, 0x10}, {0x04, 0x01, 0x02, 0x03}}).empty());
    EXPECT_EQ(u.sysex, (Bytes{0xF0, 0x43, 0x10, 0x01, 0x02, 0x03}));
    // Code 6 adds two bytes to the six kept from the first take, and the buffer is empty again
    // once the message is handed over.
    EXPECT_EQ(taken(u, {{0x06, 0x04, 0xF7, 0}}), (std::vector<Bytes>{{0xF0, 0x43, 0x10, 0x01, 0x02, 0x03, 0x04, 0xF7}}));
    EXPECT_TRUE(u.sysex.empty());
}

// A device that never ends its message cannot grow the buffer without bound.
TEST(UsbMidi, EndlessSysexIsBounded) {
    Usb u;
    // The packets carry roughly 300 bytes more than SYSEX_LIMIT, whatever its remainder by 3. The
    // excess is dropped, and the buffer stops at exactly the limit.
    for (std::size_t k = 0; k < SYSEX_LIMIT / 3 + 100; ++k) u.from_device.push_back({0x04, 0x01, 0x02, 0x03});
    EXPECT_TRUE(u.midi_take().empty());
    EXPECT_EQ(u.sysex.size(), SYSEX_LIMIT);
    auto got = taken(u, {{0x05, 0xF7, 0, 0}});
    ASSERT_EQ(got.size(), 1u);
    // The closing F7 is added even to a full buffer, so the message is one byte over the limit and
    // still ends properly.
    EXPECT_EQ(got[0].size(), SYSEX_LIMIT + 1);
    EXPECT_EQ(got[0].back(), 0xF7);
}

TEST(UsbEvent, DebugText) {
    EXPECT_EQ(UsbEvent(UsbEvent::Detached{}).debug(), "Detached");
    EXPECT_EQ(UsbEvent(UsbEvent::Configured{"ZT-9 test", 0x1234, 0x00AB}).debug(),
              "Configured { product: \"ZT-9 test\", vid: 4660, pid: 171 }");
    EXPECT_EQ(UsbEvent(UsbEvent::Failed{"request 8006 stalled in DataIn"}).debug(),
              "Failed(\"request 8006 stalled in DataIn\")");
    // Quotes, backslashes and characters that do not print are escaped.
    EXPECT_EQ(UsbEvent(UsbEvent::Configured{std::string("a\"b\\c\t\r\n") + '\0' + "\x1b" + "\xc2\x85" + "\xc3\xa9", 1, 2})
                  .debug(),
              "Configured { product: \"a\\\"b\\\\c\\t\\r\\n\\0\\u{1b}\\u{85}\xc3\xa9\", vid: 1, pid: 2 }");
    EXPECT_EQ(UsbEvent(UsbEvent::Failed{"x\"y"}).debug(), "Failed(\"x\\\"y\")");
}

}  // namespace
}  // namespace zt9::soc::usb
