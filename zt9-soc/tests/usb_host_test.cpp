// The host side of the cable against a scripted fake device: attach, bus
// reset, enumeration and its failures, and the MIDI exchange per frame.

#include "usb_fake.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

namespace zt9::soc::usb::test {
namespace {

// Runs the emulated USB host frame by frame against a scripted fake device and checks the events,
// state, trace text and MIDI queues that result. Each fixture test starts with a fresh Rig, which
// supplies usb, dev and mem. A test first alters the device's tables or settings, then runs frames
// until an event comes, or calls usb.frame directly when the device itself must do nothing. The
// trace is read from captured stderr, and one capture must be closed before the next opens. After
// each fixture test the device must have counted no sie_faults.
struct Host : ::testing::Test, Rig {
    void TearDown() override { EXPECT_EQ(dev.sie_faults, 0); }
    // Enumerates with the trace captured; returns the first event and the trace.
    std::pair<std::optional<UsbEvent>, std::string> enumerate(int limit = 20000) {
        usb.trace = true;
        ::testing::internal::CaptureStderr();
        auto e = dev.run_until_event(limit);
        std::string trace = ::testing::internal::GetCapturedStderr();
        usb.trace = false;
        return {e, trace};
    }
    // Returns the text of the Failed event, or an empty string if no event or a different one
    // came. The checks are EXPECT because gtest's ASSERT macros return void and would not compile
    // here. A failed host must also have dropped its transfer.
    std::string failure(int limit = 20000) {
        auto [e, trace] = enumerate(limit);
        EXPECT_TRUE(e) << trace;
        if (!e) return {};
        auto* f = e->get_if<UsbEvent::Failed>();
        EXPECT_TRUE(f) << e->debug();
        EXPECT_EQ(usb.state.kind, HostState::Failed);
        EXPECT_FALSE(usb.transfer);
        return f ? f->text : std::string{};
    }
};

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t nl = s.find('\n', at);
        // With no newline left, nl - at is still a huge count, which substr clips to the end of
        // the string. The next line then sets at to s.size() and ends the loop, so "a\nb" and
        // "a\nb\n" both give two lines.
        out.push_back(s.substr(at, nl - at));
        at = nl == std::string::npos ? s.size() : nl + 1;
    }
    return out;
}

TEST_F(Host, EnumeratesTheFakeDevice) {
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    // The event text prints the ids in decimal, 4660 for 0x1234 and 171 for 0x00AB, while the
    // trace line prints them in hex.
    EXPECT_EQ(e->debug(), "Configured { product: \"ZT-9 test\", vid: 4660, pid: 171 }");
    EXPECT_EQ(usb.state.kind, HostState::Configured);
    EXPECT_EQ(usb.host_address, DEVICE_ADDRESS);
    EXPECT_EQ(usb.language, 0x0409);
    EXPECT_EQ(usb.midi_out_ep, 0x02);
    EXPECT_EQ(usb.midi_in_ep, 0x81);
    EXPECT_EQ(dev.configuration_value, 1);
    EXPECT_EQ(dev.resets, 1);
    EXPECT_EQ(mem.outside, 0u);
    const auto l = lines(trace);
    ASSERT_GE(l.size(), 10u) << trace;
    EXPECT_EQ(l[0], "usb      1: pull-up: device attached");
    EXPECT_EQ(l[1], "usb    101: bus reset");
    const std::vector<std::string> done = {"8006 done: 18 bytes", "0005 done", "8006 done: 18 bytes",
                                           "8006 done: 9 bytes",  "",          "8006 done: 4 bytes",
                                           "8006 done: 20 bytes", "0009 done"};
    for (std::size_t k = 0; k < done.size(); ++k) {
        if (done[k].empty()) continue;
        EXPECT_EQ(l[2 + k].substr(12), done[k]) << trace;
    }
    EXPECT_EQ(l[6].substr(12), fmt::format("8006 done: {} bytes", dev.config.size()));
    EXPECT_EQ(l[10].substr(12), "configured: \"ZT-9 test\" 1234:00ab, MIDI OUT ep 2 IN ep 1");
    // The requests in order, the product string asked in the device's language.
    ASSERT_EQ(dev.setups.size(), 8u);
    // The eight SETUP bytes hold their 16-bit fields low byte first: 0, 1 is value 0x0100, the
    // device descriptor, and 64, 0 asks 64 bytes. The trace names a request by its first two
    // bytes, here 8006.
    EXPECT_EQ(dev.setups[0], (Bytes{0x80, 6, 0, 1, 0, 0, 64, 0}));
    EXPECT_EQ(dev.setups[1], (Bytes{0x00, 5, 9, 0, 0, 0, 0, 0}));
    // The total length is sent back as asked by the 9-byte header request before it. The expected
    // bytes put it in the low byte with a high byte of 0, so this holds for a default
    // configuration below 256 bytes.
    EXPECT_EQ(dev.setups[4], (Bytes{0x80, 6, 0, 2, 0, 0, uint8_t(dev.config.size()), 0}));
    EXPECT_EQ(dev.setups[6], (Bytes{0x80, 6, 2, 3, 0x09, 0x04, 255, 0}));
    EXPECT_EQ(dev.setups[7], (Bytes{0x00, 9, 1, 0, 0, 0, 0, 0}));
}

TEST_F(Host, LongConfigurationComesInSeveralPackets) {
    std::vector<Bytes> pieces = midi_interface();
    for (int k = 0; k < 12; ++k) pieces.push_back({9, 0x24, 9, 9, 9, 9, 9, 9, 9});  // padding descriptors
    dev.config = configuration(pieces);
    // Above 128 bytes the data stage cannot fit in two 64-byte packets, so the host has to join at
    // least three.
    ASSERT_GT(dev.config.size(), 128u);
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e && e->get_if<UsbEvent::Configured>()) << trace;
    EXPECT_EQ(usb.config_descriptor, dev.config);
}

TEST_F(Host, ExactlySixtyFourBytesEndTheDataStage) {
    // A string of 31 characters is 64 bytes: the SETUP asks 255, so a zero-length
    // packet follows; a SETUP of exactly 64 needs none.
    dev.strings[2] = string_descriptor(std::string(31, 'x'));
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    EXPECT_EQ(e->get_if<UsbEvent::Configured>()->product, std::string(31, 'x'));

    // The fixture's host is already configured, so the second case needs its own Rig. Product
    // index 0 keeps string requests out of it.
    Rig r;
    r.dev.device = device_descriptor(1, 2, 0);
    r.dev.device.resize(64, 0xEE);  // the first request asks 64 bytes and gets 64
    r.dev.device[0] = 64;
    auto ev = r.dev.run_until_event();
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->get_if<UsbEvent::Configured>()) << ev->debug();
}

TEST_F(Host, NoProductStringMeansNoStringRequests) {
    dev.device = device_descriptor(0x1234, 0x00AB, 0);
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    EXPECT_EQ(e->debug(), "Configured { product: \"\", vid: 4660, pid: 171 }");
    EXPECT_NE(trace.find("configured: \"\" 1234:00ab"), std::string::npos) << trace;
    // Two fewer than the eight of a full enumeration: string zero and the product string are not
    // asked for.
    EXPECT_EQ(dev.setups.size(), 6u);
}

TEST_F(Host, LanguageFromStringZero) {
    // The language id is low byte first, so 0x07, 0x04 reads as 0x0407. In the product string the
    // unit E9 00 is U+00E9 and comes out as the two UTF-8 bytes C3 A9.
    dev.strings[0] = {4, 3, 0x07, 0x04};
    dev.strings[2] = {7, 3, 'A', 0, 0xE9, 0, 'Z'};  // a final single byte is a character too
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    EXPECT_EQ(usb.language, 0x0407);
    EXPECT_EQ(e->get_if<UsbEvent::Configured>()->product, "A\xc3\xa9Z");
}

TEST_F(Host, ShortStringZeroFallsBackToEnglish) {
    // Two bytes are only the length and the type, with no language id after them.
    dev.strings[0] = {2, 3};
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    EXPECT_EQ(usb.language, 0x0409);
}

TEST_F(Host, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void(FakeDevice&)> script;
        std::string text;
    };
    // A stall_code is matched as the first two SETUP bytes. SET_ADDRESS has no data stage, so its
    // stall shows in StatusIn. A cut of 2 is reported as a dump of the bytes, a cut of 8 only as a
    // length, the same form the next test gets from the second request.
    const std::vector<Case> cases = {
        {"stall in the data stage", [](FakeDevice& d) { d.stall_code = 0x8006; }, "request 8006 stalled in DataIn"},
        {"stall of SET_ADDRESS", [](FakeDevice& d) { d.stall_code = 0x0005; }, "request 0005 stalled in StatusIn"},
        {"short first descriptor", [](FakeDevice& d) { d.device_cut = 2; }, "device descriptor: [12, 01]"},
        {"wrong descriptor type",
         [](FakeDevice& d) { d.device[1] = 2; },
         "device descriptor: [12, 02, 00, 02, 00, 00, 00, 40, 34, 12, ab, 00, 00, 01, 01, 02, 00, 01]"},
        {"short device descriptor", [](FakeDevice& d) { d.device_cut = 8; }, "device descriptor: 8 bytes"},
        {"configuration of the wrong type",
         [](FakeDevice& d) { d.config[1] = 4; },
         "configuration descriptor: [09, 04, 31, 00, 00, 01, 00, 80, 32]"},
    };
    for (const auto& c : cases) {
        // Failed is a resting state, so each case needs a new host and device. The script runs
        // before the first frame, so the fault is there from the start of enumeration.
        Rig r;
        Usb& u = r.usb;
        FakeDevice& d = r.dev;
        c.script(d);
        auto e = d.run_until_event();
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->debug(), "Failed(\"" + c.text + "\")") << c.name;
        EXPECT_EQ(u.state.kind, HostState::Failed) << c.name;
        EXPECT_EQ(u.state.message, c.text) << c.name;
        // The host stays passive until the device goes away.
        d.frames(50);
        EXPECT_TRUE(u.events.empty()) << c.name;
    }
}

TEST_F(Host, ShortSecondDescriptorGivesItsLength) {
    // 18 bytes for the first request, 7 for the second.
    while (!(usb.state.kind == HostState::Enumerating && usb.state.step == 2)) dev.frame();
    dev.device_cut = 7;
    EXPECT_EQ(failure(), "device descriptor: 7 bytes");
}

TEST_F(Host, SlowAddressIsRetriedEveryFrame) {
    // The device is late at its address but well within the 5 s limit that the next test runs
    // into, so the retries end in Configured.
    dev.address_delay = 30;
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    EXPECT_TRUE(e->get_if<UsbEvent::Configured>()) << e->debug();
}

TEST_F(Host, DeviceNeverAtItsAddress) {
    dev.address_delay = -1;
    usb.trace = true;
    ::testing::internal::CaptureStderr();
    // The limit must lie above the 5120 to 5130 ms at which the failure is due, or no event would
    // come back.
    auto e = dev.run_until_event(7000);
    std::string trace = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(e);
    const std::string text = "request 8006: no answer in Setup for 5 s (not at its address)";
    EXPECT_EQ(e->debug(), "Failed(\"" + text + "\")");
    EXPECT_NE(trace.find("enumeration failed: " + text), std::string::npos);
    // 5001 attempts, one a frame, after the 1 ms of attach, 100 of reset wait and 20 more.
    EXPECT_GE(usb.ms, 5000u + 120u);
    EXPECT_LE(usb.ms, 5000u + 130u);
}

TEST_F(Host, DeviceThatNeverAnswersItsDataStage) {
    // The SETUP is taken but the device never offers data: NAK for 5 s.
    dev.stall_code = std::nullopt;
    dev.frames(122);  // through the reset wait and the first SETUP
    ASSERT_EQ(usb.state.kind, HostState::Enumerating);
    // From now on the device does nothing.
    for (int k = 0; k < 6000 && usb.events.empty(); ++k) {
        usb.ep[0].send_ready = false;
        usb.frame(mem, true);
    }
    ASSERT_EQ(usb.events.size(), 1u);
    EXPECT_EQ(usb.events[0].debug(), "Failed(\"request 8006: no answer in DataIn for 5 s\")");
}

TEST_F(Host, PullUpGoneBeforeTheResetIsNoDetach) {
    // The attach is at 1 ms and the bus reset at 101 ms, so 50 frames end between them. From this
    // state a lost pull-up goes back to Idle with no event, as no reset has been given yet.
    dev.frames(50);
    ASSERT_EQ(usb.state.kind, HostState::Attached);
    dev.pull_up = false;
    usb.trace = true;
    ::testing::internal::CaptureStderr();
    dev.frame();
    std::string trace = ::testing::internal::GetCapturedStderr();
    usb.trace = false;
    EXPECT_EQ(trace, "usb     51: device gone\n");
    EXPECT_TRUE(usb.events.empty());
    EXPECT_EQ(usb.state.kind, HostState::Idle);
    // Back again: enumerated from the start.
    dev.pull_up = true;
    auto e = dev.run_until_event();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->get_if<UsbEvent::Configured>());
}

TEST_F(Host, GoneDuringTheResetWaitIsDetached) {
    // 110 frames are past the reset at 101 ms but before the first SETUP. After a reset the loss
    // of the device must be reported.
    dev.frames(110);
    ASSERT_EQ(usb.state.kind, HostState::Reset);
    dev.pull_up = false;
    dev.frame();
    ASSERT_EQ(usb.events.size(), 1u);
    EXPECT_EQ(usb.events[0].debug(), "Detached");
}

TEST_F(Host, UnplugAfterConfigurationKeepsHostBoundPackets) {
    ASSERT_TRUE(dev.run_until_event());
    // One packet is queued each way to show the difference: data still bound for the device is
    // dropped on detach, while data already received stays for midi_take.
    usb.from_device.push_back({0x0F, 0xF8, 0, 0});
    usb.midi_send(Bytes{0x90, 1, 2});
    usb.write(0x11800, ctl::ENABLE, dev.now);  // bus off: no connection
    dev.frame();
    ASSERT_EQ(usb.take_events(), (std::vector<UsbEvent>{UsbEvent::Detached{}}));
    EXPECT_TRUE(usb.to_device.empty());
    EXPECT_EQ(usb.from_device.size(), 1u);
    EXPECT_FALSE(usb.transfer);
    // Frames count on while nothing is connected.
    const uint64_t ms = usb.ms;
    dev.frames(3);
    EXPECT_EQ(usb.ms, ms + 3);
}

TEST_F(Host, SixteenPacketsAFrame) {
    ASSERT_TRUE(dev.run_until_event());
    // Each message becomes one 4-byte packet, so 16 fill a 64-byte transaction and the 17th, with
    // k = 16, waits a frame. midi_out_count goes up per transaction, so it ends at 2.
    for (int k = 0; k < 17; ++k) usb.midi_send(Bytes{0x90, uint8_t(k), 0x40});
    dev.frame();
    ASSERT_EQ(dev.midi_out.size(), 1u);
    EXPECT_EQ(dev.midi_out[0].size(), 64u);
    EXPECT_EQ(usb.to_device.size(), 1u);
    dev.frame();
    ASSERT_EQ(dev.midi_out.size(), 2u);
    EXPECT_EQ(dev.midi_out[1], (Bytes{0x09, 0x90, 16, 0x40}));
    EXPECT_EQ(usb.midi_out_count, 2u);
}

TEST_F(Host, OutPacketsWaitForTheDevice) {
    ASSERT_TRUE(dev.run_until_event());
    usb.midi_send(Bytes{0xF8});
    usb.ep[2].received = true;  // the last packet not taken yet
    // The host is stepped alone, because dev.frame could let the device take the packet or change
    // the flags set here. Each of the three obstacles must leave the message queued.
    usb.frame(mem, true);
    EXPECT_EQ(usb.to_device.size(), 1u);
    usb.ep[2].received = false;
    usb.regs[0] |= ctl::not_ready(2);
    usb.frame(mem, true);
    EXPECT_EQ(usb.to_device.size(), 1u);
    usb.regs[0] &= ~ctl::not_ready(2);
    // A stalled MIDI endpoint marks stall_sent and keeps the packet. Unlike a stall during
    // enumeration it does not fail the host, which is still Configured at the end.
    usb.ep[2].send_stall = true;
    usb.frame(mem, true);
    EXPECT_EQ(usb.to_device.size(), 1u);
    EXPECT_TRUE(usb.ep[2].stall_sent);
    usb.ep[2].send_stall = false;
    usb.frame(mem, true);
    EXPECT_TRUE(usb.to_device.empty());
    EXPECT_TRUE(usb.ep[2].received);
    // Endpoint 2 has bit 2 in out_flags, hence the 4.
    EXPECT_EQ(usb.out_flags & 4, 4);
    EXPECT_EQ(usb.state.kind, HostState::Configured);
}

TEST_F(Host, InPacketsIntoTheQueue) {
    ASSERT_TRUE(dev.run_until_event());
    dev.midi_in.push_back({0x09, 0x90, 0x3C, 0x64, 0x0F, 0xF8});  // 6 bytes: the last 2 are dropped
    dev.midi_in.push_back({0x04, 0xF0, 0x43, 0x10, 0x0F, 0xFE, 0, 0, 0x07, 0x01, 0x02, 0xF7});
    usb.trace = true;
    ::testing::internal::CaptureStderr();
    dev.frames(4);
    std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("IN [09, 90, 3c, 64, 0f, f8]"), std::string::npos) << trace;
    EXPECT_EQ(usb.midi_in_count, 2u);
    // FE is handed over before the sysex around it, because it is complete at once while the sysex
    // waits for its closing packet with code 7. midi_in_count is 2, one for each transaction and
    // not for each event.
    EXPECT_EQ(usb.midi_take(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xFE}, {0xF0, 0x43, 0x10, 0x01, 0x02, 0xF7}}));
}

TEST_F(Host, NoMidiInterfaceExchangesNothing) {
    dev.config = configuration({interface(0, 0, 2, 0xFF, 0), endpoint(0x02, 2, 64), endpoint(0x81, 2, 64)});
    auto [e, trace] = enumerate();
    ASSERT_TRUE(e) << trace;
    EXPECT_NE(trace.find("MIDI OUT ep 0 IN ep 0"), std::string::npos) << trace;
    usb.midi_send(Bytes{0xF8});
    dev.frames(3);
    // With endpoint 0 meaning none found, the message stays queued and is not sent anywhere.
    EXPECT_EQ(usb.to_device.size(), 1u);
    EXPECT_TRUE(dev.midi_out.empty());
}

TEST(UsbMidiWalk, EndpointsOfTheMidiInterfaceOnly) {
    // Bulk endpoints of other interfaces, interrupt endpoints and a second
    // endpoint of a direction are not taken.
    const Bytes c = configuration({interface(0, 0, 1, 1, 1), endpoint(0x83, 2, 64), interface(1, 0, 4, 1, 3),
                                   endpoint(0x84, 3, 8), endpoint(0x81, 2, 64), endpoint(0x85, 2, 64),
                                   endpoint(0x02, 2, 64), endpoint(0x06, 2, 64)});
    // 0x83 belongs to the subclass 1 interface and 0x84 is an interrupt endpoint, so 0x81 is the
    // first bulk IN. 0x85 and 0x06 come after a match in their direction and change nothing.
    const MidiEndpoints m = find_midi(c);
    EXPECT_EQ(m.in, 0x81);
    EXPECT_EQ(m.out, 0x02);
    // A descriptor of length 0 ends the walk; one that runs past the end is not read past it.
    EXPECT_EQ(find_midi(Bytes{9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 4}).in, 0);
    // The descriptor claims 9 bytes and has 6. The class at offset 5 is there, but the subclass at
    // offset 6 would lie past the end.
    EXPECT_EQ(find_midi(Bytes{9, 4, 0, 0, 0, 1}).in, 0);
}

}  // namespace
}  // namespace zt9::soc::usb::test
