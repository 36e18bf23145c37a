// LCD pictures as BMP files: layout, colours, and whole-or-nothing writing.
#include <gtest/gtest.h>

#include "bmp.hpp"
#include "tmpdir.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace zt9::emu;
using zt9::emu::test::read_bytes;
using zt9::emu::test::TmpDir;

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// File offset of pixel (x, y): rows are stored bottom-up.
size_t offset_of(size_t x, size_t y) { return 54 + (239 - y) * 720 + x * 3; }
}  // namespace

TEST(Bmp, HeaderFields) {
    std::vector<uint16_t> frame(57600, 0);
    auto b = bmp_bytes(frame);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size(), 172854u);
    EXPECT_EQ(std::string(b->begin(), b->begin() + 2), "BM");
    const std::pair<size_t, uint32_t> fields32[] = {
        {2, 172854}, {6, 0}, {10, 54}, {14, 40}, {18, 240}, {22, 240}, {30, 0}, {34, 172800}, {38, 0}, {42, 0}, {46, 0}, {50, 0},
    };
    for (auto [at, v] : fields32) EXPECT_EQ(le32(*b, at), v) << "offset " << at;
    EXPECT_EQ(le16(*b, 26), 1);   // planes
    EXPECT_EQ(le16(*b, 28), 24);  // bits per pixel
    EXPECT_TRUE(std::all_of(b->begin() + 54, b->end(), [](uint8_t x) { return x == 0; }));
    std::fill(frame.begin(), frame.end(), 0xFFFF);
    auto w = bmp_bytes(frame);
    EXPECT_TRUE(std::all_of(w->begin() + 54, w->end(), [](uint8_t x) { return x == 0xFF; }));
}

TEST(Bmp, ColoursWidenByFloorAndRowsRunBottomUp) {
    struct Case {
        uint16_t pixel;
        uint8_t blue, green, red;
    };
    const Case cases[] = {
        {0xF800, 0, 0, 255},   {0x07E0, 0, 255, 0}, {0x001F, 255, 0, 0}, {0x0821, 8, 4, 8},
        {0x0841, 8, 8, 8},     {0xF7DE, 246, 250, 246},  // 5-bit 30, 6-bit 62
        {0x0000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> frame(57600, 0);
        frame[0] = c.pixel;  // top-left
        auto b = bmp_bytes(frame);
        size_t at = offset_of(0, 0);
        EXPECT_EQ(at, 172134u);
        EXPECT_EQ((*b)[at], c.blue) << std::hex << c.pixel;
        EXPECT_EQ((*b)[at + 1], c.green) << std::hex << c.pixel;
        EXPECT_EQ((*b)[at + 2], c.red) << std::hex << c.pixel;
    }
    std::vector<uint16_t> frame(57600, 0);
    frame[57360] = 0x001F;      // bottom-left: the first pixel of the file
    frame[239 * 240 + 239] = 0xF800;  // bottom-right
    frame[5 * 240 + 7] = 0x07E0;
    auto b = bmp_bytes(frame);
    EXPECT_EQ((*b)[54], 255);
    EXPECT_EQ((*b)[54 + 239 * 3 + 2], 255);
    EXPECT_EQ((*b)[offset_of(7, 5) + 1], 255);
    EXPECT_EQ(std::count_if(b->begin() + 54, b->end(), [](uint8_t x) { return x != 0; }), 3);
}

TEST(Bmp, ShortFrameIsRefused) {
    std::vector<uint16_t> frame(57599, 0);
    EXPECT_FALSE(bmp_bytes(frame));
    TmpDir d;
    auto r = write_bmp(d.file("x.bmp"), frame);
    EXPECT_FALSE(r);
    EXPECT_TRUE(d.entries().empty());
}

TEST(Bmp, WrittenWholeOrNotAtAll) {
    TmpDir d;
    std::vector<uint16_t> a(57600, 0x1234), b(57600, 0xF800);
    std::string path = d.file("lcd.bmp");
    ASSERT_TRUE(write_bmp(path, a));
    ASSERT_TRUE(write_bmp(path, b));
    EXPECT_EQ(d.entries(), std::vector<std::string>{"lcd.bmp"});
    EXPECT_EQ(read_bytes(path), *bmp_bytes(b));

    // A folder that does not exist: the system's message, and nothing created.
    auto missing = write_bmp(d.file("no/lcd.bmp"), a);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
    // A target that cannot be replaced leaves it as it was, without a stray file beside it.
    std::filesystem::create_directory(d.path / "work");
    auto dir = write_bmp(d.file("work"), a);
    EXPECT_FALSE(dir);
    EXPECT_TRUE(std::filesystem::is_directory(d.path / "work"));
    auto names = d.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lcd.bmp", "work"}));
}

TEST(Bmp, StandardToolsReadIt) {
    if (std::system("command -v file >/dev/null 2>&1") != 0) GTEST_SKIP() << "no file(1)";
    TmpDir d;
    std::string path = d.file("lcd.bmp");
    ASSERT_TRUE(write_bmp(path, std::vector<uint16_t>(57600, 0x07E0)));
    std::FILE* p = popen(("file -b '" + path + "'").c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string what(buf, n);
    EXPECT_NE(what.find("PC bitmap"), std::string::npos) << what;
    EXPECT_NE(what.find("240 x 240 x 24"), std::string::npos) << what;
}
