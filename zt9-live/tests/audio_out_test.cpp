// The audio output over a fake audio library: the resampler, the ring, the latency controller and
// every line of opening the stream.
#include "audio_out.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace zt9::live {
namespace {

// A device as a test wants it; builds streams whose callbacks the test calls.
struct FakeHost final : AudioHost {
    // The plain case: 48 kHz, stereo, float samples and no stated buffer range. Tests change
    // single fields before opening.
    std::expected<DeviceInfo, std::string> device = DeviceInfo{"Fake", 48000, 2, "F32", std::nullopt};
    // Hits only a request with a frame count, so a retry with the device's own buffer gets
    // through.
    std::optional<std::string> refuse_fixed;  // the error for a fixed buffer
    std::optional<std::string> refuse_all;
    std::optional<uint32_t> settles_on;        // the frames the library settles on
    std::optional<std::string> play_error;
    // Each configuration asked for, refused ones included, so its size counts the attempts.
    std::vector<StreamConfig> built;
    // The callbacks of the latest stream that was built; a refused build leaves them as they were.
    DataCallback data;
    ErrorCallback error;

    struct Stream final : AudioStream {
        uint32_t frames = 0;
        std::optional<std::string> play_error;
        bool playing = false;
        std::expected<void, std::string> play() override {
            if (play_error) return std::unexpected(*play_error);
            playing = true;
            return {};
        }
        uint32_t buffer_frames() const override { return frames; }
        uint64_t latency_frames() const override { return frames; }
    };

    std::expected<DeviceInfo, std::string> default_output() override { return device; }
    std::expected<std::unique_ptr<AudioStream>, std::string> build(const StreamConfig& c, DataCallback d,
                                                                     ErrorCallback e) override {
        built.push_back(c);
        // Checked before the fixed-buffer refusal, so this error wins when both are set.
        if (refuse_all) return std::unexpected(*refuse_all);
        if (c.buffer.frames && refuse_fixed) return std::unexpected(*refuse_fixed);
        data = std::move(d);
        error = std::move(e);
        auto s = std::make_unique<Stream>();
        // The settled size wins, then the requested one, then 512: a request for 64 with
        // settles_on at 1024 reports 1024.
        s->frames = settles_on.value_or(c.buffer.frames.value_or(512));
        // Copied at build time, so a test must set it before opening.
        s->play_error = play_error;
        return s;
    }
};

struct Opened {
    std::unique_ptr<AudioStream> stream;
    std::vector<std::string> lines;
};

// Opens the output on the fake and collects the reported lines; a test that looks at the ring
// passes its own.
Opened open(FakeHost& host, std::optional<uint32_t> buffer, std::shared_ptr<AudioQueue> ring = std::make_shared<AudioQueue>()) {
    Opened o;
    o.stream = open_output(host, buffer, ring, [&](const std::string& l) { o.lines.push_back(l); });
    return o;
}

using Lines = std::vector<std::string>;

TEST(AudioOpen, DefaultDevice) {
    FakeHost host;
    auto o = open(host, std::nullopt);
    ASSERT_TRUE(o.stream);
    EXPECT_EQ(o.lines, Lines{"audio: Fake at 48000 Hz, 2 channels, buffer Default"});
    ASSERT_EQ(host.built.size(), 1u);
    EXPECT_EQ(host.built[0].rate, 48000u);
    // No frame count means the device's own buffer size.
    EXPECT_FALSE(host.built[0].buffer.frames);
    // The stream comes back already started; the caller does not have to call play().
    EXPECT_TRUE(static_cast<FakeHost::Stream&>(*o.stream).playing);
}

// One row for each way that opening can go: how the host is set up, the buffer asked for, the
// exact lines, and the number of build attempts.
TEST(AudioOpen, Failures) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> set;
        std::optional<uint32_t> buffer;
        Lines lines;
        size_t builds;
    };
    // The build count tells the paths apart. 0 means the device was turned down before any build,
    // and 2 means a fixed buffer was refused and the default was tried. A size outside the known
    // range goes straight to the default, hence 1. It is also 1 when the library settles on 1024
    // for a request of 64: that stream is kept, not built again.
    const Case cases[] = {
        {"no device", [](FakeHost& h) { h.device = std::unexpected(std::string("no output device")); }, std::nullopt,
         {"audio off: no output device"}, 0},
        {"16-bit device",
         [](FakeHost& h) { h.device->format = "I16"; },
         std::nullopt,
         {"audio off: output format I16 not handled (f32 only)"},
         0},
        {"stream refused",
         [](FakeHost& h) { h.refuse_all = "The requested stream configuration is not supported by the device."; },
         std::nullopt,
         {"audio off: The requested stream configuration is not supported by the device."},
         1},
        {"fixed buffer refused, then the device's own",
         [](FakeHost& h) { h.refuse_fixed = "A backend-specific error has occurred: period"; },
         64,
         {"audio: a Fixed(64) buffer: A backend-specific error has occurred: period; the device's own it is",
          "audio: Fake at 48000 Hz, 2 channels, buffer Default"},
         2},
        {"refused also after the retry",
         [](FakeHost& h) { h.refuse_all = "The requested device is no longer available. For example, it has been unplugged."; },
         64,
         {"audio: a Fixed(64) buffer: The requested device is no longer available. For example, it has been "
          "unplugged.; the device's own it is",
          "audio off: The requested device is no longer available. For example, it has been unplugged."},
         2},
        {"buffer outside the range",
         [](FakeHost& h) { h.device->buffer_range = std::pair<uint32_t, uint32_t>{128, 4096}; },
         64,
         {"audio: the device does not take a 64-frame buffer (128..4096); its own it is",
          "audio: Fake at 48000 Hz, 2 channels, buffer Default"},
         1},
        {"buffer inside the range",
         [](FakeHost& h) { h.device->buffer_range = std::pair<uint32_t, uint32_t>{64, 4096}; },
         64,
         {"audio: Fake at 48000 Hz, 2 channels, buffer Fixed(64)"},
         1},
        {"the library settles on another size",
         [](FakeHost& h) { h.settles_on = 1024; },
         64,
         {"audio: the device does not take a 64-frame buffer (1024); its own it is",
          "audio: Fake at 48000 Hz, 2 channels, buffer Default"},
         1},
        {"start fails",
         [](FakeHost& h) { h.play_error = "A backend-specific error has occurred: start"; },
         std::nullopt,
         {"audio: Fake at 48000 Hz, 2 channels, buffer Default", "audio off: A backend-specific error has occurred: start"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        c.set(host);
        auto o = open(host, c.buffer);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(host.built.size(), c.builds);
        // A last line starting with "audio off: " and a null stream must go together. In the
        // failed start the stream was built, yet the caller still gets none.
        const bool off = !o.lines.empty() && o.lines.back().starts_with("audio off: ");
        EXPECT_EQ(bool(o.stream), !off);
    }
}

// An error on a running stream is reported with the plain "audio: " prefix, and it does not count
// as an underrun.
TEST(AudioOpen, ErrorsWhileRunningAreReported) {
    FakeHost host;
    auto ring = std::make_shared<AudioQueue>();
    auto o = open(host, std::nullopt, ring);
    host.error("The requested device is no longer available. For example, it has been unplugged.");
    EXPECT_EQ(o.lines.back(), "audio: The requested device is no longer available. For example, it has been unplugged.");
    EXPECT_EQ(ring->underruns.load(), 0u);
}

// Interleaved stereo with the right side the negative of the left, so swapped channels would show.
// Three frames by default are 0, 0, 100, -100, 200, -200.
std::vector<int16_t> ramp(int frames, int16_t from = 0, int16_t by = 100) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i) {
        s.push_back(int16_t(from + i * by));
        s.push_back(int16_t(-(from + i * by)));
    }
    return s;
}

// At equal rates nothing is interpolated away, which makes the one-frame delay visible: the first
// output frame is silence.
TEST(Resampler, SameRateIsTheInputOneFrameLate) {
    AudioQueue ring;
    auto in = ramp(64);
    ring.push(in);
    Resampler r(2, 44100);
    std::vector<float> out(2 * 64);
    r.fill(out.data(), 64, ring);
    EXPECT_EQ(r.step, 1.0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    for (int i = 1; i < 64; ++i) {
        // Output frame 3 is input frame 2, whose left sample of 200 becomes 200 / 32768.
        EXPECT_FLOAT_EQ(out[2 * i], float(in[2 * (i - 1)]) / 32768.0f) << i;
        EXPECT_FLOAT_EQ(out[2 * i + 1], float(in[2 * (i - 1) + 1]) / 32768.0f) << i;
    }
    EXPECT_EQ(ring.underruns.load(), 0u);
}

TEST(Resampler, At48kHzTakes44100FramesASecond) {
    AudioQueue ring;
    Resampler r(2, 48000);
    // The step is input frames per output frame: 44100 / 48000.
    EXPECT_DOUBLE_EQ(r.step, 0.91875);
    std::vector<float> out(2 * 480);
    // A buffer of 480 output frames uses 480 * 0.91875 = 441 input frames, so each push feeds
    // exactly one fill and the ring neither grows nor runs dry.
    std::vector<int16_t> chunk(2 * 441, 1000);
    size_t taken = 0;
    for (int b = 0; b < 100; ++b) {  // one device second in buffers of 480 frames
        ring.push(chunk);
        size_t before = ring.queued();
        r.fill(out.data(), 480, ring);
        taken += before - ring.queued();
    }
    // The ring counts samples, two to a frame. The tolerance of one frame leaves room for the
    // fractional read position.
    EXPECT_NEAR(double(taken) / 2.0, 44100.0, 1.0);
    EXPECT_EQ(ring.underruns.load(), 0u);
    // Between equal samples interpolation changes nothing, so a constant input must come out at
    // its own level.
    EXPECT_FLOAT_EQ(out[2 * 479], 1000.0f / 32768.0f);
}

TEST(Resampler, FourChannelsCarryLeftOnEvenAndRightOnOdd) {
    AudioQueue ring;
    std::vector<int16_t> in(2 * 8);
    // Scaled by 32768, the left 8192 is 0.25 and the right -16384 is -0.5, both exact in a float,
    // so plain equality works below.
    for (size_t i = 0; i < in.size(); i += 2) in[i] = 8192, in[i + 1] = -16384;
    ring.push(in);
    Resampler r(4, 44100);
    std::vector<float> out(4 * 4);
    r.fill(out.data(), 4, ring);
    // Starts at 1 because frame 0 is the silence of the delay.
    for (int f = 1; f < 4; ++f) {
        EXPECT_EQ(out[4 * f + 0], 0.25f);
        EXPECT_EQ(out[4 * f + 2], 0.25f);
        EXPECT_EQ(out[4 * f + 1], -0.5f);
        EXPECT_EQ(out[4 * f + 3], -0.5f);
    }
}

TEST(Resampler, MonoGetsTheLeftSignal) {
    AudioQueue ring;
    ring.push(std::vector<int16_t>{8192, -8192, 8192, -8192});
    Resampler r(1, 44100);
    float out[2];
    r.fill(out, 2, ring);
    // A mix of both sides would give 0 here, as they are opposite; 0.25 can only be the left one.
    EXPECT_EQ(out[1], 0.25f);
}

TEST(Resampler, UnderrunsCountOnlyAfterTheFirstPushAndOncePerBuffer) {
    AudioQueue ring;
    Resampler r(2, 44100);
    // Filled with ones, so that the zeros checked below prove that fill() writes silence and does
    // not leave the buffer alone.
    std::vector<float> out(2 * 32, 1.0f);
    r.fill(out.data(), 32, ring);
    EXPECT_EQ(ring.underruns.load(), 0u);  // not primed: silence, not an underrun
    for (float v : out) EXPECT_EQ(v, 0.0f);

    // 16 frames for a buffer of 32. This first push also primes the ring, and from then on running
    // dry counts.
    ring.push(std::vector<int16_t>(2 * 16, 16384));
    r.fill(out.data(), 32, ring);  // runs dry halfway
    EXPECT_EQ(ring.underruns.load(), 1u);
    EXPECT_EQ(out[2 * 16], 0.5f);  // the last input frame, one frame late
    EXPECT_EQ(out[2 * 17], 0.0f);  // then it fades to silence
    EXPECT_EQ(out[2 * 31], 0.0f);
    // The ring is still empty: all 32 frames lack input, yet the count goes up by one.
    r.fill(out.data(), 32, ring);
    EXPECT_EQ(ring.underruns.load(), 2u);
}

TEST(AudioQueue, KeepsAtMost250msDroppingTheOldest) {
    AudioQueue ring;
    // 250 ms of stereo at 44100 Hz are 22050 samples. 24000 are pushed, so the oldest 1950, all
    // ones, have to go.
    std::vector<int16_t> a(20000, 1), b(4000, 2);
    ring.push(a);
    ring.push(b);
    // The limit already holds before trim() is called, and the frames popped after it add up to
    // the same total.
    EXPECT_EQ(ring.queued(), AudioQueue::MAX_SAMPLES);
    EXPECT_DOUBLE_EQ(ring.queued_ms(), 250.0);
    ring.trim();
    int16_t l, r;
    size_t ones = 0, twos = 0;
    while (ring.pop_frame(l, r)) (l == 1 ? ones : twos) += 2;
    // The newer block survives whole; the loss is all on the older side.
    EXPECT_EQ(twos, 4000u);
    EXPECT_EQ(ones + twos, AudioQueue::MAX_SAMPLES);
    EXPECT_TRUE(ring.primed.load());
}

// Samples go in as left and right pairs. A lone third one would shift every later frame by a
// channel, so only two are queued.
TEST(AudioQueue, AnOddSampleIsNotQueued) {
    AudioQueue ring;
    ring.push(std::vector<int16_t>{1, 2, 3});
    EXPECT_EQ(ring.queued(), 2u);
}

}  // namespace
}  // namespace zt9::live
