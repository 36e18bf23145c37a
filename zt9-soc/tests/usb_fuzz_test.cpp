// The USB host's fuzz entry over a fixed set of deterministic inputs: random
// scripts, scripts that keep the fake device's good tables so that the host
// gets far into enumeration, and the chip as the DMA view with endpoint
// buffers anywhere in its address space. Memory faults are the sanitizer
// build's to catch.
#include "usb_fake.hpp"
#include "zt9/soc/soc.hpp"
#include "zt9/testkit/rng.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

int zt9_usb_fuzz_one(const uint8_t* data, std::size_t size);

namespace zt9::soc::usb::test {
namespace {

using testkit::Rng;

TEST(UsbFuzz, RandomScripts) {
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        Rng r{seed};
        std::vector<uint8_t> in(64 + r.next() % 3000);
        for (auto& b : in) b = r.byte();
        SCOPED_TRACE(seed);
        zt9_usb_fuzz_one(in.data(), in.size());
    }
}

// Good tables, then mostly frames with packets and a little noise: the host
// configures and exchanges MIDI and audio with a device that misbehaves.
TEST(UsbFuzz, ScriptsOfAWorkingDevice) {
    int configured = 0, streaming = 0, midi = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        Rng r{seed * 7919};
        std::vector<uint8_t> in = {1, 2, 0, 0, 0, 0, 1, 1, 0x44, 0xAC, 0, 0};
        in.push_back(3);
        in.push_back(7);  // 160 frames: through the reset wait
        for (int k = 0; k < 400; ++k) {
            const uint8_t op = uint8_t(r.next() % 100);
            if (op < 60) {
                in.push_back(0);
            } else if (op < 70) {
                const uint8_t n = uint8_t(r.next() % 80);
                in.insert(in.end(), {7, n});
                for (int j = 0; j < n; ++j) in.push_back(r.byte());
            } else if (op < 78) {
                const uint8_t n = uint8_t(r.next() % 200);
                in.insert(in.end(), {8, n, 0});
                for (int j = 0; j < n; ++j) in.push_back(r.byte());
            } else if (op < 88) {
                in.insert(in.end(), {9, 12});
                for (int j = 0; j < 12; ++j) in.push_back(r.byte());
            } else if (op < 92) {
                in.insert(in.end(), {5, r.byte(), r.byte()});
            } else if (op < 94) {
                in.insert(in.end(), {11, r.byte(), r.byte(), r.byte(), r.byte(), r.byte()});
            } else {
                in.insert(in.end(), {3, 7});
            }
        }
        SCOPED_TRACE(seed);
        const int reached = zt9_usb_fuzz_one(in.data(), in.size());
        configured += reached & 1;
        streaming += (reached >> 1) & 1;
        midi += (reached >> 2) & 1;
    }
    // The scripts get the host past enumeration, so the later paths run too.
    EXPECT_GT(configured, 30);
    EXPECT_GT(streaming, 0);
    EXPECT_GT(midi, 10);
    std::printf("configured %d, streaming %d, MIDI both ways %d of 60\n", configured, streaming, midi);
}

// The chip as the DMA view: endpoint buffers at the edges of its memories,
// in its register windows and where nothing answers.
TEST(UsbFuzz, ChipMemoryAnywhere) {
    const uint32_t places[] = {0,          0xFFC,      0x10000,    0x11800,    0x11834,    0x12E00,
                               0x50000,    0x51000,    0x1BFFFFC,  0x1C00000,  0x1C7FFFC,  0x1C7FFFF,
                               0x1EE0400,  0x1EEE000,  0x1EEF000,  0x1F3FFFE,  0x2000000,  0x2FFFFFF,
                               0x407FFFD,  0xFFFFFFF8, 0xFFFFFFFF, 0x80000000};
    Rng r{42};
    for (int round = 0; round < 40; ++round) {
        Soc soc(0x80000, std::vector<uint8_t>(0x1000, 0));
        soc.advance(1000);
        soc.usb_plug();
        soc.sfr_set(0x51000, 1u << 6);
        soc.write32(0x11800, ctl::BUS_ON | ctl::ENABLE | ctl::EVENT_IE | ctl::FRAME_IE);
        const uint64_t period = soc.periph.clock / 1000;
        for (int f = 0; f < 400; ++f) {
            for (uint32_t reg : {0x11818u, 0x1181Cu, 0x11820u, 0x11824u, 0x11828u, 0x1182Cu, 0x11830u, 0x11838u,
                                 0x1183Cu})
                if (r.next() % 8 == 0) soc.write32(reg, places[r.next() % std::size(places)] + uint32_t(r.next() % 4));
            if (r.next() % 4 == 0) soc.write32(0x11808 + 4 * uint32_t(r.next() % 4), uint32_t(r.next()));
            // The firmware's answers: any endpoint ready, any flag cleared.
            for (uint8_t n = 0; n < 5; ++n) {
                soc.usb.ep[n].send_ready = r.next() % 2;
                soc.usb.ep[n].received = r.next() % 3 == 0;
                soc.usb.ep[n].data_end = r.next() % 2;
                soc.usb.ep[n].in_ctl2 = uint8_t(r.next() % 2 ? 0x40 : 0);
            }
            soc.usb.function_address = soc.usb.host_address;
            if (soc.usb.state.kind == HostState::Configured && soc.usb.midi_out_ep == 0) {
                soc.usb.midi_out_ep = uint8_t(r.next() % 6);
                soc.usb.midi_in_ep = uint8_t(0x80 | r.next() % 6);
            }
            soc.usb.midi_send(std::vector<uint8_t>{0x90, 0x40, 0x40});
            soc.advance(period);
        }
        EXPECT_LE(soc.usb.to_device.size(), 400u);
    }
}

}  // namespace
}  // namespace zt9::soc::usb::test
