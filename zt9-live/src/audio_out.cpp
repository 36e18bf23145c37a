/*
 * Carries samples from the emulation to the audio device and opens the device's stream. The
 * producer pushes stereo frames into a lock-free ring; the device's callback runs the resampler,
 * which first trims old samples and then pops frames as its phase advances. Opening asks the host
 * for its default device, builds a stream around that callback, falls back to the device's own
 * buffer size if needed, and starts playing last.
 */
#include "audio_out.hpp"

#include <fmt/format.h>


namespace zt9::live {

void AudioQueue::push(std::span<const int16_t> samples) {
    // Clearing the lowest bit keeps left and right paired: with room for 7 samples, 6 go in.
    std::size_t n = std::min(samples.size(), ring_.write_available()) & ~std::size_t{1};
    ring_.push(samples.data(), n);
    primed.store(true, std::memory_order_release);
}

std::size_t AudioQueue::queued() const {
    // Works from the free space because that is the producer's side of the queue; read_available
    // belongs to the consumer. The producer can run past MAX_SAMPLES until the next trim, hence
    // the clamp.
    std::size_t n = CAPACITY - ring_.write_available();
    return std::min(n, MAX_SAMPLES);
}

void AudioQueue::trim() {
    std::size_t n = ring_.read_available();
    if (n <= MAX_SAMPLES) return;
    std::size_t drop = (n - MAX_SAMPLES) & ~std::size_t{1};
    int16_t sink[256];
    while (drop > 0) {
        // The queue is emptied by popping into a scratch buffer, at most 256 samples at a time.
        // Only the consumer may do this.
        std::size_t got = ring_.pop(sink, std::min<std::size_t>(drop, 256));
        if (got == 0) break;
        drop -= got;
    }
}

bool AudioQueue::pop_frame(int16_t& left, int16_t& right) {
    int16_t f[2];
    if (ring_.pop(f, 2) != 2) return false;
    left = f[0];
    right = f[1];
    return true;
}

void Resampler::fill(float* out, std::size_t frames, AudioQueue& ring) {
    ring.trim();
    bool short_run = false;
    constexpr float SCALE = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        phase += step;
        // One input frame is taken for each whole step of phase. At 48000 Hz the step is 0.91875:
        // the first output frame takes none, the second reaches 1.8375, takes one and leaves
        // 0.8375. At rates below 44100 Hz one output frame can take several.
        while (phase >= 1.0) {
            prev[0] = cur[0];
            prev[1] = cur[1];
            phase -= 1.0;
            int16_t l, r;
            if (ring.pop_frame(l, r)) {
                cur[0] = float(l) * SCALE;
                cur[1] = float(r) * SCALE;
            } else {
                // A missing frame counts as silence, so the output slides from the last sample to
                // zero by interpolation instead of jumping.
                cur[0] = cur[1] = 0.0f;
                short_run = true;
            }
        }
        const float f = float(phase);
        const float out_l = prev[0] + (cur[0] - prev[0]) * f;
        const float out_r = prev[1] + (cur[1] - prev[1]) * f;
        float* frame = out + i * channels;
        for (uint32_t c = 0; c < channels; ++c) frame[c] = (c & 1) ? out_r : out_l;
    }
    // Counts once per device buffer, however many frames were missing, and not while the ring is
    // still waiting for its first push.
    if (short_run && ring.primed.load(std::memory_order_acquire)) ring.underruns.fetch_add(1);
}

std::string BufferSize::text() const { return frames ? fmt::format("Fixed({})", *frames) : "Default"; }

std::expected<std::unique_ptr<AudioStream>, std::string> output_stream(AudioHost& host, const StreamConfig& config,
                                                                         std::shared_ptr<AudioQueue> ring,
                                                                         LineSink report) {
    auto resampler = std::make_shared<Resampler>(config.channels, config.rate);
    // The callback shares ownership of the resampler and the ring, so both live as long as the
    // stream holds it.
    DataCallback data = [resampler, ring](float* out, std::size_t frames) { resampler->fill(out, frames, *ring); };
    ErrorCallback error = [report](const std::string& text) { report("audio: " + text); };
    return host.build(config, std::move(data), std::move(error));
}

std::unique_ptr<AudioStream> open_output(AudioHost& host, std::optional<uint32_t> buffer,
                                         std::shared_ptr<AudioQueue> ring, const LineSink& report) {
    auto off = [&](const std::string& why) -> std::unique_ptr<AudioStream> {
        report("audio off: " + why);
        return nullptr;
    };
    auto dev = host.default_output();
    if (!dev) return off(dev.error());
    if (dev->format != "F32") return off(fmt::format("output format {} not handled (f32 only)", dev->format));

    StreamConfig config{dev->channels, dev->rate, {}};
    if (buffer) {
        // Without a range from the device the requested size is simply tried.
        if (dev->buffer_range && (*buffer < dev->buffer_range->first || *buffer > dev->buffer_range->second))
            report(fmt::format("audio: the device does not take a {}-frame buffer ({}..{}); its own it is", *buffer,
                               dev->buffer_range->first, dev->buffer_range->second));
        else
            config.buffer.frames = *buffer;
    }
    auto stream = output_stream(host, config, ring, report);
    // A second attempt makes sense only if a fixed size was asked for; otherwise it would repeat
    // the same configuration.
    if (!stream && config.buffer.frames) {
        report(fmt::format("audio: a {} buffer: {}; the device's own it is", config.buffer.text(), stream.error()));
        config.buffer = {};
        stream = output_stream(host, config, ring, report);
    }
    if (!stream) return off(stream.error());
    // The library may settle on another size than the one asked for: the device's own, then.
    const uint32_t got = (*stream)->buffer_frames();
    if (config.buffer.frames && got != 0 && got != *config.buffer.frames) {
        report(fmt::format("audio: the device does not take a {}-frame buffer ({}); its own it is",
                           *config.buffer.frames, got));
        config.buffer = {};
    }
    report(fmt::format("audio: {} at {} Hz, {} channels, buffer {}", dev->name, config.rate, config.channels,
                       config.buffer.text()));
    // On failure the stream is destroyed on return, and the caller gets null as for the other
    // failures.
    if (auto p = (*stream)->play(); !p) return off(p.error());
    return std::move(*stream);
}

}  // namespace zt9::live
