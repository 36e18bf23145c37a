// panel_shot, run as a program: its pictures, probed where the colours are exact.
#include <gtest/gtest.h>

#include "tmpdir.hpp"

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

using zt9::panel::test::read_bytes;
using zt9::panel::test::TmpDir;

namespace {

// The exit status tells the tests how the program ended; -1 means it did not exit normally, so it
// matches no expected code. The shell splits `args` at spaces, and both output streams are
// dropped.
int run(const std::string& args) {
    std::string cmd = std::string(PANEL_SHOT) + " " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Rows are packed RGB bytes without padding, top row first. `at` returns 0xRRGGBB and checks no
// bounds, so tests assert the size before probing; a picture that failed to parse has width and
// height 0.
struct Picture {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(unsigned x, unsigned y) const {
        const uint8_t* p = &rgb[3 * (std::size_t(y) * w + x)];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

Picture read_ppm(const std::filesystem::path& path) {
    auto b = read_bytes(path);
    Picture p;
    std::string head(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 32));
    int used = 0;
    // `%n` is not counted in sscanf's result, hence 2 for the two sizes. `used` stays 0 unless the
    // 255 matched too, and otherwise gives the offset where the pixels start.
    if (std::sscanf(head.c_str(), "P6\n%u %u\n255\n%n", &p.w, &p.h, &used) != 2 || used == 0) return {};
    p.rgb.assign(b.begin() + used, b.end());
    return p;
}

uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The PNGs panel_shot writes: one IDAT chunk of unfiltered RGB rows.
Picture read_png(const std::filesystem::path& path) {
    auto b = read_bytes(path);
    Picture p;
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC), which puts the width at 16 and the height at 20.
    if (b.size() < 33 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return p;
    p.w = be32(b, 16);
    p.h = be32(b, 20);
    std::size_t at = 8;
    std::vector<uint8_t> z;
    while (at + 12 <= b.size()) {
        uint32_t n = be32(b, at);
        std::string type(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
        if (type == "IDAT") z.insert(z.end(), b.begin() + long(at) + 8, b.begin() + long(at) + 8 + n);
        // Length, type and CRC take 12 bytes around the n data bytes; the CRC is not checked.
        at += 12 + n;
    }
    std::vector<uint8_t> raw(std::size_t(p.h) * (1 + 3 * std::size_t(p.w)));
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, z.data(), uLong(z.size())) != Z_OK) return {};
    for (unsigned y = 0; y < p.h; ++y) {
        // Each row starts with a filter byte, skipped here: at width 1920 a row is 5761 bytes, of
        // which 5760 are pixels.
        auto row = raw.begin() + long(y) * long(1 + 3 * p.w) + 1;
        p.rgb.insert(p.rgb.end(), row, row + 3 * long(p.w));
    }
    return p;
}

}  // namespace

TEST(PanelShot, ThemesAndLcdFills) {
    TmpDir d;
    auto out = d.path / "out.ppm";
    ASSERT_EQ(run("--theme default " + out.string()), 0);
    auto p = read_ppm(out);
    ASSERT_EQ(p.w, 1280u);
    ASSERT_EQ(p.h, 820u);
    EXPECT_EQ(p.at(20, 400), 0x54575Cu);
    EXPECT_EQ(p.at(0, 0), 0x18191Bu);
    ASSERT_EQ(run("--theme purple --lcd 0xFFFF " + out.string()), 0);
    p = read_ppm(out);
    EXPECT_EQ(p.at(20, 400), 0xAB82BFu);
    EXPECT_EQ(p.at(370, 42), 0xFFFFFFu);
    EXPECT_EQ(p.at(849, 521), 0xFFFFFFu);
    // The value is hexadecimal with or without 0x. In RGB565, 0x0841 is red 1, green 2, blue 1,
    // shifted up to 8, 8, 8.
    ASSERT_EQ(run("--lcd 0841 " + out.string()), 0);
    EXPECT_EQ(read_ppm(out).at(370, 42), 0x080808u);
    ASSERT_EQ(run("--lcd 0x0020 " + out.string()), 0);
    EXPECT_EQ(read_ppm(out).at(849, 521), 0x000400u);
}

TEST(PanelShot, KpxAsPng) {
    TmpDir d;
    auto out = d.path / "kpx.png";
    ASSERT_EQ(run("--board kpx --fader 0=1023 --lcd 0xF800 " + out.string()), 0);
    auto p = read_png(out);
    ASSERT_EQ(p.w, 1920u);
    ASSERT_EQ(p.h, 880u);
    EXPECT_EQ(p.at(0, 0), 0x18191Bu);
    EXPECT_EQ(p.at(262, 44), 0xFF0000u);
    EXPECT_EQ(p.at(741, 523), 0xFF0000u);
    // `--fader` counts from 0, so 0=1023 moves the first cap; the second, 92 pixels right, stays
    // at 0.
    EXPECT_EQ(p.at(1561, 83), 0xE6E6E2u);   // fader 1 at the top
    EXPECT_EQ(p.at(1653, 323), 0xE6E6E2u);  // fader 2 at the bottom
}

TEST(PanelShot, RefusedArguments) {
    TmpDir d;
    auto out = (d.path / "x.ppm").string();
    EXPECT_EQ(run("--theme Default " + out), 2);
    EXPECT_EQ(run("--board kp " + out), 2);
    EXPECT_EQ(run("--lcd 10000 " + out), 2);
    EXPECT_EQ(run("--led 41=1 " + out), 2);         // the ZT-9 has controls 0..40
    EXPECT_EQ(run("--board kpx --led 3=1 " + out), 2);  // the KPX-37 lights only buttons
    EXPECT_EQ(run("--master 1024 " + out), 2);
    EXPECT_EQ(run(""), 2);
    // One check after all the refusals: none of them may have created the output.
    EXPECT_FALSE(std::filesystem::exists(out));
    // Valid arguments but a missing directory: failing to write gives 1, not 2.
    EXPECT_EQ(run((d.path / "no" / "x.ppm").string()), 1);
}
