// Keeping the instrument's memory: a flash save that fails anywhere leaves the previous flash
// file whole, and the report line counts the firmware's operations.
#include "flash_save.hpp"
#include "images.hpp"
#include "machine.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace zt9::live::test {
namespace {

// The disk's operations, cut off at operation number `cut` (from 0) as a power cut would: that
// one and every later one fail and do nothing. With `full`, writes fail with a full disk instead.
class CutOps final : public FileOps {
public:
    explicit CutOps(int cut, bool full = false) : cut_(cut), full_(full) {}
    // Counts the operations tried in power-cut mode, the failed ones included. With full it stays
    // at 0, because dead() returns before counting.
    int ops = 0;

    std::expected<int, std::string> create(const std::string& p) override {
        if (dead()) return std::unexpected(std::string("cut"));
        return disk_ops().create(p);
    }
    std::expected<void, std::string> write(int h, std::span<const uint8_t> b) override {
        // Writes have a count of their own here: with cut 5, writes 0 to 4 reach the disk and the
        // sixth is refused. Create, sync, close and rename go on working, as they do on a full
        // disk.
        if (full_ && writes_++ >= cut_) return std::unexpected(std::string("No space left on device"));
        if (dead()) return std::unexpected(std::string("cut"));
        return disk_ops().write(h, b);
    }
    std::expected<void, std::string> sync(int h) override {
        if (dead()) return std::unexpected(std::string("cut"));
        return disk_ops().sync(h);
    }
    std::expected<void, std::string> close(int h) override {
        if (dead()) {
            (void)disk_ops().close(h);  // the process is gone: its handles with it
            return std::unexpected(std::string("cut"));
        }
        return disk_ops().close(h);
    }
    std::expected<void, std::string> rename(const std::string& a, const std::string& b) override {
        if (dead()) return std::unexpected(std::string("cut"));
        return disk_ops().rename(a, b);
    }
    void remove(const std::string& p) override {
        // The operation that fails as number cut_ leaves ops at cut_ + 1, so the comparison is
        // true only once the cut has happened. Removing is not counted as an operation itself.
        if (!full_ && ops > cut_) return;  // nothing runs after a power cut
        disk_ops().remove(p);
    }

private:
    // The count goes up after the comparison, so cut 0 fails the very first operation and cut 20
    // lets operations 0 to 19 through. Call it once per operation, or the numbering shifts.
    bool dead() { return !full_ && ops++ >= cut_; }
    int cut_;
    bool full_;
    int writes_ = 0;
};

// Leaves idle.bin behind in the folder, and the test of loading a saved flash starts its second
// machine from that same file.
Machine idle_machine(TempDir& d) {
    write_image(d / "idle.bin", idle_image());
    Opts o;
    o.bin = d / "idle.bin";
    o.entry = IMAGE_ENTRY;
    auto m = Machine::create(o);
    EXPECT_TRUE(m.has_value());
    return std::move(*m);
}

TEST(LiveFlash, APowerCutAtAnyOperationKeepsThePreviousFile) {
    TempDir d;
    Machine m = idle_machine(d);
    // The new contents must differ from the old file's 0x11 bytes, or a replaced file could not be
    // told from a kept one.
    std::fill(m.machine.soc.flash.data.begin(), m.machine.soc.flash.data.end(), uint8_t{0x5A});
    const std::string path = d / "flash.bin";
    const std::string old(1048576, '\x11');
    // create, 16 writes of 64 KiB, sync, close, rename: 20 operations.
    for (int cut = 0; cut <= 20; ++cut) {
        // Written afresh each round, since the last round replaces it. The unnamed stream closes
        // at the end of the statement, so the bytes are on file before the save begins.
        std::ofstream(path, std::ios::binary) << old;
        CutOps ops(cut);
        auto r = write_file_whole(path, m.machine.soc.flash.data, ops);
        std::string now = read_all(path);
        // Cut 19 fails the rename itself, the last moment at which the old file can survive. Cut
        // 20 lies past the last operation and shows that the uncut save does replace the file.
        if (cut < 20) {
            EXPECT_FALSE(r.has_value()) << cut;
            EXPECT_TRUE(now == old) << "cut at " << cut;
        } else {
            EXPECT_TRUE(r.has_value());
            EXPECT_TRUE(now == std::string(1048576, '\x5A'));
        }
        // After a cut the remove does nothing, so the temporary file may still be there. Clearing
        // it gives the next round the same start.
        std::remove((path + ".tmp").c_str());
    }
}

TEST(LiveFlash, AFullDiskKeepsThePreviousFileAndLeavesNothingBehind) {
    TempDir d;
    Machine m = idle_machine(d);
    const std::string path = d / "flash.bin";
    std::ofstream(path, std::ios::binary) << std::string(1048576, '\x22');
    // The first write, one in the middle and the last of the sixteen.
    for (int at : {0, 5, 15}) {
        CutOps ops(at, true);
        auto r = write_file_whole(path, m.machine.soc.flash.data, ops);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "No space left on device");
        EXPECT_TRUE(read_all(path) == std::string(1048576, '\x22'));
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

TEST(LiveFlash, MissingFolderIsOneLineAndTheRunGoesOn) {
    TempDir d;
    write_image(d / "idle.bin", idle_image());
    std::filesystem::create_directories(d.path / "work");
    // The folder of the flash file does not exist, and the run may neither create it nor fail
    // because of it.
    Ran r = run_live({"--bin", "idle.bin", "--entry", "0x2000000", "--bench", "10", "--flash", "nofolder/f.bin"}, d.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "nofolder/f.bin: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(d.path / "nofolder"));
}

TEST(LiveFlash, ReportLine) {
    TempDir d;
    Machine m = idle_machine(d);
    auto& f = m.machine.soc.flash;
    testing::internal::CaptureStdout();
    save_flash(m, std::nullopt);  // nothing written, nothing said
    f.cut_count = 3;
    save_flash(m, std::nullopt);
    f.cut_count = 7;
    f.cut_at = 5;
    save_flash(m, std::nullopt);
    f.cut_count = 4;
    // cut_at is still 5 here, but only 4 operations were counted, so the line must not mention a
    // cut that was never reached.
    save_flash(m, std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "flash: 3 erases / programs\nflash: 7 erases / programs, power cut at op 5\nflash: 4 erases / programs\n");
}

TEST(LiveFlash, SavedFlashIsLoadedBackSectorBySector) {
    TempDir d;
    Machine m = idle_machine(d);
    std::vector<uint8_t> image(1048576, 0xFF);
    // The two bytes lie in different sectors, and the rest stays 0xFF. Loading is expected to
    // raise the generation once for each of these two sectors and to leave the others alone.
    image[0x3000] = 0x12;
    image[0xFF000 + 7] = 0x34;
    std::ofstream(d / "flash.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 1048576);
    Opts o;
    o.bin = d / "idle.bin";
    o.entry = IMAGE_ENTRY;
    o.flash = d / "flash.bin";
    // Taken from a machine that loaded no flash file, as the starting value for the comparison
    // below.
    uint32_t g0 = m.machine.soc.flash.generation;
    auto loaded = Machine::create(o);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->machine.soc.flash.data == image);
    EXPECT_EQ(loaded->machine.soc.flash.generation, g0 + 2);
    // The changed sectors still compare against the firmware's own flash.
    EXPECT_EQ(loaded->machine.changed_sectors().size(), 2u);
}

}  // namespace
}  // namespace zt9::live::test
