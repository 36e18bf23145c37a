/*
 * Records 16-bit stereo sound into a new WAV file whose header is brought up to date as the file
 * grows. create finds a folder and an unused name, write packs samples into a buffer that flush
 * sends to the file, and patch rewrites the header with the frame count so far. A failure in write
 * is kept in error_, which turns later writes into no-ops until finish reports it. Dropping the
 * object without finish flushes and closes, but leaves the header behind the data and reports
 * nothing.
 */
#include "zt9/panel/wav.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zt9::wav {

namespace {

constexpr std::size_t BUFFER = 8192;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    // Byte by byte, lowest first, so the file is little-endian as WAV requires, whatever the
    // machine's own order.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string error_text(int e) { return std::strerror(e); }

// A plain file descriptor: POSIX calls here, their CRT namesakes on Windows.
class FdFile final : public File {
public:
    explicit FdFile(int fd) : fd_(fd) {}
    ~FdFile() override {
        if (fd_ >= 0) close();
    }
    std::optional<std::string> write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
#if defined(_WIN32)
            // _write takes an unsigned count and returns an int, so one call is capped at 1 GiB to
            // fit both.
            int n = ::_write(fd_, bytes.data(), unsigned(std::min<std::size_t>(bytes.size(), 1u << 30)));
#else
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
#endif
            if (n < 0) {
                if (errno == EINTR) continue;
                return error_text(errno);
            }
            // A call may take fewer bytes than it was given; the loop carries on with the rest.
            bytes = bytes.subspan(std::size_t(n));
        }
        return std::nullopt;
    }
    std::optional<std::string> seek(uint64_t offset) override { return to(int64_t(offset), SEEK_SET); }
    std::optional<std::string> seek_end() override { return to(0, SEEK_END); }
    std::optional<std::string> close() override {
        int fd = fd_;
        // Cleared before the call, so that the destructor does not close the same descriptor
        // again, even when closing fails.
        fd_ = -1;
#if defined(_WIN32)
        if (::_close(fd) != 0) return error_text(errno);
#else
        if (::close(fd) != 0) return error_text(errno);
#endif
        return std::nullopt;
    }

private:
    std::optional<std::string> to(int64_t offset, int whence) {
#if defined(_WIN32)
        if (::_lseeki64(fd_, offset, whence) < 0) return error_text(errno);
#else
        if (::lseek(fd_, off_t(offset), whence) < 0) return error_text(errno);
#endif
        return std::nullopt;
    }
    int fd_;
};

uint64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch gives a negative count, which would turn into a huge unsigned
    // number.
    return s < 0 ? 0 : uint64_t(s);
}

}  // namespace

std::array<uint8_t, HEADER> header(uint32_t data_bytes) {
    std::array<uint8_t, HEADER> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 1000 frames are 4000 data bytes and give 4036. The
    // sum must fit 32 bits, so data_bytes may be at most 4294967259.
    put32(&h[4], 36 + data_bytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16);
    put16(&h[20], 1);  // PCM
    put16(&h[22], 2);  // channels
    put32(&h[24], RATE);
    put32(&h[28], RATE * 4);  // bytes per second
    put16(&h[32], 4);         // bytes per frame
    put16(&h[34], 16);        // bits per sample
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::filesystem::path temp_folder(const Env& env, Platform p) {
    if (p == Platform::Windows) {
        // The order GetTempPath follows.
        for (const char* name : {"TMP", "TEMP", "USERPROFILE"})
            if (auto v = env(name); v && !v->empty()) return *v;
        return "C:\\Windows\\Temp";
    }
    if (auto v = env("TMPDIR"); v && !v->empty()) return *v;
    return "/tmp";
}

std::vector<std::filesystem::path> record_folders(const Env& env, const std::filesystem::path& temp, Platform p) {
    std::vector<std::filesystem::path> v;
    if (auto home = env(p == Platform::Windows ? "USERPROFILE" : "HOME"))
        v.push_back(std::filesystem::path(*home) / "Music" / "zt9-emu");
    v.push_back(temp / "zt9-emu");
    return v;
}

std::expected<std::filesystem::path, std::string> pick_folder(const std::vector<std::filesystem::path>& folders) {
    for (auto& f : folders) {
        std::error_code ec;
        std::filesystem::create_directories(f, ec);
        // A folder that already exists is no error for create_directories. The first usable entry
        // wins, so the order of the list is the order of preference.
        if (!ec && std::filesystem::is_directory(f, ec)) return f;
    }
    return std::unexpected(std::string("no folder to record into (Music/zt9-emu, nor the temporary folder)"));
}

std::string clean_name(std::string_view name) {
    std::string s;
    bool in_multibyte = false;
    for (unsigned char c : name) {
        // The continuation bytes of a character already turned into "-" add nothing.
        if ((c & 0xC0) == 0x80 && in_multibyte) continue;
        // Set by any byte from 0x80 up, so a two-byte letter gives one dash, not two. Dashes are
        // trimmed only at the ends: "(Lead 1)" becomes "Lead-1", and a name with nothing to keep
        // becomes empty.
        in_multibyte = c >= 0x80;
        bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        s.push_back(keep ? char(c) : '-');
    }
    std::size_t b = s.find_first_not_of('-');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of('-') - b + 1);
}

std::string stem(std::string_view name, uint64_t seconds) { return fmt::format("zt9-{}-{}", clean_name(name), seconds); }

OpenResult open_new(const std::filesystem::path& path) {
#if defined(_WIN32)
    // Without _O_BINARY the CRT would write each 0x0A byte of the samples as two bytes.
    int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL makes an existing file an error instead of opening it, so an earlier recording is not
    // written over.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd >= 0) return {std::make_unique<FdFile>(fd), false, {}};
    if (errno == EEXIST) return {nullptr, true, error_text(EEXIST)};
    return {nullptr, false, error_text(errno)};
}

std::expected<Wav, std::string> Wav::create(std::string_view name) {
    auto folder = pick_folder(record_folders(process_env, temp_folder(process_env, HOST), HOST));
    if (!folder) return std::unexpected(folder.error());
    return create_in(*folder, stem(name, now_seconds()));
}

std::expected<Wav, std::string> Wav::create_in(const std::filesystem::path& folder, std::string_view stem) {
    std::string last;
    // Only a taken name leads to another try: "a.wav", then "a-2.wav", up to "a-1000.wav". Any
    // other error ends the search at once, as a new number would not help.
    for (int i = 1; i <= 1000; ++i) {
        auto path = folder / (i == 1 ? fmt::format("{}.wav", stem) : fmt::format("{}-{}.wav", stem, i));
        auto r = open_new(path);
        if (r.file) return Wav(std::move(path), std::move(r.file));
        if (!r.exists) return std::unexpected(r.error);
        last = r.error;
    }
    return std::unexpected(last);
}

Wav::Wav(std::filesystem::path path, std::unique_ptr<File> file)
    : path_(std::move(path)), file_(std::move(file)), buf_(new uint8_t[BUFFER]) {
    // The header goes through the buffer like the samples, so the first flush puts it at the start
    // of the file. It says zero frames until the first patch.
    auto h = header(0);
    std::memcpy(buf_.get(), h.data(), h.size());
    used_ = h.size();
}

// The moved-from object has no file_, so its destructor and write do nothing.
Wav::Wav(Wav&&) noexcept = default;
Wav& Wav::operator=(Wav&&) noexcept = default;

Wav::~Wav() {
    // Dropped without finish: what is buffered still reaches the file; the header stays as of
    // the last patch.
    if (file_) {
        flush();
        file_->close();
    }
}

std::optional<std::string> Wav::flush() {
    if (used_ == 0) return std::nullopt;
    auto e = file_->write(std::span<const uint8_t>(buf_.get(), used_));
    if (e) {
        // The buffer is lost: count only the frames that reached the file, so that the final
        // header describes whole frames that are there.
        frames_ = on_disk_ > HEADER ? (on_disk_ - HEADER) / 4 : 0;
    } else {
        on_disk_ += used_;
    }
    used_ = 0;
    return e;
}

void Wav::write(std::span<const int16_t> samples) {
    if (error_ || !file_) return;
    // Samples, two to a frame; std::min keeps the subtraction from going below zero.
    uint64_t room = 2 * (limit_ - std::min(limit_, frames_));
    // Rounded down to whole frames: of 5 samples 4 are taken and the last is dropped, so left and
    // right cannot swap.
    std::size_t n = std::size_t(std::min<uint64_t>(samples.size(), room)) & ~std::size_t(1);
    for (std::size_t i = 0; i < n;) {
        // The 44 header bytes leave 4074 samples in the first buffer, and an empty one holds 4096.
        // Both are even, so a flush here ends on a whole frame.
        std::size_t take = std::min(n - i, (BUFFER - used_) / 2);
        for (std::size_t k = 0; k < take; ++k) put16(&buf_[used_ + 2 * k], uint16_t(samples[i + k]));
        used_ += 2 * take;
        i += take;
        frames_ += take / 2;
        if (used_ == BUFFER) {
            if (auto e = flush()) {
                error_ = fmt::format("writing stopped: {}", *e);
                return;
            }
        }
    }
    if (frames_ >= limit_) {
        error_ = "stopped at the 4 GB a WAV can hold";
    } else if (frames_ - patched_ >= PATCH_EVERY) {
        if (auto e = patch()) error_ = fmt::format("writing stopped: {}", *e);
    }
}

// The order matters: flush appends at the end of the file, so it must come before the seek to the
// header, and seek_end must follow or the next samples would overwrite the start.
std::optional<std::string> Wav::patch() {
    if (!file_) return error_text(EBADF);
    if (auto e = flush()) return e;
    if (auto e = file_->seek(0)) return e;
    auto h = header(uint32_t(4 * frames_));
    if (auto e = file_->write(h)) return e;
    if (auto e = file_->seek_end()) return e;
    patched_ = frames_;
    return std::nullopt;
}

// patch runs even after write has failed: the buffer is empty by then, and the header can still be
// set to the frames counted. The file is closed whatever patch returned. An error kept by write is
// reported ahead of one from patch or close.
std::expected<std::filesystem::path, std::string> Wav::finish() && {
    auto failed = patch();
    if (file_) {
        auto closed = file_->close();
        if (!failed) failed = closed;
        file_.reset();
    }
    if (error_) return std::unexpected(fmt::format("{}: {}", path_.string(), *error_));
    if (failed) return std::unexpected(*failed);
    return path_;
}

}  // namespace zt9::wav
