/*
 * Runs the profile folder code against real temporary folders and checks what it reads, merges and
 * writes. The plain tests pin the built-in profiles and the per-platform folder lookup, which need
 * no disk. The fixture tests write small JSON files into a folder, call load_dir, all_profiles_in
 * or save_user_in on it, and compare profile names, message texts and file bytes. Because names
 * come back in list order, many of the comparisons check ordering as well as content. The suite
 * relies on POSIX calls such as mkfifo and setrlimit.
 */
#include "zt9/map/folders.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zt9::map {
namespace {

namespace fs = std::filesystem;

// A fresh folder of its own for each test.
class ProfileFolder : public ::testing::Test {
protected:
    // mkdtemp overwrites the X's in place, hence the mutable string and data(). The fatal
    // assertion makes gtest skip the test body when no folder could be made, and root then stays
    // empty.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zt9-map-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec, which is dropped, so a
        // leftover folder does not fail the test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller's next line reads them. Binary mode keeps them as given.
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // The empty braces build the end iterator, so this reads to the end of the file. A file that
    // cannot be opened gives an empty string.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The name is pasted in without escaping, so it must not hold quotes or backslashes.
    static std::string named(const std::string& name) { return R"({"name":")" + name + R"("})"; }

    fs::path root;
};

// Keeps the order of the list, so comparing the result checks the sorting and merging too.
std::vector<std::string> names(const std::vector<Profile>& ps) {
    std::vector<std::string> out;
    for (const Profile& p : ps) out.push_back(p.name);
    return out;
}

TEST(Builtins, TextsReadToTheirTables) {
    // Fatal, because the following lines index both texts. The exact byte sizes mean that an edit
    // to a built-in text has to be matched here.
    ASSERT_EQ(builtin_texts().size(), 2u);
    EXPECT_EQ(builtin_texts()[0].size(), 2563u);
    EXPECT_EQ(builtin_texts()[1].size(), 384u);
    const std::vector<Profile> b = builtin();
    ASSERT_EQ(names(b), (std::vector<std::string>{"Akai MPK mini 3", "Generic keyboard"}));

    const Profile& akai = b[0];
    EXPECT_EQ(akai.device, "MPK mini 3");
    EXPECT_TRUE(akai.pass_unmapped);
    EXPECT_EQ(akai.keys_mode, KeysMode::Auto);
    EXPECT_EQ(akai.midi_ch, 0);
    EXPECT_TRUE(akai.notes.starts_with("Factory settings (program 1): keys on channel 1,"));
    EXPECT_TRUE(akai.notes.ends_with("(zt9-live --midi-ch 16, the plugin's MIDI channel 16)."));
    // Flattens each binding to source>target>label, with "-" where there is no label, so that one
    // string comparison covers the content and the order of the whole table. CC70/1 is controller
    // 70 on channel 1.
    std::string rows;
    for (const Binding& x : akai.bindings) {
        EXPECT_EQ(x.mode, Mode::Auto);
        EXPECT_EQ(x.scale, 1.0f);
        EXPECT_EQ(x.base, 53);
        EXPECT_TRUE(x.fold);
        rows += x.src.short_text() + ">" + x.to.display() + ">" + x.label.value_or("-") + " ";
    }
    EXPECT_EQ(rows,
              "CC70/1>KNOB1>K1 CC71/1>KNOB2>K2 CC72/1>KNOB3>K3 CC73/1>KNOB4>K4 CC74/1>SELECT>K5 "
              "CC75/1>PRESETS>K6 CC76/1>ALGORITHM>K7 CC77/1>MASTER>K8 N40/10>FX>A5 N41/10>ENV>A6 "
              "N42/10>LFO>A7 N43/10>GLO>A8 N36/10>PLAY>A1 N37/10>REC>A2 N38/10>SEQ>A3 N39/10>ARP>A4 "
              "N48/10>SCL>B5 N49/10>EDIT>B6 N50/10>SAVE>B7 N51/10>HOME>B8 N44/10>OCT->B1 N45/10>OCT+>B2 "
              "N46/10>keys-mode>B3 N47/10>record>B4 N0-127/1>keys>- ");

    const Profile& generic = b[1];
    EXPECT_EQ(generic.device, "");
    EXPECT_EQ(generic.keys_mode, KeysMode::Panel);
    ASSERT_EQ(generic.bindings.size(), 1u);
    // Fields left out of the initializer take their defaults, so this also checks that the binding
    // has no channel filter, no label and the default base.
    EXPECT_EQ(generic.bindings[0], (Binding{.src = {.notes = std::array<uint8_t, 2>{0, 127}}, .to = Target::keys()}));
    EXPECT_TRUE(generic.notes.starts_with("Any keyboard: its notes play the panel's keys"));
}

TEST(Builtins, RoundTripUnchanged) {
    for (const Profile& p : builtin()) {
        EXPECT_EQ(Profile::from_json(p.to_json()), p) << p.name;
        EXPECT_EQ(Profile::from_json(p.to_json_compact()), p) << p.name;
        // Comparing the text again catches a writer whose output changes on a second pass although
        // the profiles compare equal.
        EXPECT_EQ(Profile::from_json(p.to_json())->to_json(), p.to_json()) << p.name;
    }
}

TEST(UserDir, PerPlatformFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    // A dir of nullopt means that the environment names no usable folder.
    struct Case {
        Platform platform;
        Env env;
        std::optional<std::string> dir;
    };
    // An empty variable counts as unset: with XDG_CONFIG_HOME "" the Linux case falls back to
    // HOME, and with HOME "" it gives nothing. Variables of the other platforms are ignored. A
    // separator at the end is not doubled, so "D:\" gives "D:\zt9-emu\controllers".
    const std::vector<Case> cases = {
        {Platform::Linux, {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg/zt9-emu/controllers"},
        {Platform::Linux, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/zt9-emu/controllers"},
        {Platform::Linux, {{"HOME", "/home/u/"}}, "/home/u/.config/zt9-emu/controllers"},
        {Platform::Linux, {{"HOME", ""}, {"APPDATA", "C:\\a"}}, std::nullopt},
        {Platform::Linux, {}, std::nullopt},
        {Platform::MacOS, {{"HOME", "/Users/u"}, {"XDG_CONFIG_HOME", "/x"}},
         "/Users/u/Library/Application Support/zt9-emu/controllers"},
        {Platform::MacOS, {{"XDG_CONFIG_HOME", "/x"}}, std::nullopt},
        {Platform::Windows, {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}, {"HOME", "/h"}},
         "C:\\Users\\u\\AppData\\Roaming\\zt9-emu\\controllers"},
        {Platform::Windows, {{"APPDATA", "D:\\"}}, "D:\\zt9-emu\\controllers"},
        {Platform::Windows, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, std::nullopt},
        {Platform::Windows, {{"APPDATA", ""}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Looks names up in the case's own map, so the real environment plays no part. Unset
        // (nullopt) and set but empty ("") stay distinct, as both occur in the cases.
        const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(user_dir_for(c.platform, env), c.dir) << int(c.platform) << " " << c.dir.value_or("none");
    }
    // Ties this test to a Linux host; it fails when run on another platform.
    EXPECT_EQ(host_platform(), Platform::Linux);
}

// Bytes, not letters, decide: 'A' is 0x41, 'a' 0x61 and 'b' 0x62. The files are written in another
// order, and the extension must match in case. Names that do not count are passed over without a
// message.
TEST_F(ProfileFolder, ListsJsonFilesInByteOrder) {
    write(root / "b.json", named("b"));
    write(root / "A.json", named("A"));
    write(root / "a.json", named("a"));
    write(root / "x.JSON", named("upper"));
    write(root / "x.json.bak", named("bak"));
    write(root / ".json", named("dot"));
    write(root / "notes.txt", "hello");
    const Listing l = load_dir(root);
    EXPECT_EQ(names(l.profiles), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_TRUE(l.messages.empty());
}

TEST_F(ProfileFolder, BadFilesCostOnlyTheirOwnProfile) {
    write(root / "a.json", named("first"));
    // Columns count from 1: on the second line the space, the quoted key, the colon and another
    // space take 14 columns, so the 3 stands in column 15.
    write(root / "b.json", "{\"name\": \"x\",\n \"keys_mode\": 3}");
    fs::create_directory(root / "c.json");
    write(root / "d.json", "{\"name\":\"\xff\"}");
    // Opening a FIFO for reading blocks while nobody writes to it, so a loader that did so without
    // looking at the file type first would hang here.
    ASSERT_EQ(::mkfifo((root / "e.json").c_str(), 0600), 0);
    {
        // 100 MB without writing them: a sparse file.
        std::ofstream(root / "f.json").close();
        fs::resize_file(root / "f.json", 100'000'000);
    }
    // Well-formed JSON that only its size can rule out: 23 bytes before the x's, 1048576 of them
    // and 2 after make the 1048601 in the message.
    write(root / "g.json", std::string(R"({"name":"big","notes":")") + std::string(MAX_PROFILE_FILE, 'x') + "\"}");
    write(root / "z.json", named("last"));

    const Listing l = load_dir(root);
    EXPECT_EQ(names(l.profiles), (std::vector<std::string>{"first", "last"}));
    const std::string r = root.string();
    EXPECT_EQ(l.messages, (std::vector<std::string>{
                              r + "/b.json: invalid type: integer `3`, expected a string at line 2 column 15",
                              r + "/c.json: Is a directory",
                              r + "/d.json: stream did not contain valid UTF-8",
                              r + "/e.json: not a regular file",
                              r + "/f.json: file too large (100000000 bytes, a profile holds at most 1048576)",
                              r + "/g.json: file too large (1048601 bytes, a profile holds at most 1048576)",
                          }));
}

TEST_F(ProfileFolder, MissingOrEmptyFolderGivesTheBuiltins) {
    // No folder at all, an empty one and a path that does not exist; the last is an ordinary
    // state, not an error to report.
    for (const auto& folder : {std::optional<fs::path>(), std::optional(root), std::optional(root / "missing")}) {
        const Listing l = all_profiles_in(folder);
        EXPECT_EQ(names(l.profiles), (std::vector<std::string>{"Akai MPK mini 3", "Generic keyboard"}));
        EXPECT_TRUE(l.messages.empty());
    }
}

TEST_F(ProfileFolder, UserProfilesReplaceByExactName) {
    write(root / "1.json", R"({"name":"Akai MPK mini 3","device":"mine"})");
    write(root / "2.json", named("akai mpk mini 3"));
    write(root / "3.json", R"({"name":"Pads","notes":"old"})");
    write(root / "4.json", named("Other"));
    write(root / "5.json", R"({"name":"Pads","notes":"new"})");
    write(root / "6.json", "{");
    const Listing l = all_profiles_in(root);
    EXPECT_EQ(names(l.profiles),
              (std::vector<std::string>{"Akai MPK mini 3", "Generic keyboard", "akai mpk mini 3", "Pads", "Other"}));
    EXPECT_EQ(l.profiles[0].device, "mine");
    EXPECT_EQ(l.profiles[3].notes, "new");
    ASSERT_EQ(l.messages.size(), 1u);
    EXPECT_TRUE(l.messages[0].starts_with(root.string() + "/6.json: ")) << l.messages[0];
    EXPECT_TRUE(l.messages[0].ends_with(" at line 1 column 1")) << l.messages[0];
}

TEST_F(ProfileFolder, SaveCreatesTheFolderAndReplacesItsOwnFile) {
    EXPECT_EQ(save_user_in(std::nullopt, Profile{.name = "Pads"}),
              std::unexpected(std::string("no folder for settings (APPDATA / HOME not set)")));

    const fs::path dir = root / "cfg" / "zt9-emu" / "controllers";
    Profile pads{.name = "Pads"};
    // None of the three nested folders exists yet.
    auto saved = save_user_in(dir, pads);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, dir / "pads.json");
    EXPECT_EQ(slurp(*saved), pads.to_json());

    pads.notes = "second";
    // The file is written over because the profile in it has the same name, so no "pads-2.json"
    // appears.
    EXPECT_EQ(save_user_in(dir, pads), dir / "pads.json");
    EXPECT_EQ(slurp(dir / "pads.json"), pads.to_json());
    EXPECT_EQ(names(load_dir(dir).profiles), (std::vector<std::string>{"Pads"}));
    // Nothing but the profile is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ProfileFolder, SaveKeepsAFileOfAnotherProfile) {
    const Profile pads{.name = "Pads", .notes = "mine"};
    ASSERT_TRUE(save_user_in(root, pads));
    // "pads!" has the same file name; it goes beside, not over it.
    const Profile bang{.name = "pads!"};
    EXPECT_EQ(save_user_in(root, bang), root / "pads-2.json");
    // The second save finds "pads!" in pads-2.json and reuses that file instead of moving on to
    // another number.
    EXPECT_EQ(save_user_in(root, bang), root / "pads-2.json");
    EXPECT_EQ(slurp(root / "pads.json"), pads.to_json());
    // A file that holds no readable profile is the user's too.
    write(root / "my-pad.json", "{ half written");
    EXPECT_EQ(save_user_in(root, Profile{.name = "My Pad"}), root / "my-pad-2.json");
    EXPECT_EQ(slurp(root / "my-pad.json"), "{ half written");
    // "Pads" comes last because '-' (0x2D) sorts before '.' (0x2E), which puts pads-2.json ahead
    // of pads.json.
    EXPECT_EQ(names(all_profiles_in(root).profiles),
              (std::vector<std::string>{"Akai MPK mini 3", "Generic keyboard", "My Pad", "pads!", "Pads"}));
}

TEST_F(ProfileFolder, FailedSaveLeavesTheOldFile) {
    Profile p{.name = "Pads"};
    ASSERT_TRUE(save_user_in(root, p));
    const std::string old = slurp(root / "pads.json");

    // A file-size limit below the new text makes the write fail part-way.
    p.notes = std::string(4096, 'n');
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with EFBIG instead, which the saver can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering only the soft limit lets an unprivileged process raise it again afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and judged after the limit and the handler are restored, since an
    // assertion that returned early would leave both in force for later tests.
    auto result = save_user_in(root, p);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (root / "pads.json").string() + ": File too large");
    EXPECT_EQ(slurp(root / "pads.json"), old);
    // A single entry shows that the failed write left no partial file beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(ProfileFolder, FolderThatCannotBeMadeWritesNothing) {
    // A regular file in the parent's place makes creating the folder fail even for root, which a
    // permission bit would not.
    write(root / "file", "x");
    auto r = save_user_in(root / "file" / "sub", Profile{.name = "Pads"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with((root / "file" / "sub").string() + ": ")) << r.error();
    EXPECT_EQ(slurp(root / "file"), "x");
}

}  // namespace
}  // namespace zt9::map
