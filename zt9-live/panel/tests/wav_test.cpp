// The recording writer: names, folders, header schedule, limits and failures.
#include <gtest/gtest.h>

#include "tmpdir.hpp"
#include "zt9/panel/wav.hpp"

#include <chrono>
#include <map>
#include <sys/stat.h>

using namespace zt9::wav;
using zt9::panel::test::le32;
using zt9::panel::test::read_bytes;
using zt9::panel::test::TmpDir;
namespace fs = std::filesystem;

namespace {

// Interleaved stereo, two samples to a frame, counting up from base: frames_of(3) holds 0 to 5.
// Long runs wrap round the 16-bit range.
std::vector<int16_t> frames_of(std::size_t frames, int16_t base = 0) {
    std::vector<int16_t> v(2 * frames);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = int16_t(base + int(i));
    return v;
}

Env env_of(std::map<std::string, std::string> vars) {
    // The map is captured by value, so the returned lookup may outlive the argument. A name mapped
    // to "" comes back as an empty string, not as nullopt.
    return [vars](const char* n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Sets environment variables for one test and puts them back afterwards.
struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before setenv or unsetenv runs, since either may invalidate the
        // pointer from getenv. nullopt records that the name was not set at all.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        // Undone newest first, so a name set twice ends up with the value it had before the first
        // set().
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
};

// A file that takes `room` bytes and then fails like a full disk; seeks fail when asked to.
struct FailingFile final : File {
    // Owned by the test, not by this object: the Wav destroys its File, and the bytes must still
    // be readable after finish().
    std::vector<uint8_t>* bytes;
    std::size_t room;
    bool seek_fails = false;
    uint64_t pos = 0;
    FailingFile(std::vector<uint8_t>* b, std::size_t r) : bytes(b), room(r) {}
    std::optional<std::string> write(std::span<const uint8_t> b) override {
        // All or nothing: a write that does not fit stores no part of itself. The check runs from
        // pos, not from the file's size, so a 44-byte header can still be rewritten at offset 0
        // when the file is nearly full.
        if (pos + b.size() > room) return std::string("No space left on device");
        // Grows only, so overwriting the header leaves the samples behind it in place.
        if (bytes->size() < pos + b.size()) bytes->resize(pos + b.size());
        std::copy(b.begin(), b.end(), bytes->begin() + long(pos));
        pos += b.size();
        return std::nullopt;
    }
    std::optional<std::string> seek(uint64_t o) override {
        if (seek_fails) return std::string("Illegal seek");
        pos = o;
        return std::nullopt;
    }
    // Does not look at seek_fails; only seek() to an offset can be made to fail.
    std::optional<std::string> seek_end() override {
        pos = bytes->size();
        return std::nullopt;
    }
    std::optional<std::string> close() override { return std::nullopt; }
};

}  // namespace

TEST(WavHeader, CanonicalBytes) {
    auto h = header(12);
    // For 12 data bytes the RIFF size is 36 + 12 = 48. 0x44 0xAC is 44100 frames a second, 0x10
    // 0xB1 2 is 176400 bytes a second, and 4 is the bytes in one frame.
    const std::array<uint8_t, 44> want = {'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                          16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                          4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0};
    EXPECT_EQ(h, want);
    // The largest length whose RIFF size still fits 32 bits: 4294967256 + 36 = 4294967292. One
    // more frame of 4 bytes would make it 2^32 and wrap to 0.
    auto big = header(uint32_t(4 * MAX_FRAMES));
    std::vector<uint8_t> b(big.begin(), big.end());
    EXPECT_EQ(le32(b, 40), 4'294'967'256u);
    EXPECT_EQ(le32(b, 4), 4'294'967'292u);
}

TEST(WavNames, Cleaning) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"my song", "my-song"}, {"--Live! 2--", "Live--2"}, {"", ""}, {"!! ??", ""},
        {"a\xC3\xA9z", "a-z"},          // one "-" for a two-byte character
        {"\xE2\x82\xAC" "1", "1"},      // a leading three-byte character is trimmed away
        {"Mixed_Case.9", "Mixed-Case-9"},
    };
    // Each replaced character gives its own "-", and runs are not merged: "! " inside "--Live!
    // 2--" becomes "--", while the dashes at both ends are trimmed.
    for (auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
    EXPECT_EQ(stem("my song", 1700000000), "zt9-my-song-1700000000");
    // An empty name still keeps both separators, hence the double dash.
    EXPECT_EQ(stem("", 5), "zt9--5");
}

TEST(WavNames, CollisionsNeverOverwrite) {
    TmpDir d;
    auto a = Wav::create_in(d.path, "zt9-my-song-7");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->path(), d.path / "zt9-my-song-7.wav");
    // The first file is still open with nothing flushed to it, yet its name already counts as
    // taken. The numbering starts at 2.
    auto b = Wav::create_in(d.path, "zt9-my-song-7");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->path(), d.path / "zt9-my-song-7-2.wav");
    // finish() is called on an rvalue and gives back the path. The file stays under its name, so
    // the third one has to take -3.
    auto first = std::move(*a).finish();
    ASSERT_TRUE(first);
    auto c = Wav::create_in(d.path, "zt9-my-song-7");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path(), d.path / "zt9-my-song-7-3.wav");
    EXPECT_EQ(read_bytes(*first).size(), 44u);
}

TEST(WavNames, ThousandNamesTaken) {
    TmpDir d;
    std::ofstream(d.path / "s.wav") << "keep";
    // s.wav and s-2 to s-1000 make 1000 names, after which create_in gives up with the last error
    // instead of trying s-1001.
    for (int i = 2; i <= 1000; ++i) std::ofstream(d.path / ("s-" + std::to_string(i) + ".wav")) << "keep";
    auto w = Wav::create_in(d.path, "s");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "File exists");
    auto kept = read_bytes(d.path / "s-1000.wav");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

TEST(WavNames, OtherOpenErrorIsReturned) {
    TmpDir d;
    // create_in does not make the folder. An error other than a taken name ends the search at
    // once.
    auto w = Wav::create_in(d.path / "missing", "s");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "No such file or directory");
}

TEST(WavNames, NewFilesAre0666BeforeTheMask) {
    TmpDir d;
    auto old = umask(022);
    auto w = Wav::create_in(d.path, "m");
    // The mask belongs to the whole process, so it is put back before any ASSERT can leave the
    // test. 0666 without the bits of 022 is 0644.
    umask(old);
    ASSERT_TRUE(w);
    struct stat st {};
    ASSERT_EQ(stat(w->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WavFolders, EachPlatform) {
    // Variables of several platforms at once, to show that each platform reads only its own. The
    // platform is an argument, so all of them are checked on one host.
    auto env = env_of({{"HOME", "/home/u"}, {"USERPROFILE", "C:\\Users\\u"}, {"TMPDIR", "/var/t"}, {"TMP", "C:\\T"}});
    EXPECT_EQ(temp_folder(env, Platform::Linux), fs::path("/var/t"));
    EXPECT_EQ(temp_folder(env, Platform::Windows), fs::path("C:\\T"));
    EXPECT_EQ(temp_folder(env_of({}), Platform::MacOs), fs::path("/tmp"));
    EXPECT_EQ(temp_folder(env_of({{"TEMP", "D:\\x"}}), Platform::Windows), fs::path("D:\\x"));

    auto lin = record_folders(env, "/var/t", Platform::Linux);
    ASSERT_EQ(lin.size(), 2u);
    EXPECT_EQ(lin[0], fs::path("/home/u") / "Music" / "zt9-emu");
    EXPECT_EQ(lin[1], fs::path("/var/t") / "zt9-emu");
    EXPECT_EQ(record_folders(env, "/t", Platform::MacOs)[0], fs::path("/home/u") / "Music" / "zt9-emu");
    auto win = record_folders(env, "C:\\T", Platform::Windows);
    ASSERT_EQ(win.size(), 2u);
    EXPECT_EQ(win[0], fs::path("C:\\Users\\u") / "Music" / "zt9-emu");
    // Windows takes no HOME, the others no USERPROFILE; an empty value still counts as set.
    EXPECT_EQ(record_folders(env_of({{"HOME", "/h"}}), "/t", Platform::Windows).size(), 1u);
    EXPECT_EQ(record_folders(env_of({{"USERPROFILE", "/h"}}), "/t", Platform::Linux).size(), 1u);
    // Joining onto an empty path gives a relative one, "Music/zt9-emu".
    EXPECT_EQ(record_folders(env_of({{"USERPROFILE", ""}}), "/t", Platform::Windows)[0], fs::path("Music") / "zt9-emu");
}

TEST(WavFolders, FirstThatCanBeMade) {
    TmpDir d;
    std::ofstream(d.path / "file") << "x";
    // "file" is a regular file, so no folder can be made below it, whatever the user's rights. The
    // next candidate is then made with its missing parents.
    auto blocked = d.path / "file" / "Music" / "zt9-emu";
    auto f = pick_folder({blocked, d.path / "a" / "b" / "zt9-emu"});
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, d.path / "a" / "b" / "zt9-emu");
    EXPECT_TRUE(fs::is_directory(*f));
    auto none = pick_folder({blocked});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no folder to record into (Music/zt9-emu, nor the temporary folder)");
}

TEST(WavCreate, HomeUnsetGoesToTheTemporaryFolder) {
    TmpDir d;
    auto tmp = d.path / "x";
    // Declared after the folder, so it is destroyed first and the environment no longer points at
    // the folder when that is removed.
    EnvGuard env;
    env.set("HOME", nullptr);
    env.set("TMPDIR", tmp.c_str());
    uint64_t before = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count());
    auto w = Wav::create("my song");
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->path().parent_path(), tmp / "zt9-emu");
    std::string name = w->path().filename().string();
    ASSERT_EQ(name.rfind("zt9-my-song-", 0), 0u) << name;
    // "zt9-my-song-" is 12 characters long, and stoull stops at the dot of ".wav". The ASSERT
    // above makes sure that the prefix is there.
    uint64_t s = std::stoull(name.substr(12));
    EXPECT_GE(s, before);
    EXPECT_LE(s, before + 60);
}

TEST(WavCreate, MusicFolderUnderHome) {
    TmpDir d;
    EnvGuard env;
    env.set("HOME", d.path.c_str());
    auto w = Wav::create("");
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->path().parent_path(), d.path / "Music" / "zt9-emu");
    EXPECT_EQ(w->path().filename().string().rfind("zt9--", 0), 0u);
}

TEST(WavWrite, FinishedAtOnceIsAnEmptyFile) {
    TmpDir d;
    auto w = Wav::create_in(d.path, "e");
    ASSERT_TRUE(w);
    // Nothing reaches the disk before the buffer fills or the header is patched.
    EXPECT_EQ(fs::file_size(w->path()), 0u);
    auto p = std::move(*w).finish();
    ASSERT_TRUE(p) << p.error();
    auto b = read_bytes(*p);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le32(b, 4), 36u);
    EXPECT_EQ(le32(b, 40), 0u);
}

TEST(WavWrite, HeaderPatchedEveryTwoSeconds) {
    TmpDir d;
    auto w = Wav::create_in(d.path, "p");
    ASSERT_TRUE(w);
    // One frame short of two seconds at 44100 a second. Enough has been written to spill the
    // buffer, but the header on disk must still describe an empty file.
    auto s = frames_of(88'199);
    w->write(s);
    EXPECT_EQ(w->frames(), 88'199u);
    auto on_disk = read_bytes(w->path());
    ASSERT_GE(on_disk.size(), 44u);
    EXPECT_EQ(le32(on_disk, 4), 36u);
    EXPECT_EQ(le32(on_disk, 40), 0u);
    // Frame 88,200 triggers the patch: 88,200 * 4 = 352,800 data bytes, and 36 more for the RIFF
    // size. The samples have to be on disk as well, as the file size shows.
    w->write(frames_of(1, 7));
    on_disk = read_bytes(w->path());
    EXPECT_EQ(le32(on_disk, 40), 352'800u);
    EXPECT_EQ(le32(on_disk, 4), 352'836u);
    EXPECT_EQ(on_disk.size(), 44u + 352'800u);
    // The samples themselves, little-endian, across buffer boundaries.
    for (std::size_t i : {std::size_t(0), std::size_t(4073), std::size_t(4074), std::size_t(176'397)})
        EXPECT_EQ(int16_t(on_disk[44 + 2 * i] | on_disk[45 + 2 * i] << 8), s[i]) << i;
    EXPECT_EQ(int16_t(on_disk[44 + 2 * 176'398] | on_disk[45 + 2 * 176'398] << 8), 7);
    auto p = std::move(*w).finish();
    ASSERT_TRUE(p);
}

TEST(WavWrite, OnlyWholeFrames) {
    TmpDir d;
    auto w = Wav::create_in(d.path, "o");
    ASSERT_TRUE(w);
    std::vector<int16_t> three = {1, 2, 3};
    w->write(three);
    EXPECT_EQ(w->frames(), 1u);
    // The odd third sample was dropped, not held back: if it were kept, this single sample would
    // complete a second frame.
    w->write(std::span(three).first(1));
    EXPECT_EQ(w->frames(), 1u);
    auto p = std::move(*w).finish();
    ASSERT_TRUE(p);
    auto b = read_bytes(*p);
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(le32(b, 40), 4u);
    EXPECT_EQ(b[44], 1);
    EXPECT_EQ(b[46], 2);
}

TEST(WavWrite, StopsAtTheLimit) {
    TmpDir d;
    auto w = Wav::create_in(d.path, "l");
    ASSERT_TRUE(w);
    w->set_frame_limit(10);
    w->write(frames_of(6));
    EXPECT_FALSE(w->error());
    // Only 4 of these 6 frames fit under the limit of 10. They are kept, the error is set, and
    // later writes change nothing.
    w->write(frames_of(6));
    EXPECT_EQ(w->frames(), 10u);
    ASSERT_TRUE(w->error());
    w->write(frames_of(6));
    EXPECT_EQ(w->frames(), 10u);
    // Copied now because finish() consumes the Wav, and the path is needed for the message and for
    // reading the file.
    auto path = w->path();
    auto p = std::move(*w).finish();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), path.string() + ": stopped at the 4 GB a WAV can hold");
    // The header is still right for what was written.
    auto b = read_bytes(path);
    EXPECT_EQ(b.size(), 44u + 40u);
    EXPECT_EQ(le32(b, 40), 40u);
}

TEST(WavWrite, WriteFailureStopsAndIsReported) {
    std::vector<uint8_t> bytes;
    // The Wav owns the file through the unique_ptr. This raw pointer is good only while the Wav
    // still holds it.
    auto* f = new FailingFile(&bytes, 20'000);
    Wav w("/music/r.wav", std::unique_ptr<File>(f));
    // 40,000 bytes of samples against room for 20,000, so a flush fails partway through this one
    // call.
    w.write(frames_of(10'000));
    ASSERT_TRUE(w.error());
    EXPECT_EQ(*w.error(), "writing stopped: No space left on device");
    uint64_t frames = w.frames();
    w.write(frames_of(10));
    EXPECT_EQ(w.frames(), frames);
    auto p = std::move(w).finish();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "/music/r.wav: writing stopped: No space left on device");
    // What reached the file is whole frames under a header that says so.
    ASSERT_GE(bytes.size(), 44u);
    // frames() counts what reached the file, not what was passed in. finish() reports the failure
    // but still leaves a header that matches the samples.
    EXPECT_EQ(le32(bytes, 40), 4 * frames);
    EXPECT_EQ(bytes.size(), 44 + 4 * frames);
}

TEST(WavWrite, PatchFailureDuringWriting) {
    std::vector<uint8_t> bytes;
    auto* f = new FailingFile(&bytes, 1u << 30);
    Wav w("/music/q.wav", std::unique_ptr<File>(f));
    // Set before the write: PATCH_EVERY frames bring on a header patch inside write(), and its
    // seek fails although there is plenty of room.
    f->seek_fails = true;
    w.write(frames_of(PATCH_EVERY));
    ASSERT_TRUE(w.error());
    EXPECT_EQ(*w.error(), "writing stopped: Illegal seek");
    auto p = std::move(w).finish();
    ASSERT_FALSE(p);
    // finish() reports the error stored during writing, with the path in front.
    EXPECT_EQ(p.error(), "/music/q.wav: writing stopped: Illegal seek");
}

TEST(WavWrite, FinalPatchFailureIsTheError) {
    std::vector<uint8_t> bytes;
    auto* f = new FailingFile(&bytes, 1u << 20);
    Wav w("/music/z.wav", std::unique_ptr<File>(f));
    // Three frames are too few for a patch during writing, so the first seek to fail is the one in
    // finish(). Its text comes back bare, without the path or "writing stopped".
    w.write(frames_of(3));
    f->seek_fails = true;
    auto p = std::move(w).finish();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Illegal seek");
}
