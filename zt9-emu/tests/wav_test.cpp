// The WAV file of a run's audio, and the whole-or-nothing output files under it.
#include <gtest/gtest.h>

#include "outfile.hpp"
#include "tmpdir.hpp"
#include "wav.hpp"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace zt9::emu;
using zt9::emu::test::read_bytes;
using zt9::emu::test::TmpDir;

// Six samples make 12 data bytes, so the RIFF size is 36 + 12 = 48. The other header fields must
// agree with each other: 0xAC44 is 44100 frames a second, and 0x2B110 is 176400 bytes a second, 4
// bytes a frame.
TEST(Wav, HeaderAndLittleEndianSamples) {
    TmpDir d;
    const std::vector<int16_t> s = {1, -1, 0x1234, -32768, 32767, 0};
    std::string path = d.file("out.wav");
    ASSERT_TRUE(write_wav(path, s));
    auto b = read_bytes(path);
    const std::vector<uint8_t> want = {
        'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0,
        1, 0, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0, 0,
    };
    EXPECT_EQ(b, want);
    // wav_seconds takes samples, not frames: six samples over two channels last 3 / 44100 seconds.
    EXPECT_DOUBLE_EQ(wav_seconds(s.size()), 6 * 0.5 / 44100);
}

TEST(Wav, SilentRunGivesAnEmptyDataChunk) {
    TmpDir d;
    ASSERT_TRUE(write_wav(d.file("e.wav"), {}));
    auto b = read_bytes(d.file("e.wav"));
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(b[4], 36);
    EXPECT_EQ(b[40], 0);
    EXPECT_EQ(wav_seconds(0), 0.0);
}

TEST(Wav, LongAudioPassesThroughTheBuffer) {
    TmpDir d;
    std::vector<int16_t> s(100003);
    // From i = 4682 the product passes 32767 and the cast wraps it, so negative samples are
    // covered too.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i * 7);
    ASSERT_TRUE(write_wav(d.file("l.wav"), s));
    auto b = read_bytes(d.file("l.wav"));
    ASSERT_EQ(b.size(), 44 + 2 * s.size());
    // Looks at the first sample, both sides of index 4096 and the last one. The cast to int16_t
    // restores the sign after the two bytes are joined.
    for (size_t i : {size_t(0), size_t(4095), size_t(4096), size_t(100002)})
        EXPECT_EQ(int16_t(b[44 + 2 * i] | b[45 + 2 * i] << 8), s[i]) << i;
}

TEST(Wav, SizesMustFitTheHeader) {
    EXPECT_TRUE(wav_fits(0));
    // The largest count that fits is 2147483629: twice that plus 36 is 0xFFFFFFFE. One sample more
    // gives 0x100000000, which no longer fits in 32 bits.
    EXPECT_TRUE(wav_fits((0xFFFFFFFFull - 36) / 2));
    EXPECT_FALSE(wav_fits((0xFFFFFFFFull - 36) / 2 + 1));
}

TEST(Wav, FailuresLeaveNothingBehind) {
    TmpDir d;
    auto r = write_wav(d.file("nodir/out.wav"), std::vector<int16_t>{1, 2});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::strerror(ENOENT));
    // A directory holding the target name makes the write fail at a different point from a missing
    // parent. The final listing shows that no partial file stays beside it.
    std::filesystem::create_directory(d.path / "taken");
    EXPECT_FALSE(write_wav(d.file("taken"), std::vector<int16_t>{1, 2}));
    EXPECT_EQ(d.entries(), std::vector<std::string>{"taken"});
}

TEST(OutFile, ReplacesTheTargetOnlyOnCommit) {
    TmpDir d;
    std::string path = d.write("t.bin", "old");
    {
        auto f = OutFile::create(path);
        ASSERT_TRUE(f);
        const uint8_t bytes[] = {'n', 'e', 'w'};
        f->write(bytes);
        // Dropped without commit: the target stays, the new file goes.
    }
    EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(d.entries(), std::vector<std::string>{"t.bin"});
    const uint8_t bytes[] = {'n', 'e', 'w'};
    ASSERT_TRUE(write_whole_file(path, bytes));
    EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

TEST(OutFile, PermissionsFollowTheFileCreationMask) {
    TmpDir d;
    mode_t old = umask(022);
    const uint8_t b[] = {1};
    ASSERT_TRUE(write_whole_file(d.file("p.bin"), b));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(d.file("p.bin").c_str(), &st), 0);
    // 0666 with the mask 022 taken off is 0644; a file left with owner-only 0600 would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
