// The RtAudio and RtMidi adapters against a real JACK server started by the test (its dummy
// driver): the output stream's sound reaches a JACK client of the test, MIDI from a JACK client
// reaches the controller glue, and the "(emu)" ports carry MIDI both ways.
#include "audio_rtaudio.hpp"
#include "ctl.hpp"
#include "jack_server.hpp"
#include "midi_rtmidi.hpp"
#include "usb_bridge.hpp"

#include "zt9/map/folders.hpp"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <mutex>

namespace zt9::live {
namespace {

using test::eventually;
using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so each one runs against its own server. The
// server outlives the locals of the test body, so streams and clients close before the server
// process is told to end. The constructor only records success in `up`; the fatal assertion in
// SetUp keeps the body from running without a server.
struct JackTest : ::testing::Test {
    test::JackServer server;
    void SetUp() override { ASSERT_TRUE(server.up) << "jackd -d dummy did not come up"; }
};

TEST_F(JackTest, OutputStreamSoundsThroughJack) {
    auto host = rtaudio_host();
    auto ring = std::make_shared<AudioQueue>();
    Lines lines;
    // No buffer size is asked for here, which the reported line shows as "buffer Default".
    auto stream = open_output(*host, std::nullopt, ring, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(stream) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines, Lines{"audio: system at 48000 Hz, 2 channels, buffer Default"});
    EXPECT_GT(stream->buffer_frames(), 0u);

    // The recorder stops at this limit of 96000 frames, so the wait below ends exactly when it is
    // full.
    test::JackRecorder ear(server.name, 48000 * 2);
    ASSERT_TRUE(ear.ok());
    auto outs = ear.ports("zt9-live:.*");
    ASSERT_EQ(outs.size(), 2u);
    ASSERT_TRUE(ear.listen(outs[0], outs[1]));

    // A 441 Hz square wave at half scale on the left, a quarter on the right, kept 50 ms ahead.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // 100 stereo frames, interleaved. Heard at 441 Hz, one period of 100 frames means the
        // queue is consumed at 44100 frames a second, while the stream runs at 48000.
        std::vector<int16_t> period(200);
        for (int i = 0; i < 100; ++i) {
            period[2 * i] = i < 50 ? 16384 : -16384;
            period[2 * i + 1] = i < 50 ? 8192 : -8192;
        }
        while (!stop) {
            while (ring->queued_ms() < 50.0) ring->push(period);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    bool heard = eventually([&] { return ear.frames() >= 48000 * 2; });
    // The feeder is stopped and joined before the assertion on `heard`: a failed ASSERT returns at
    // once, and destroying a thread that is still joinable terminates the program.
    stop = true;
    feeder.join();
    ASSERT_TRUE(heard);
    auto s = ear.take();
    test::Tone l = test::measure(s, ear.rate(), 0), r = test::measure(s, ear.rate(), 1);
    // Periods are measured in whole frames: 48000 / 441 is about 108.8, so a median of 109 gives
    // 440.4 Hz, inside the tolerance, while 108 would give 444.4 and fail.
    EXPECT_NEAR(l.hz, 441.0, 3.0);
    EXPECT_NEAR(l.level, 0.5, 0.05);
    // The different level on the right also shows that the channels are not swapped or mixed.
    EXPECT_NEAR(r.hz, 441.0, 3.0);
    EXPECT_NEAR(r.level, 0.25, 0.03);
}

TEST_F(JackTest, AFixedBufferJackDoesNotRunFallsBackToItsOwn) {
    auto host = rtaudio_host();
    Lines lines;
    auto stream = open_output(*host, 64, std::make_shared<AudioQueue>(), [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(stream);
    EXPECT_EQ(lines, (Lines{"audio: the device does not take a 64-frame buffer (512); its own it is",
                            "audio: system at 48000 Hz, 2 channels, buffer Default"}));
    // 512 is the period the test server is started with, so this request is granted as Fixed(512).
    // `lines` still holds the two earlier reports, hence back().
    auto again = open_output(*host, 512, std::make_shared<AudioQueue>(), [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines.back(), "audio: system at 48000 Hz, 2 channels, buffer Fixed(512)");
}

TEST_F(JackTest, MidiFromAJackClientReachesTheGlue) {
    test::JackMidiPlayer keys(server.name, "MPK mini 3", "MIDI 1");
    test::JackMidiPlayer other(server.name, "USB Keys", "out");
    ASSERT_TRUE(keys.ok() && other.ok());
    auto midi = rtmidi_system();
    std::mutex m;
    std::vector<soc::periph::Action> got;
    // `got` is filled by the sink and read by the polling below, so both sides take `m`.
    auto sink = [&](const soc::periph::Action& a) {
        std::lock_guard g(m);
        got.push_back(a);
    };
    map::Profile akai;
    for (auto& p : map::builtin())
        if (p.name == "Akai MPK mini 3") akai = p;
    auto ctl = std::make_shared<ctl::Ctl>(akai, 0, true, false);
    Lines lines;
    auto open = midi_inputs(*midi, "all", ctl, sink, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(open.size(), 2u) << ::testing::PrintToString(lines);
    // The whole line is searched for anywhere in the list, so the order in which the two ports are
    // opened does not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MIDI in: MPK mini 3:MIDI 1 (through the controller profile)"),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MIDI in: USB Keys:out"), lines.end())
        << ::testing::PrintToString(lines);

    using soc::periph::Action;
    // A message sent before JACK has made the connection is lost: each is sent until it arrives.
    ASSERT_TRUE(eventually([&] {
        keys.send({0x99, 36, 100});  // pad A1: PLAY
        std::lock_guard g(m);
        return !got.empty();
    }));
    {
        std::lock_guard g(m);
        // Resending may have produced several actions, so only the first is compared. It is a key
        // action, not MIDI bytes: the profile has translated the note.
        EXPECT_EQ(got[0], Action::key(12, 1));
    }
    std::vector<Action> sysex;
    // Without a profile the message arrives as one action per byte, six in all.
    for (uint8_t b : {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}) sysex.push_back(Action::midi(b));
    ASSERT_TRUE(eventually([&] {
        {
            std::lock_guard g(m);
            // Clearing before each attempt drops pad actions left from the loop above. The lock's
            // own block ends before the sleep, since a sink waiting for `m` could deliver nothing
            // meanwhile.
            got.clear();
        }
        other.send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard g(m);
        return got.size() >= 6;
    }));
    std::lock_guard g(m);
    EXPECT_EQ(std::vector<Action>(got.begin(), got.begin() + 6), sysex);
}

TEST_F(JackTest, EmuPortsCarryMidiBothWays) {
    auto midi = rtmidi_system();
    std::mutex m;
    std::vector<std::vector<uint8_t>> to_device;
    // Declared after `m` and `to_device`, which its callback refers to, so it is destroyed before
    // them.
    UsbPorts ports;
    Lines lines;
    ports.open(*midi, {"ZT-9", 0x1234, 0x00AB},
               [&](std::vector<uint8_t> b) {
                   std::lock_guard g(m);
                   to_device.push_back(std::move(b));
               },
               [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(lines, Lines{"USB: \"ZT-9\" (1234:00ab) on the bus, MIDI device \"ZT-9 (emu)\""});

    // A program of the test reads the output port and writes to the input port.
    RtMidiIn reader(RtMidi::UNIX_JACK, "zt9-test-reader");
    RtMidiOut writer(RtMidi::UNIX_JACK, "zt9-test-writer");
    // RtMidi drops SysEx, timing and active sensing on input by default; without this the SysEx
    // below would never be heard.
    reader.ignoreTypes(false, false, false);
    // Matches part of the name, because the full JACK port name holds more than the device name.
    // The reader lists ports it can read from and the writer ports it can write to, so one name
    // finds both directions.
    auto find = [](RtMidi& r, const std::string& name) -> std::optional<unsigned> {
        for (unsigned i = 0; i < r.getPortCount(); ++i)
            if (r.getPortName(i).find(name) != std::string::npos) return i;
        return std::nullopt;
    };
    auto rin = find(reader, "ZT-9 (emu)");
    auto wout = find(writer, "ZT-9 (emu)");
    ASSERT_TRUE(rin && wout);
    reader.openPort(*rin, "ear");
    writer.openPort(*wout, "mouth");

    const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
    ASSERT_TRUE(eventually([&] {
        writer.sendMessage(&note);
        std::lock_guard g(m);
        return !to_device.empty();
    }));
    {
        std::lock_guard g(m);
        EXPECT_EQ(to_device[0], note);
    }

    const std::vector<uint8_t> sysex = {0xF0, 0x43, 0x10, 0x01, 0x02, 0xF7};
    std::vector<unsigned char> heard;
    ASSERT_TRUE(eventually([&] {
        (void)ports.output->send(sysex);
        std::vector<unsigned char> msg;
        // getMessage does not wait: with nothing queued `msg` stays empty, and the loop sends
        // again.
        reader.getMessage(&msg);
        if (!msg.empty()) heard = msg;
        return !heard.empty();
    }));
    EXPECT_EQ(std::vector<uint8_t>(heard.begin(), heard.end()), sysex);
    ports.close();
}

}  // namespace
}  // namespace zt9::live
