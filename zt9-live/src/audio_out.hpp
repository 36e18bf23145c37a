// Audio output: the ring that carries the emulated chip's 44.1 kHz stereo samples to the audio
// device's thread, the resampler that the device's callback runs over it, and the opening of the
// output stream with its report lines. The audio library itself sits behind `AudioHost` (the
// RtAudio adapter is audio_rtaudio.cpp; the tests bring their own).
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zt9::live {

// Interleaved stereo 16-bit samples at 44.1 kHz on their way to the device. One producer (the
// emulation thread) and one consumer (the device's callback); neither ever waits for the other.
class AudioQueue {
public:
    static constexpr std::size_t MAX_SAMPLES = 22050;  // 250 ms kept at most
    static constexpr double SAMPLES_PER_MS = 88.2;

    // Producer: appends whole frames (an odd last sample is left out) and marks the ring primed.
    // What does not fit is dropped; the consumer trims what lies beyond MAX_SAMPLES, oldest first.
    void push(std::span<const int16_t> samples);
    // Producer: samples waiting, at most MAX_SAMPLES.
    std::size_t queued() const;
    double queued_ms() const { return double(queued()) / SAMPLES_PER_MS; }

    // Consumer: drops the oldest samples beyond MAX_SAMPLES (once per device buffer).
    void trim();
    // Consumer: the next frame, or false when none is waiting.
    bool pop_frame(int16_t& left, int16_t& right);

    std::atomic<uint64_t> underruns{0};  // device buffers that ran short after the first push
    std::atomic<bool> primed{false};
    std::atomic<bool> stopped{false};  // the output stopped for good (nothing sets it yet)

private:
    // Room for the cap and one emulation pass beyond it.
    static constexpr std::size_t CAPACITY = 32768;
    boost::lockfree::spsc_queue<int16_t, boost::lockfree::capacity<CAPACITY>> ring_;
};

// The device callback's state: linear interpolation from 44.1 kHz to the device rate, channel 0
// left and 1 right (even channels left, odd right; a mono device gets the left signal).
struct Resampler {
    Resampler(uint32_t channels, uint32_t rate)
        : channels(channels ? channels : 1), step(44100.0 / double(rate ? rate : 44100)) {}

    // Fills `frames` frames of `channels` floats, counting one underrun when the ring ran dry
    // after it was primed. Allocates nothing and never waits.
    void fill(float* out, std::size_t frames, AudioQueue& ring);

    uint32_t channels;
    double step;
    double phase = 0.0;
    float prev[2] = {0.0f, 0.0f};
    float cur[2] = {0.0f, 0.0f};
};

// The buffer setting of a stream: the device's own, or N frames.
struct BufferSize {
    std::optional<uint32_t> frames;
    std::string text() const;  // "Default" or "Fixed(N)"
    bool operator==(const BufferSize&) const = default;
};

// What the default output device offers.
struct DeviceInfo {
    std::string name;
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::string format;  // the format the stream would carry; "F32" is the one taken
    std::optional<std::pair<uint32_t, uint32_t>> buffer_range;  // frames, when the device says
};

struct StreamConfig {
    uint32_t channels = 2;
    uint32_t rate = 44100;
    BufferSize buffer;
};

// A built stream: silent until `play`, stopped when destroyed.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual std::expected<void, std::string> play() = 0;
    // The frames per callback the device settled on (0 when unknown).
    virtual uint32_t buffer_frames() const = 0;
    // The device's own latency in frames, as the library reports it (0 when unknown).
    virtual uint64_t latency_frames() const = 0;
};

// Called on the device's thread: `frames` frames of interleaved floats to fill.
using DataCallback = std::function<void(float* out, std::size_t frames)>;
// Called on the device's thread with the library's text of an error while the stream runs.
using ErrorCallback = std::function<void(const std::string& text)>;

// The audio library as the runner uses it.
class AudioHost {
public:
    virtual ~AudioHost() = default;
    virtual std::expected<DeviceInfo, std::string> default_output() = 0;
    virtual std::expected<std::unique_ptr<AudioStream>, std::string> build(const StreamConfig& config,
                                                                             DataCallback data,
                                                                             ErrorCallback error) = 0;
};

// Where report lines go (without their line feed): `progress` in the program.
using LineSink = std::function<void(const std::string& line)>;

// Builds the float stream over the ring (not yet playing): the resampler as its data callback,
// "audio: {}" lines for its errors.
std::expected<std::unique_ptr<AudioStream>, std::string> output_stream(AudioHost& host, const StreamConfig& config,
                                                                         std::shared_ptr<AudioQueue> ring,
                                                                         LineSink report);

// The output of a live run: the default device at its own rate and channel count, `buffer` frames
// when asked and taken; the "audio: ..." lines, or "audio off: {}" and no stream.
std::unique_ptr<AudioStream> open_output(AudioHost& host, std::optional<uint32_t> buffer,
                                         std::shared_ptr<AudioQueue> ring, const LineSink& report);

}  // namespace zt9::live
