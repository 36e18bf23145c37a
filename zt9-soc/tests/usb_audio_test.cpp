// USB audio: finding the stream, the rate set-up and one isochronous packet a frame.

#include "usb_fake.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace zt9::soc::usb::test {
namespace {

// Rig's constructor has already plugged the host and started the controller when SetUp runs. A
// test sets dev.config first and calls run() afterwards, because the host reads the descriptors
// during enumeration.
struct Audio : ::testing::Test, Rig {
    std::string trace;

    void SetUp() override {
        // Must be set before enumeration: the fake device makes endpoint 3 isochronous while it
        // handles SET_CONFIGURATION, and offers audio packets only with this flag.
        dev.iso_in = true;
        usb.wanted_rate = 44100;
    }
    // Enumerates and runs `extra` frames more, with the trace captured.
    void run(int extra = 10) {
        usb.trace = true;
        ::testing::internal::CaptureStderr();
        auto e = dev.run_until_event();
        // The event comes when the device is configured; the audio requests need the frames after
        // it.
        dev.frames(extra);
        trace = ::testing::internal::GetCapturedStderr();
        usb.trace = false;
        // A failed ASSERT leaves only run(), not the test that called it, so tests that depend on
        // streaming assert audio_phase themselves. The capture is closed by now, which lets the
        // message include the trace.
        ASSERT_TRUE(e && e->get_if<UsbEvent::Configured>()) << trace;
    }
    bool traced(const std::string& text) const { return trace.find(text) != std::string::npos; }
    // Filters on the first SETUP byte: 0x01 is a standard request to an interface, 0x22 a class
    // request to an endpoint.
    std::vector<Bytes> setups_of(uint8_t type) const {
        std::vector<Bytes> out;
        for (const auto& s : dev.setups)
            if (s[0] == type) out.push_back(s);
        return out;
    }
};

TEST_F(Audio, RateListWithFrequencyControl) {
    dev.config = audio_config(format_list(2, 2, {48000, 44100}));
    run();
    EXPECT_TRUE(traced("audio: IF 2 alt 1 ep 0x83, 2 ch x 2 B, [48000, 44100] Hz")) << trace;
    ASSERT_EQ(setups_of(0x01).size(), 1u);
    // SET_INTERFACE with the alternate setting (1) as its value and the interface (2) as its
    // index, both low byte first.
    EXPECT_EQ(setups_of(0x01)[0], (Bytes{0x01, 0x0B, 1, 0, 2, 0, 0, 0}));
    ASSERT_EQ(setups_of(0x22).size(), 1u);
    // SET_CUR of the sampling frequency: the control is in the value's high byte, the index is
    // endpoint 0x83, and three data bytes follow.
    EXPECT_EQ(setups_of(0x22)[0], (Bytes{0x22, 0x01, 0x00, 0x01, 0x83, 0, 3, 0}));
    // 44100 is 0x00AC44, sent low byte first.
    EXPECT_EQ(dev.out_data, (std::vector<Bytes>{{0x44, 0xAC, 0x00}}));
    EXPECT_EQ(usb.stream_rate, 44100u);
    EXPECT_EQ(usb.audio_phase, 3);
    EXPECT_TRUE(traced("audio: streaming at 44100 Hz")) << trace;
    EXPECT_NE(trace.find("2201 done"), std::string::npos);
}

TEST_F(Audio, RateChoice) {
    struct Case {
        const char* name;
        Bytes format;
        bool control;
        std::optional<uint32_t> wanted;
        bool set_cur;
        uint32_t rate;
    };
    // The wanted rate is set only if the stream offers it and its endpoint has frequency control.
    // Otherwise no SET_CUR goes out and the stream runs at its default, the first rate of a list
    // or the lower end of a range: 8000 to 22050 does not hold 44100, so the rate is 8000.
    const std::vector<Case> cases = {
        {"list without control", format_list(2, 2, {48000, 44100}), false, 44100, false, 48000},
        {"rate not offered", format_list(2, 2, {48000, 96000}), true, 44100, false, 48000},
        {"range with control", format_range(2, 2, 8000, 96000), true, 44100, true, 44100},
        {"range without control", format_range(2, 2, 8000, 96000), false, 44100, false, 8000},
        {"range, other wanted rate", format_range(2, 2, 8000, 96000), true, 32000, true, 32000},
        {"range below the wanted rate", format_range(2, 2, 8000, 22050), true, 44100, false, 8000},
    };
    for (const auto& c : cases) {
        // A new host and device for each case, so no state carries over. SetUp prepared only the
        // fixture's own pair, hence the settings are repeated here.
        Rig r;
        Usb& u = r.usb;
        FakeDevice& d = r.dev;
        d.iso_in = true;
        u.wanted_rate = c.wanted;
        d.config = audio_config(c.format, true, c.control);
        auto e = d.run_until_event();
        ASSERT_TRUE(e) << c.name;
        d.frames(10);
        EXPECT_EQ(u.audio_phase, 3) << c.name;
        EXPECT_EQ(u.stream_rate, c.rate) << c.name;
        EXPECT_EQ(d.out_data.size(), c.set_cur ? 1u : 0u) << c.name;
        if (c.set_cur) {
            const uint32_t r = *c.wanted;
            EXPECT_EQ(d.out_data[0], (Bytes{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)})) << c.name;
        }
    }
}

TEST_F(Audio, NothingWithoutAWantedRate) {
    dev.config = audio_config(format_list(2, 2, {48000}));
    usb.wanted_rate.reset();
    run();
    // The stream is still found in the descriptors; only the requests that would start it are left
    // out.
    ASSERT_TRUE(usb.stream);
    EXPECT_EQ(usb.audio_phase, 0);
    EXPECT_TRUE(setups_of(0x01).empty());
}

TEST_F(Audio, RefusedSetInterfaceTurnsStreamingOff) {
    dev.config = audio_config(format_list(2, 2, {48000}));
    // The code is the request type << 8 | the request, here SET_INTERFACE. It has no data stage,
    // so the host meets the stall in the status stage.
    dev.stall_code = 0x010B;
    run();
    EXPECT_TRUE(traced("audio: request 010b stalled in StatusIn")) << trace;
    EXPECT_EQ(usb.audio_phase, 0);
    EXPECT_FALSE(usb.transfer);
    EXPECT_EQ(usb.state.kind, HostState::Configured) << "the device stays configured";
}

TEST_F(Audio, RefusedSetCurStreamsAtTheFirstRate) {
    dev.config = audio_config(format_list(2, 2, {48000, 44100}));
    // SET_CUR carries data, so the stall shows in DataOut. Unlike a refused SET_INTERFACE it does
    // not end streaming: the host goes on at the first listed rate.
    dev.stall_code = 0x2201;
    run();
    EXPECT_TRUE(traced("audio: SET_CUR: request 2201 stalled in DataOut; streaming at 48000 Hz")) << trace;
    EXPECT_EQ(usb.audio_phase, 3);
    EXPECT_EQ(usb.stream_rate, 48000u);
}

TEST_F(Audio, PacketsIntoSamples) {
    dev.config = audio_config(format_list(2, 2, {44100}));
    run(12);
    ASSERT_EQ(usb.audio_phase, 3);
    const uint64_t underruns = usb.iso_underruns;
    EXPECT_GT(underruns, 0u) << "nothing offered yet: each read found no packet ready";
    // Both counters must agree, since no read so far has returned any data.
    EXPECT_EQ(usb.iso_empty, usb.iso_packets);
    EXPECT_TRUE(usb.ep[3].underrun);
    // 5 bytes: 2 samples, the odd byte dropped.
    dev.audio.push_back({0x01, 0x00, 0xFF, 0xFF, 0x77});
    // Two frames are needed: in a frame the host goes first and the device polls after it, so the
    // packet is offered in the first and read in the second.
    dev.frames(2);
    EXPECT_EQ(usb.samples, (std::vector<int16_t>{1, -1}));
    // A full packet: 44 frames of 2 x 2 bytes.
    Bytes full(176);
    // Writes only the low bytes, which gives the little-endian samples 0 to 87.
    for (std::size_t k = 0; k < full.size(); k += 2) full[k] = uint8_t(k / 2);
    dev.audio.push_back(full);
    const uint64_t packets = usb.iso_packets;
    dev.frames(2);
    // Samples accumulate: 2 from the short packet and 176 / 2 = 88 from this one.
    EXPECT_EQ(usb.samples.size(), 2u + 88u);
    EXPECT_EQ(usb.samples.back(), 87);
    EXPECT_GE(usb.iso_packets, packets + 2);
    EXPECT_EQ(mem.outside, 0u);
}

TEST_F(Audio, ShortAndLongPacketsAreTraced) {
    dev.config = audio_config(format_list(2, 2, {44100}));
    run();
    ASSERT_EQ(usb.audio_phase, 3);
    // An underrun is an empty packet, and is traced as one.
    struct Case {
        std::size_t frames;
        // 44100 Hz gives 44.1 frames a millisecond. Packets of 42 to 46 frames are taken as normal
        // jitter; 41 and 47 are the first counts traced on either side.
        bool traced;
    } cases[] = {{40, true}, {41, true}, {42, false}, {44, false}, {46, false}, {47, true}, {0, true}};
    for (const auto& c : cases) {
        dev.audio.push_back(Bytes(c.frames * 4, 0));
        usb.trace = true;
        ::testing::internal::CaptureStderr();
        dev.frames(1);
        usb.frame(mem, true);  // the host reads the packet the device just offered
        dev.poll();
        std::string t = ::testing::internal::GetCapturedStderr();
        usb.trace = false;
        // The line names the case's own frame count, so a traced empty read before the offer does
        // not upset the cases that expect no line.
        const std::string line = fmt::format("audio: a packet of {} frames ({} B, max 192)", c.frames, c.frames * 4);
        EXPECT_EQ(t.find(line) != std::string::npos, c.traced) << c.frames << "\n" << t;
    }
}

TEST_F(Audio, OtherSampleSizesAreCountedNotRecorded) {
    dev.config = audio_config(format_list(2, 3, {48000}));
    run();
    // Two frames of 2 channels x 3 bytes. The samples buffer holds 16-bit values, so packets of
    // this format only move the counter.
    dev.audio.push_back(Bytes(12, 1));
    const uint64_t packets = usb.iso_packets;
    dev.frames(3);
    EXPECT_GT(usb.iso_packets, packets);
    EXPECT_TRUE(usb.samples.empty());
    EXPECT_EQ(usb.stream->subframe_size, 3);
}

TEST_F(Audio, DisconnectStopsStreamingAndKeepsTheStream) {
    dev.config = audio_config(format_list(2, 2, {44100}));
    run();
    ASSERT_EQ(usb.audio_phase, 3);
    // The host learns of the pull-up only in its next frame, so one frame has to run before the
    // checks.
    dev.pull_up = false;
    dev.frame();
    EXPECT_EQ(usb.audio_phase, 0);
    EXPECT_TRUE(usb.stream);
}

TEST(FindAudio, ChoosesTheFirstCompleteStream) {
    // Alternate 1 has an isochronous OUT endpoint too; alternate 2 has no class
    // endpoint descriptor; alternate 3 is the one.
    const Bytes c = configuration({interface(1, 1, 2, 1, 2), format_list(2, 2, {48000}), endpoint(0x81, 5, 192),
                                   class_endpoint(true), endpoint(0x01, 5, 192), interface(1, 2, 1, 1, 2),
                                   format_list(2, 2, {48000}), endpoint(0x82, 5, 192), interface(1, 3, 1, 1, 2),
                                   format_list(1, 2, {32000, 16000}), endpoint(0x83, 5, 96), class_endpoint(false),
                                   interface(1, 4, 1, 1, 2), format_list(2, 2, {48000}), endpoint(0x84, 5, 192),
                                   class_endpoint(true)});
    auto s = find_audio(c);
    ASSERT_TRUE(s);
    // Alternate 4 is complete as well, so this also shows that the first match wins.
    EXPECT_EQ(s->alternate, 3);
    EXPECT_EQ(s->endpoint, 0x83);
    EXPECT_EQ(s->max_packet, 96);
    EXPECT_EQ(s->rates, (std::vector<uint32_t>{32000, 16000}));
    EXPECT_EQ(s->channels, 1);
    // The class descriptor has to be there, but it need not offer frequency control.
    EXPECT_FALSE(s->frequency_control);
    // The default is the first rate in the list, not the lowest.
    EXPECT_EQ(s->default_rate(), 32000u);
}

TEST(FindAudio, ClassEndpointMustFollowTheEndpoint) {
    // A descriptor between the endpoint and its class descriptor breaks the pair;
    // a format descriptor between them does not.
    const Bytes broken = configuration({interface(1, 1, 1, 1, 2), format_list(2, 2, {48000}), endpoint(0x81, 5, 192),
                                        {4, 0x30, 0, 0}, class_endpoint(true)});
    EXPECT_FALSE(find_audio(broken));
    // The format descriptor may also come after the endpoint, not only before it.
    const Bytes kept = configuration({interface(1, 1, 1, 1, 2), endpoint(0x81, 5, 192), format_list(2, 2, {48000}),
                                      class_endpoint(true)});
    auto s = find_audio(kept);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rates, (std::vector<uint32_t>{48000}));
}

TEST(FindAudio, MalformedDescriptors) {
    EXPECT_FALSE(find_audio(Bytes{}));
    EXPECT_FALSE(find_audio(Bytes{9}));
    // A rate list that claims more rates than the descriptor holds keeps the whole ones.
    Bytes fmt = format_list(2, 2, {48000, 44100});
    // The count claims 9 rates. With its last byte cut off the descriptor has 13 bytes: 8 of head,
    // 3 for 48000 and 2 of the second rate, which is therefore dropped.
    fmt[7] = 9;
    fmt[0] = uint8_t(fmt.size() - 1);
    fmt.pop_back();
    auto s = find_audio(configuration({interface(1, 1, 1, 1, 2), fmt, endpoint(0x81, 5, 192), class_endpoint(true)}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rates, (std::vector<uint32_t>{48000}));
    // A descriptor running past the end stops the walk.
    Bytes cut = configuration({interface(1, 1, 1, 1, 2), format_list(2, 2, {48000}), endpoint(0x81, 5, 192)});
    // Claims 7 bytes but has 4. Without a usable class endpoint descriptor the stream stays
    // incomplete, so none is found.
    cut.insert(cut.end(), {7, 0x25, 1, 1});
    EXPECT_FALSE(find_audio(cut));
}

TEST(FindAudio, Offers) {
    AudioStream s;
    // A list matches exact rates only; a continuous range includes both of its ends.
    s.rates = {48000, 44100};
    EXPECT_TRUE(s.offers(44100));
    EXPECT_FALSE(s.offers(32000));
    s.rates.clear();
    s.continuous = true;
    s.minimum = 8000;
    s.maximum = 96000;
    EXPECT_TRUE(s.offers(8000));
    EXPECT_TRUE(s.offers(96000));
    EXPECT_FALSE(s.offers(96001));
    EXPECT_EQ(s.default_rate(), 8000u);
    // With neither a list nor a range the default rate is 0.
    EXPECT_EQ(AudioStream{}.default_rate(), 0u);
}

}  // namespace
}  // namespace zt9::soc::usb::test
