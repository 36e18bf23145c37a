/*
 * Implements the audio host and stream interfaces on RtAudio, turning its exceptions into error
 * values. The host creates the library object, looks up the default device and hands the object
 * over to the stream it builds, so a later build starts with a new one. The stream passes the
 * device's callback on to the data function. Errors from a running stream arrive through a
 * process-wide pointer guarded by a mutex.
 */
#include "audio_rtaudio.hpp"

#include "machine.hpp"
#include "sound_systems.hpp"

#include <rtaudio/RtAudio.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace zt9::live {

namespace {

// RtAudio's error kinds in the words the runner reports stream errors with.
std::string error_text(const RtAudioError& e) {
    // Only the default case passes on the library's own message; the others replace it with a
    // fixed sentence.
    switch (e.getType()) {
    case RtAudioError::INVALID_DEVICE:
    case RtAudioError::NO_DEVICES_FOUND:
        return "The requested device is no longer available. For example, it has been unplugged.";
    case RtAudioError::INVALID_PARAMETER:
        return "The requested stream configuration is not supported by the device.";
    case RtAudioError::INVALID_USE:
        return "The requested device does not support this capability (invalid argument)";
    default:
        return fmt::format("A backend-specific error has occurred: {}", e.getMessage());
    }
}

// RtAudio's error callback carries no user data: the one stream of the process reports through
// this.
std::mutex error_mutex;
// Points at the error_ member of the stream opened last, or is null. Read and write it with
// error_mutex held.
ErrorCallback* stream_error = nullptr;

void on_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    std::lock_guard g(error_mutex);
    // The call is made under the lock, so a stream being destroyed waits until its callback has
    // returned. The callback must therefore not open or destroy a stream itself, as the mutex
    // isn't recursive.
    if (stream_error) (*stream_error)(text);
}

class RtStream final : public AudioStream {
public:
    RtStream(std::unique_ptr<RtAudio> audio, DataCallback data, ErrorCallback error)
        : audio_(std::move(audio)), data_(std::move(data)), error_(std::move(error)) {}

    ~RtStream() override {
        {
            std::lock_guard g(error_mutex);
            // Clears the pointer only if it is still this stream's, so that destroying an older
            // stream doesn't silence a newer one.
            if (stream_error == &error_) stream_error = nullptr;
        }
        try {
            // Stopping and closing come before the members go away, because the device's thread
            // calls data_ through this object. Exceptions are swallowed, as one leaving a
            // destructor would end the program.
            if (audio_->isStreamRunning()) audio_->stopStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const RtAudioError&) {
        }
    }

    std::expected<void, std::string> open(const StreamConfig& config, unsigned device) {
        RtAudio::StreamParameters out;
        out.deviceId = device;
        out.nChannels = config.channels;
        out.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.streamName = "zt9-live";
        // Both input and output: RtAudio reads the requested size from here and writes back the
        // one it settled on. Zero leaves the choice to the library.
        frames_ = config.buffer.frames.value_or(0);
        {
            std::lock_guard g(error_mutex);
            // Registered before the stream is opened, so an error reported during opening already
            // has somewhere to go.
            stream_error = &error_;
        }
        try {
            // RtAudio keeps this object's address for the callback, so the object must stay in
            // place while the stream is open; the host holds it by unique_ptr.
            audio_->openStream(&out, nullptr, RTAUDIO_FLOAT32, config.rate, &frames_, &RtStream::callback, this,
                               &options, &on_error);
        } catch (const RtAudioError& e) {
            return std::unexpected(error_text(e));
        }
        return {};
    }

    std::expected<void, std::string> play() override {
        try {
            audio_->startStream();
        } catch (const RtAudioError& e) {
            return std::unexpected(error_text(e));
        }
        return {};
    }

    uint32_t buffer_frames() const override { return frames_; }
    uint64_t latency_frames() const override {
        try {
            long l = audio_->getStreamLatency();
            return l > 0 ? uint64_t(l) : 0;
        } catch (const RtAudioError&) {
            return 0;
        }
    }

private:
    static int callback(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void* self) {
        static_cast<RtStream*>(self)->data_(static_cast<float*>(out), frames);
        // Zero tells RtAudio to keep the stream going.
        return 0;
    }

    std::unique_ptr<RtAudio> audio_;
    DataCallback data_;
    ErrorCallback error_;
    unsigned int frames_ = 0;
};

class RtHost final : public AudioHost {
public:
    std::expected<DeviceInfo, std::string> default_output() override {
        if (auto e = make(); !e) return std::unexpected(e.error());
        try {
            if (audio_->getDeviceCount() == 0) return std::unexpected(std::string("no output device"));
            // The index is kept for build, which opens the device found here.
            device_ = audio_->getDefaultOutputDevice();
            RtAudio::DeviceInfo info = audio_->getDeviceInfo(device_);
            // A device that couldn't be probed, or has inputs only, counts as having no output.
            if (!info.probed || info.outputChannels == 0)
                return std::unexpected(fmt::format("{}: no output configuration", info.name));
            DeviceInfo d;
            d.name = info.name;
            d.rate = info.preferredSampleRate ? info.preferredSampleRate : 44100;
            // RtAudio gives the largest channel count; the runner plays stereo, or mono on a
            // one-channel device.
            d.channels = std::min(info.outputChannels, 2u);
            // RtAudio converts the device's own formats to floats itself.
            d.format = "F32";
            // buffer_range stays empty, so open_output learns whether a size was accepted from the
            // stream's buffer_frames.
            return d;
        } catch (const RtAudioError& e) {
            return std::unexpected(error_text(e));
        }
    }

    std::expected<std::unique_ptr<AudioStream>, std::string> build(const StreamConfig& config, DataCallback data,
                                                                     ErrorCallback error) override {
        // The object is gone after an earlier build, successful or not. Looking up the default
        // output again creates a new one and refreshes device_ to match it.
        if (!audio_) {
            if (auto d = default_output(); !d) return std::unexpected(d.error());
        }
        // Leaves audio_ null, which is what makes the next make() create a fresh object.
        auto stream = std::make_unique<RtStream>(std::exchange(audio_, nullptr), std::move(data), std::move(error));
        if (auto r = stream->open(config, device_); !r) {
            // A failed stream leaves the library object spent: the next build makes a new one.
            return std::unexpected(r.error());
        }
        return stream;
    }

private:
    std::expected<void, std::string> make() {
        // Repeated lookups reuse the object until a build takes it.
        if (audio_) return {};
        quiet_system_libraries();
        // A running JACK server, else ALSA's "default" device (which reaches PulseAudio where
        // ALSA is set up so); or the system ZT9_AUDIO_API names.
        RtAudio::Api api = jack_running() ? RtAudio::UNIX_JACK : RtAudio::LINUX_ALSA;
        // A name in the environment overrides the automatic choice; an unknown one is an error and
        // doesn't fall back to that choice.
        if (auto name = env_text("ZT9_AUDIO_API")) {
            api = RtAudio::getCompiledApiByName(*name);
            if (api == RtAudio::UNSPECIFIED) return std::unexpected(fmt::format("no audio system {} in this build", *name));
        }
        try {
            audio_ = std::make_unique<RtAudio>(api);
            audio_->showWarnings(false);
        } catch (const RtAudioError& e) {
            return std::unexpected(error_text(e));
        }
        return {};
    }

    std::unique_ptr<RtAudio> audio_;
    unsigned device_ = 0;
};

}  // namespace

std::unique_ptr<AudioHost> rtaudio_host() { return std::make_unique<RtHost>(); }

}  // namespace zt9::live
