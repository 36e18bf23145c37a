// The headless runs on bare-metal images: exit statuses, the reports, the flash file, the
// pictures, the tone in the recorded audio, and the tiers agreeing byte for byte.
#include "images.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zt9::live::test {
namespace {

// Runs the whole program on small images and checks what it leaves behind: exit status, report
// lines and files. A test sets up a temporary folder, usually with this struct, which adds three
// images and the work folder that pictures are saved to. It then passes arguments and environment
// variables to run_live with that folder as the place to run in, so relative names such as
// work/panel.ppm end up there. Report lines with a fixed place at the end are looked up from the
// back, because the number of lines before them is not fixed.
struct Images : TempDir {
    Images() {
        write_image(*this / "idle.bin", idle_image());
        write_image(*this / "tone.bin", tone_image());
        write_image(*this / "halt.bin", halting_image());
        std::filesystem::create_directories(path / "work");
    }
};

// The entry is IMAGE_ENTRY written out as text; the two must stay equal, since the images are
// assembled for that address.
std::vector<std::string> image_args(const std::string& image) { return {"--bin", image, "--entry", "0x2000000"}; }

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Number 3 gives 000003.ppm, the name under which recorded frames are looked up.
std::string fmt_frame(size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%06zu.ppm", n);
    return b;
}

std::vector<int16_t> samples(const std::string& bytes) {
    // Two bytes make one sample, and an odd byte at the end is dropped. Stereo audio stays
    // interleaved: even indexes are left, odd ones right.
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

TEST(LiveHeadless, ShotOfAnIdleImageWritesThePanelAndTheFlash) {
    Images d;
    Ran r = run_live(with(image_args("idle.bin"), {"--shot", "60", "--flash", "work/flash.bin"}), d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], "irq levels at the end: [], ie false, skipped 0 cycles");
    EXPECT_TRUE(out[1].starts_with("last 40 ms: ")) << out[1];
    // With --flash the line appears even for zero operations, whereas save_flash without a path
    // says nothing at zero.
    EXPECT_EQ(out.back(), "flash: 0 erases / programs");
    EXPECT_EQ(out[out.size() - 2],
              "work/panel.ppm at 60 ms; LEDs lit: [], glowing: []; audio peak over the last 0.5 s: 0");
    EXPECT_EQ(std::filesystem::file_size(d.path / "work/flash.bin"), 1048576u);
    std::string ppm = read_all(d / "work/panel.ppm");
    // The header "P6\n1280 820\n255\n" takes 16 bytes, then come three bytes for each pixel.
    EXPECT_EQ(ppm.size(), 16u + 1280u * 820u * 3u);
    EXPECT_TRUE(ppm.starts_with("P6\n1280 820\n255\n"));
    EXPECT_FALSE(std::filesystem::exists(d.path / "work/flash.bin.tmp"));
}

TEST(LiveHeadless, LcdOnlyShotShowsWhatTheFirmwareDrew) {
    Images d;
    Ran r = run_live(with(image_args("idle.bin"), {"--shot", "45", "--lcd-only"}), d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ppm = read_all(d / "work/lcd.ppm");
    // 15 bytes of header and 240 * 240 * 3 = 172800 bytes of pixels.
    ASSERT_EQ(ppm.size(), 172815u);
    EXPECT_TRUE(ppm.starts_with("P6\n240 240\n255\n"));
    // The image paints the whole screen red.
    EXPECT_EQ(ppm.substr(15, 3), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(ppm.substr(ppm.size() - 3), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(lines(r.out).back(), "work/lcd.ppm at 45 ms; LEDs lit: [], glowing: []; audio peak over the last 0.5 s: 0");
}

TEST(LiveHeadless, ShotWithoutTheWorkFolderReportsThePictureAndEndsNormally) {
    // A plain TempDir, because Images would create the work folder that has to be absent here.
    TempDir d;
    write_image(d / "idle.bin", idle_image());
    Ran r = run_live(with(image_args("idle.bin"), {"--shot", "41"}), d.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "work/panel.ppm: No such file or directory\n");
    for (const auto& l : lines(r.out)) EXPECT_FALSE(l.starts_with("work/panel.ppm at")) << l;
}

TEST(LiveHeadless, HaltingImageEndsWithTheHaltReport) {
    Images d;
    for (const char* mode : {"--shot", "--bench"}) {
        Ran r = run_live(with(image_args("halt.bin"), {mode, "100", "--flash", "work/flash.bin"}), d.path);
        EXPECT_EQ(r.status, 1) << mode;
        auto err = lines(r.err);
        ASSERT_GE(err.size(), 2u) << r.err;
        // The address is ten bytes past the entry, where the 0xFF bytes of halting_image begin
        // right behind its countdown loop.
        EXPECT_EQ(err[0], "halt: Decode(UnknownInstruction { raw: 0xffffffffffff, addr: 0x0200000a }) at pc 0x0200000a");
        EXPECT_TRUE(err[1].starts_with("(this binary: zt9-live 0.6.0 (")) << err[1];
        // A halted run saves nothing.
        EXPECT_FALSE(std::filesystem::exists(d.path / "work/flash.bin"));
    }
}

TEST(LiveHeadless, BenchReportsInOrderAndTheToneIsInTheAudio) {
    Images d;
    Ran r = run_live(with(image_args("tone.bin"), {"--bench", "200"}),
                     d.path, {{"ZT9_BENCH_WAV", "tone.raw"}, {"ZT9_BENCH_JSON", "bench.json"}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_GE(out.size(), 5u);
    EXPECT_TRUE(out[0].starts_with("steady: ")) << out[0];
    EXPECT_TRUE(out[1].starts_with("starved: ")) << out[1];
    EXPECT_TRUE(out[2].starts_with("icache: ")) << out[2];
    EXPECT_TRUE(out.back().starts_with("200 ms emulated at 240 MHz in ")) << out.back();
    std::string json = read_all(d / "bench.json");
    EXPECT_TRUE(json.starts_with("{\"emulatedMs\":200,\"wallSeconds\":")) << json;
    EXPECT_TRUE(json.ends_with("}\n"));

    std::vector<int16_t> s = samples(read_all(d / "tone.raw"));
    ASSERT_GT(s.size(), 4000u);
    // The left channel's rising zero crossings: one per period of the tone.
    std::vector<size_t> rising;
    // Starts at the second frame so that s[i - 2] exists, and steps by two to stay on the left
    // channel. i / 2 turns the sample index into a frame number.
    for (size_t i = 2; i < s.size(); i += 2)
        if (s[i - 2] < 0 && s[i] >= 0) rising.push_back(i / 2);
    ASSERT_GT(rising.size(), 10u);
    // n crossings enclose n - 1 periods: crossings at frames 50, 150 and 250 give 200 / 2 = 100.
    double period = double(rising.back() - rising.front()) / double(rising.size() - 1);
    EXPECT_DOUBLE_EQ(period, TONE_PERIOD_FRAMES);
    // At the raw output rate of 24 MHz / 544 that is 441.2 Hz.
    EXPECT_NEAR(24e6 / 544 / period, 441.18, 0.01);
    int16_t peak = 0;
    for (int16_t v : s) peak = std::max<int16_t>(peak, v);
    // The peak must match exactly, so the tone has to come through the audio path without any
    // change in level.
    EXPECT_EQ(peak, TONE_LEVEL);
}

TEST(LiveHeadless, BenchAudioAsAWavFile) {
    Images d;
    // The ending of the name picks the format: .wav gets a header, while the .raw of the test
    // above holds bare samples.
    Ran r = run_live(with(image_args("tone.bin"), {"--bench", "50"}), d.path, {{"ZT9_BENCH_WAV", "t.wav"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string wav = read_all(d / "t.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // Past the 44 bytes of header each sample takes two bytes, and left and right are counted
    // separately. The variable hides the helper function of the same name.
    size_t samples = (wav.size() - 44) / 2;
    EXPECT_NE(r.out.find("audio: " + std::to_string(samples) + " samples -> t.wav\n"), std::string::npos) << r.out;
}

TEST(LiveHeadless, RecordWritesFramesAndTheAudioFromBoot) {
    Images d;
    Ran r = run_live(with(image_args("tone.bin"), {"--shot", "100", "--record", "rec", "--lcd-only"}), d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(d.path / "rec/000000.ppm"), 172815u);
    // Counts upward from 000000 and stops at the first missing number, so a gap in the numbering
    // would make the count disagree with the report.
    size_t frames = 0;
    while (std::filesystem::exists(d.path / "rec" / fmt_frame(frames))) ++frames;
    EXPECT_GE(frames, 6u);
    EXPECT_LE(frames, 8u);
    EXPECT_EQ(lines(r.out).back(), "recorded " + std::to_string(frames) + " frames -> rec/ + rec/audio.raw");
    // 100 ms at 24 MHz / 544: 4411 stereo frames.
    EXPECT_EQ(std::filesystem::file_size(d.path / "rec/audio.raw"), 4411u * 4);
}

TEST(LiveHeadless, TiersAgreeByteForByte) {
    Images d;
    struct Tier {
        // The default tier has to stay first, because the others are compared with index 0.
        const char* name;
        std::map<std::string, std::string> env;
    } tiers[] = {{"default", {}}, {"nojit", {{"ZT9_NO_JIT", "1"}}}, {"noloopskip", {{"ZT9_NO_LOOPSKIP", "1"}}}};
    std::vector<std::string> wav, ram, panel;
    for (const Tier& t : tiers) {
        // All tiers run in one folder, so each puts its own name on its files and none overwrites
        // another's.
        std::string n = t.name;
        auto env = t.env;
        env["ZT9_BENCH_WAV"] = n + ".raw";
        env["ZT9_DUMPRAM"] = n + ".ram";
        env["ZT9_BENCH_PANEL"] = n + ".ppm";
        Ran r = run_live(with(image_args("tone.bin"), {"--bench", "120"}), d.path, env);
        ASSERT_EQ(r.status, 0) << n << r.err;
        wav.push_back(read_all(d / (n + ".raw")));
        ram.push_back(read_all(d / (n + ".ram")));
        panel.push_back(read_all(d / (n + ".ppm")));
    }
    // Empty files would agree as well, so the sizes are checked before the contents.
    EXPECT_GT(wav[0].size(), 1000u);
    EXPECT_EQ(ram[0].size(), 1048576u);
    for (size_t k = 1; k < wav.size(); ++k) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole recordings and a
        // megabyte of RAM.
        EXPECT_TRUE(wav[k] == wav[0]) << tiers[k].name;
        EXPECT_TRUE(ram[k] == ram[0]) << tiers[k].name;
        EXPECT_TRUE(panel[k] == panel[0]) << tiers[k].name;
    }
}

TEST(LiveHeadless, PackagesBootOnTheirBoard) {
    Images d;
    // The identity text decides the board: the first package gives the 1280 by 820 panel's
    // machine, the second the KPX-37 with a panel of 1920 by 880. Neither run needs --entry.
    write_image(d / "zt9.fwsc", idle_package("ZT9 TEST"));
    write_image(d / "kpx.fwsc", idle_package("KPX37 TEST"));
    Ran z = run_live({"--fwsc", "zt9.fwsc", "--shot", "50", "--lcd-only", "--flash", "work/f.bin"}, d.path);
    ASSERT_EQ(z.status, 0) << z.err;
    std::string lcd = read_all(d / "work/lcd.ppm");
    ASSERT_EQ(lcd.size(), 172815u);
    EXPECT_EQ(lcd.substr(15, 3), std::string("\xff\x00\x00", 3));
    // The saved flash boots again.
    Ran again = run_live({"--fwsc", "zt9.fwsc", "--bench", "5", "--flash", "work/f.bin"}, d.path);
    EXPECT_EQ(again.status, 0) << again.err;

    Ran k = run_live({"--fwsc", "kpx.fwsc", "--shot", "50"}, d.path);
    ASSERT_EQ(k.status, 0) << k.err;
    auto out = lines(k.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[out.size() - 3],
              "KPX-37 pads (0 frames): 000000 000000 000000 000000 000000 000000 000000 000000 000000 000000 000000 "
              "000000 000000 000000 000000 000000");
    EXPECT_EQ(out[out.size() - 2], "KPX-37 button LEDs: ");
    EXPECT_TRUE(out.back().starts_with("work/panel.ppm at 50 ms")) << out.back();
    EXPECT_TRUE(read_all(d / "work/panel.ppm").starts_with("P6\n1920 880\n255\n"));
}

TEST(LiveHeadless, RecordOnStandardOutput) {
    Images d;
    Ran r = run_live(with(image_args("idle.bin"), {"--shot", "60", "--record", "-", "--lcd-only"}), d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only frames on standard output, the reports on standard error.
    ASSERT_EQ(r.out.size() % 172815, 0u);
    size_t frames = r.out.size() / 172815;
    EXPECT_GE(frames, 3u);
    for (size_t k = 0; k < frames; ++k) EXPECT_EQ(r.out.substr(k * 172815, 15), "P6\n240 240\n255\n");
    // With "-" there is no recording folder, so the audio goes to the work folder instead.
    EXPECT_NE(r.err.find("recorded " + std::to_string(frames) + " frames on stdout + work/audio.raw\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(d.path / "work/audio.raw"));
}

TEST(LiveHeadless, BenchOutputsOfItsVariables) {
    Images d;
    // The film variable holds a folder and a spacing: 200 ms at 50 ms each gives frames at 0, 50,
    // 100 and 150, numbered 0 to 3. ZT9_WARMUP_MS is deliberately not a number, and the run must
    // still end normally.
    Ran r = run_live(with(image_args("tone.bin"), {"--bench", "200"}), d.path,
                     {{"ZT9_BENCH_FRAMES", "film,50"}, {"ZT9_BENCH_PCS", "1"}, {"ZT9_BENCH_ROUTES", "1"},
                      {"ZT9_BENCH_TRACE", "1"}, {"ZT9_BENCH_PANEL", "end.ppm"}, {"ZT9_WARMUP_MS", "x"}});
    ASSERT_EQ(r.status, 0) << r.err;
    // A film frame every 50 ms from 0, and its audio.
    for (const char* f : {"film/000000.ppm", "film/000001.ppm", "film/000003.ppm"})
        EXPECT_TRUE(std::filesystem::exists(d.path / f)) << f;
    EXPECT_NE(r.out.find("film: 4 frames every 50 ms -> film/, audio from "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("panel at "), std::string::npos);
    EXPECT_TRUE(read_all(d / "end.ppm").starts_with("P6\n1280 820\n255\n"));
    double share = 0;
    size_t pcs = 0;
    for (const auto& l : lines(r.out))
        if (l.starts_with("pc 0x")) {
            ++pcs;
            // "pc 0x", eight hex digits and a space make 14 characters, after which the share in
            // percent begins.
            share += std::stod(l.substr(14));
        }
    EXPECT_GE(pcs, 1u);
    EXPECT_LE(pcs, 25u);
    // The little above 100 leaves room for the rounding of the printed shares.
    EXPECT_LE(share, 100.05);
    EXPECT_NE(r.out.find("JIT cpu0: {\"entries\":"), std::string::npos);
    EXPECT_NE(r.out.find("\nslow path: "), std::string::npos);
    // One checkpoint line per slice, on standard error only.
    size_t cps = 0;
    for (const auto& l : lines(r.err)) cps += l.starts_with("cp ");
    EXPECT_GT(cps, 10u);
    // The space after cp matters: without it the "cpu0" of the JIT line would match.
    EXPECT_EQ(r.out.find("cp "), std::string::npos);
}

TEST(LiveHeadless, TimeProfileOfAWindow) {
    Images d;
    // The window from 50 to 60 ms closes well before the main phase ends, which is 40 ms short of
    // the 120 asked for.
    Ran r = run_live(with(image_args("tone.bin"), {"--shot", "120"}), d.path,
                     {{"ZT9_TPROF", "prof.txt,50,60"}, {"ZT9_STRICT", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t weight = 0;
    size_t misses = 0;
    for (const auto& l : lines(read_all(d / "prof.txt"))) {
        // "0 0x", eight digits and a space come to 13 characters, and the weight follows. Lines
        // starting with m0 are counted apart.
        if (l.starts_with("0 0x")) weight += std::stoull(l.substr(13));
        else if (l.starts_with("m0 0x")) ++misses;
        else ADD_FAILURE() << l;
    }
    // About 10 ms of 240 MHz cycles in units of 64 cycles.
    EXPECT_NEAR(double(weight), 10e-3 * 240e6 / 64, 0.25 * 10e-3 * 240e6 / 64);
    (void)misses;  // the tone's loop fits one cache line: few or none
    // A window still open when the main phase ends writes nothing.
    Ran open = run_live(with(image_args("tone.bin"), {"--shot", "90"}), d.path, {{"ZT9_TPROF", "open.txt,40,60"}});
    EXPECT_EQ(open.status, 0);
    EXPECT_FALSE(std::filesystem::exists(d.path / "open.txt"));
}

TEST(LiveHeadless, BenchOnAThreadOfItsOwn) {
    Images d;
    Ran ok = run_live(with(image_args("idle.bin"), {"--bench", "20"}), d.path, {{"ZT9_BENCH_THREAD", "1"}});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(lines(ok.out).back().starts_with("20 ms emulated at 240 MHz in ")) << ok.out;
    // A halt on the other thread must still reach the exit status and the error output.
    Ran halt = run_live(with(image_args("halt.bin"), {"--bench", "20"}), d.path, {{"ZT9_BENCH_THREAD", ""}});
    EXPECT_EQ(halt.status, 1);
    EXPECT_TRUE(halt.err.starts_with("halt: ")) << halt.err;
}

TEST(LiveHeadless, UsbScriptAndReports) {
    Images d;
    // Each entry is a time in ms and the bytes in hex, in either case. The main phase ends at 300
    // - 40 = 260 ms, so the message at 250 goes out and the one at 280 does not.
    Ran r = run_live(with(image_args("idle.bin"), {"--shot", "300", "--usb"}), d.path,
                     {{"ZT9_USB_SEND", "100:90 3C 64; 250:80 3c 00; 280:90 3c 7f"}, {"ZT9_USB_WAV", "u.raw"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& l : lines(r.out))
        if (l.find("usb") != std::string::npos) out.push_back(l);
    ASSERT_EQ(out.size(), 4u) << r.out;
    // Sent at the end of the slice in which each fell due; the one in the last 40 ms never is.
    EXPECT_TRUE(out[0].starts_with("[") && out[0].ends_with(" ms] usb out: 90 3c 64")) << out[0];
    // The time fills the six characters after the bracket, and stoi skips leading blanks. Only a
    // lower bound holds, since sending waits for the end of a slice.
    EXPECT_GE(std::stoi(out[0].substr(1, 6)), 100);
    EXPECT_EQ(out[0].substr(7), " ms] usb out: 90 3c 64");
    EXPECT_EQ(out[1].substr(7), " ms] usb out: 80 3c 00");
    EXPECT_EQ(out[2], "usb: 0 SIE accesses (0.0 ms of CPU at 240 cycles each), 0 packets out, 0 in");
    EXPECT_EQ(out[3], "usb audio: the device has no audio streaming interface; nothing -> u.raw");

    // Without --usb the report names the missing cable, not a missing audio interface.
    Ran no_cable = run_live(with(image_args("idle.bin"), {"--bench", "10"}), d.path, {{"ZT9_USB_WAV", "u.raw"}});
    EXPECT_NE(no_cable.out.find("usb audio: no USB cable (--usb); nothing -> u.raw\n"), std::string::npos) << no_cable.out;
}

}  // namespace
}  // namespace zt9::live::test
