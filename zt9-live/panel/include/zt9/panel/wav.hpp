// Recordings of what the instrument plays: 44100 Hz, 16-bit stereo WAV files that are never
// overwritten, readable even when the recording is cut short (the header is kept up to date
// every two seconds of audio), and that stop by themselves before the format's 4 GB limit.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zt9/panel/wav_header.hpp"

namespace zt9::wav {

enum class Platform { Linux, MacOs, Windows };
#if defined(_WIN32)
inline constexpr Platform HOST = Platform::Windows;
#elif defined(__APPLE__)
inline constexpr Platform HOST = Platform::MacOs;
#else
inline constexpr Platform HOST = Platform::Linux;
#endif

// Reads an environment variable: nothing when it is not set.
using Env = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
std::optional<std::string> process_env(const char* name);

// The system's temporary folder on a platform, from its environment.
std::filesystem::path temp_folder(const Env& env, Platform p);
// Where recordings may go, in the order they are tried: Music/zt9-emu in the user's home
// (HOME, or USERPROFILE on Windows; skipped when unset), then zt9-emu in the temporary folder.
std::vector<std::filesystem::path> record_folders(const Env& env, const std::filesystem::path& temp, Platform p);
// The first of the folders that exists or can be made with its parents.
std::expected<std::filesystem::path, std::string> pick_folder(const std::vector<std::filesystem::path>& folders);

// A recording's name for its file: ASCII letters and digits kept, every other character (however
// many bytes it takes) "-", then "-" trimmed at both ends.
std::string clean_name(std::string_view name);
// "zt9-{cleaned name}-{seconds}".
std::string stem(std::string_view name, uint64_t seconds);

// The open file under a recording. Errors are the system's message.
class File {
public:
    virtual ~File() = default;
    virtual std::optional<std::string> write(std::span<const uint8_t> bytes) = 0;
    virtual std::optional<std::string> seek(uint64_t offset) = 0;
    virtual std::optional<std::string> seek_end() = 0;
    virtual std::optional<std::string> close() = 0;
};

// Creates `path` only when nothing is there yet (permissions 0666 before the process's mask);
// nothing means the name exists, or the error is returned.
struct OpenResult {
    std::unique_ptr<File> file;
    bool exists = false;
    std::string error;
};
OpenResult open_new(const std::filesystem::path& path);

class Wav {
public:
    // A new recording named after `name` in the first usable recording folder.
    static std::expected<Wav, std::string> create(std::string_view name);
    // "{stem}.wav" in `folder`, or the first free "{stem}-{i}.wav" for i = 2..1000.
    static std::expected<Wav, std::string> create_in(const std::filesystem::path& folder, std::string_view stem);
    // A recording over a file that is already open (the header goes into the buffer).
    Wav(std::filesystem::path path, std::unique_ptr<File> file);

    Wav(Wav&&) noexcept;
    Wav& operator=(Wav&&) noexcept;
    ~Wav();

    // Appends interleaved left/right samples; only whole frames are kept. Failures stop the
    // recording and are kept for finish().
    void write(std::span<const int16_t> samples);
    // Rewrites the header with the sizes so far.
    std::optional<std::string> patch();
    // Completes the header, closes the file and answers its path, or "{path}: {what went wrong}".
    std::expected<std::filesystem::path, std::string> finish() &&;

    const std::filesystem::path& path() const { return path_; }
    uint64_t frames() const { return frames_; }
    const std::optional<std::string>& error() const { return error_; }
    // The most frames it takes before it stops by itself (MAX_FRAMES; lower in tests).
    void set_frame_limit(uint64_t frames) { limit_ = frames; }

private:
    std::optional<std::string> flush();

    std::filesystem::path path_;
    std::unique_ptr<File> file_;
    uint64_t frames_ = 0;
    uint64_t patched_ = 0;
    uint64_t limit_ = MAX_FRAMES;
    std::optional<std::string> error_;
    std::size_t used_ = 0;
    uint64_t on_disk_ = 0;  // bytes of the buffer that reached the file
    std::unique_ptr<uint8_t[]> buf_;
};

}  // namespace zt9::wav
