#include "wav.hpp"

#include "outfile.hpp"

#include <algorithm>
#include <cstring>

namespace zt9::emu {

namespace {
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
}  // namespace

bool wav_fits(uint64_t values) { return values <= (uint64_t{0xFFFFFFFF} - 36) / 2; }

std::array<uint8_t, WAV_HEADER> wav_header(uint64_t values) { return wav::header(uint32_t(values * 2)); }

double wav_seconds(uint64_t values) { return double(values) * 0.5 / WAV_RATE; }

std::expected<void, std::string> write_wav(const std::string& path, std::span<const int16_t> samples) {
    if (!wav_fits(samples.size()))
        return std::unexpected(std::string("the audio is longer than the 4 GB a WAV can hold"));
    auto f = OutFile::create(path);
    if (!f) return std::unexpected(f.error());
    auto header = wav_header(samples.size());
    f->write(header);
    uint8_t chunk[4096];
    while (!samples.empty()) {
        size_t n = std::min<size_t>(samples.size(), sizeof chunk / 2);
        for (size_t i = 0; i < n; ++i) put16(&chunk[2 * i], uint16_t(samples[i]));
        f->write(std::span<const uint8_t>(chunk, 2 * n));
        samples = samples.subspan(n);
    }
    return f->commit();
}

}  // namespace zt9::emu
