// Whole live runs through a JACK server of the test's own: the firmware's tone reaches a JACK
// client of the test (frequency and level measured), and a note-on from a JACK MIDI client reaches
// the firmware through the DIN receiver, through a controller profile and unmapped.
#include "images.hpp"
#include "jack_server.hpp"
#include "live_run.hpp"
#include "run_program.hpp"
#include "usb_echo_image.hpp"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace zt9::live {
namespace {

using test::eventually;

struct LiveJack : ::testing::Test {
    test::JackServer server;
    test::TempDir dir;
    void SetUp() override {
        ASSERT_TRUE(server.up) << "jackd -d dummy did not come up";
        test::write_image(dir / "tone.bin", test::tone_image());
        test::write_image(dir / "note.bin", test::note_tone_image());
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }

    Opts opts(std::vector<std::string> args) {
        std::vector<std::string> all = {"--entry", "0x2000000", "--flash", dir / "flash.bin"};
        all.insert(all.end(), args.begin(), args.end());
        auto parsed = parse_command_line(all, nullptr);
        EXPECT_TRUE(std::holds_alternative<Opts>(parsed));
        return std::get<Opts>(parsed);
    }

    // Runs the firmware until the ear has heard `seconds` of sound (calling `poke` meanwhile), and
    // gives the recording.
    std::vector<float> listen(const Opts& o, double seconds, const std::function<void()>& poke = {}) {
        test::JackRecorder ear(server.name, std::size_t(48000 * (seconds + 1)));
        EXPECT_TRUE(ear.ok());
        bool heard = false;
        int status = live_run(o, [&](const LiveRun& run) {
            EXPECT_TRUE(run.audio_out);
            auto outs = ear.ports("zt9-live:.*");
            ASSERT_EQ(outs.size(), 2u);
            ASSERT_TRUE(ear.listen(outs[0], outs[1]));
            // Sound first, then enough of it.
            bool loud = eventually([&] {
                if (poke) poke();
                auto s = ear.take();
                for (float v : s)
                    if (std::fabs(v) > 0.1f) return true;
                ear.reset();
                return false;
            });
            ASSERT_TRUE(loud) << "no sound from the run";
            heard = eventually([&] { return ear.frames() >= std::size_t(48000 * seconds); });
        });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(heard);
        // The emulation thread has ended in order: the flash is saved.
        EXPECT_EQ(std::filesystem::file_size(dir / "flash.bin"), 1048576u);
        return ear.take();
    }
};

TEST_F(LiveJack, TheFirmwaresToneReachesAJackClient) {
    auto s = listen(opts({"--bin", dir / "tone.bin", "--midi", "none"}), 1.0);
    for (int ch : {0, 1}) {
        test::Tone t = test::measure(s, 48000, ch);
        EXPECT_NEAR(t.hz, 441.0, 3.0) << ch;
        EXPECT_NEAR(t.level, double(test::TONE_LEVEL) / 32768.0, 0.05) << ch;
    }
}

TEST_F(LiveJack, ANoteOnReachesTheFirmwareUnmappedAndThroughAProfile) {
    const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
    for (const char* map : {"none", "auto"}) {
        SCOPED_TRACE(map);
        // Named like the controller the built-in profile is made for: under auto it goes through
        // that profile (its keys reach the firmware's MIDI IN).
        test::JackMidiPlayer keys(server.name, "MPK mini 3", "MIDI 1");
        ASSERT_TRUE(keys.ok());
        auto s = listen(opts({"--bin", dir / "note.bin", "--map", map}), 0.5, [&] { keys.send(note); });
        EXPECT_NEAR(test::measure(s, 48000, 0).hz, 441.0, 3.0);
    }
}

TEST_F(LiveJack, UsbMidiOfTheFirmwareComesOutOfTheEmuPort) {
    // A USB MIDI device that echoes what it receives: what a program sends into the "(emu)" input
    // goes through the emulated USB host to the firmware and back out of the "(emu)" output.
    soc::test::Program echo = soc::test::usb_echo::image({"r1 = 0x1C40000", "sp = r1"});
    test::write_image(dir / "echo.bin", echo.bytes);
    RtMidiIn reader(RtMidi::UNIX_JACK, "zt9-test-reader");
    RtMidiOut writer(RtMidi::UNIX_JACK, "zt9-test-writer");
    reader.ignoreTypes(false, false, false);
    auto find = [](RtMidi& r) -> std::optional<unsigned> {
        for (unsigned i = 0; i < r.getPortCount(); ++i)
            if (r.getPortName(i).find("ZT-9 test (emu)") != std::string::npos) return i;
        return std::nullopt;
    };
    std::vector<unsigned char> heard;
    int status = live_run(opts({"--bin", dir / "echo.bin", "--usb", "--midi", "none"}), [&](const LiveRun&) {
        std::optional<unsigned> in, out;
        ASSERT_TRUE(eventually([&] {
            in = find(reader);
            out = find(writer);
            return in && out;
        })) << "no (emu) ports";
        reader.openPort(*in, "ear");
        writer.openPort(*out, "mouth");
        const std::vector<unsigned char> sysex = {0xF0, 0x43, 0x10, 0x01, 0xF7};
        ASSERT_TRUE(eventually([&] {
            writer.sendMessage(&sysex);
            std::vector<unsigned char> m;
            reader.getMessage(&m);
            if (!m.empty()) heard = m;
            return !heard.empty();
        })) << "nothing came back";
        reader.closePort();
        writer.closePort();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(heard, (std::vector<unsigned char>{0xF0, 0x43, 0x10, 0x01, 0xF7}));
}

}  // namespace
}  // namespace zt9::live
