/*
 * Checks the save format from its building blocks up: SHA-256 digests and strict base64 first,
 * then encoding and decoding in memory, then reading and writing real files in a temporary
 * directory. A save is a JSON object that holds a name, the firmware package in base64, the
 * package's hash and the changed flash sectors. Most refusals start from a good save with one
 * field altered, and the exact error text shows which check refused it. Where a save has no
 * package of its own, the decoder needs the running firmware, and its hash must match.
 */
#include "savefile.hpp"

#include "b64.hpp"
#include "sha256.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

namespace zt9::plugin::savefile {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The bytes depend on the arguments alone, so separate calls give equal packages. With seed 1 they
// run 1, 32, 63 and wrap at 256 (i = 9 gives 280, stored as 24); seed 7 changes every byte and
// with it the hash.
SharedBytes package(std::size_t n = 2000, uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed);
    return std::make_shared<const Bytes>(std::move(b));
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The random suffix keeps test processes that run at the same time apart. The destructor also runs
// after a failed ASSERT, which returns from the test, so the files go either way.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("zt9-savefile-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(hash(Bytes{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding byte and the 8-byte length no longer fit into the first 64-byte block
    // (56 + 1 + 8 = 65), so the digest needs a second one.
    EXPECT_EQ(hash(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 is 15625 x 64, so the data ends on a block boundary and the padding takes a block to
    // itself.
    EXPECT_EQ(hash(Bytes(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Base64, StrictForms) {
    EXPECT_EQ(b64::encode(bytes("")), "");
    EXPECT_EQ(b64::encode(bytes("f")), "Zg==");
    EXPECT_EQ(b64::encode(bytes("fo")), "Zm8=");
    EXPECT_EQ(b64::encode(bytes("foobar")), "Zm9vYmFy");
    // The bits regroup as 62, 63 and 60, which covers both special characters of the standard
    // alphabet; the URL-safe one would give - and _ instead.
    EXPECT_EQ(b64::encode(Bytes{0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(*b64::decode("Zm9vYmE="), bytes("fooba"));
    // Missing or short padding, padding in the wrong place, a line break and a URL-safe character
    // are all refused. So are Zh== and Zm9=, whose unused low bits are not zero: h is 33, where g
    // (32) would leave the four spare bits clear.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm=v", "Z===", "Zm9v\n", "Zm-v", "=Zm9"})
        EXPECT_FALSE(b64::decode(bad)) << bad;
}

TEST(SaveFile, EncodedSavesReadBack) {
    // The sectors are out of address order on purpose: the comparison at the end expects them back
    // in the order given.
    SaveData d{"My Patch: ÄÖ", package(), {Sector{0x1000, Bytes(4096, 3)}, Sector{0, Bytes(4096, 9)}}};
    auto enc = encode(d);
    ASSERT_TRUE(enc) << enc.error();
    json j = json::parse(text(*enc));
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // Parsing sorts the keys, but sorting does not change the length, so equal sizes mean that the
    // encoder wrote no extra white space.
    EXPECT_EQ(j.dump().size(), enc->size());  // compact
    EXPECT_EQ(j["format"], "zt9-emulator-save");
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["hash"], hash(*d.package));
    // The parsed object has lost the written order, so the order has to be checked on the text.
    EXPECT_EQ(text(*enc).find("{\"format\""), 0u);  // written in the table's order
    auto back = decode_with_firmware(*enc, std::nullopt);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->name, d.name);
    EXPECT_EQ(*back->package, *d.package);
    EXPECT_EQ(back->sectors, d.sectors);
}

TEST(SaveFile, Messages) {
    SharedBytes pkg = package();
    // Builds a good save and replaces the fields named in `tweak`. A null removes the field,
    // except for "package", where null itself is the case under test: a save that leaves its
    // firmware out.
    auto save = [&](json tweak) {
        SaveData d{"n", pkg, {}};
        json j = json::parse(text(*encode(d)));
        for (auto& [k, v] : tweak.items()) {
            if (v.is_null() && k != "package")
                j.erase(k);
            else
                j[k] = v;
        }
        return bytes(j.dump());
    };
    Firmware other{"x", package(2000, 7)};
    Firmware same{"x", pkg};
    // Some rows have more than one thing wrong and so pin the order of the checks: the repeated
    // 0x1000 is reported although a misaligned 0x1800 follows, and the 959-byte package is refused
    // for its size although its hash does not match either.
    struct Case {
        Bytes file;
        std::optional<Firmware> running;
        std::string message;
    } cases[] = {
        {save({{"version", 2}}), std::nullopt, "unsupported emulator save format or version"},
        {save({{"format", "zt9-save"}}), std::nullopt, "unsupported emulator save format or version"},
        {save({{"package", nullptr}}), std::nullopt,
         "load the matching .fwsc firmware first, then import this save again"},
        {save({{"package", nullptr}}), other, "firmware hash mismatch"},
        {save({{"hash", [&] {
                   // The right digest in upper case is still a mismatch: hashes are compared as
                   // exact text.
                   std::string h = hash(*pkg);
                   for (char& c : h) c = char(std::toupper(c));
                   return h;
               }()}}),
         std::nullopt, "firmware hash mismatch"},
        {save({{"sectors", json::array({{{"at", 0x100000}, {"data", b64::encode(Bytes(4096))}}})}}), std::nullopt,
         "invalid flash sector offset or length"},
        {save({{"sectors", json::array({{{"at", 0x800}, {"data", b64::encode(Bytes(4096))}}})}}), std::nullopt,
         "invalid flash sector offset or length"},
        {save({{"sectors", json::array({{{"at", 0x1000}, {"data", b64::encode(Bytes(4096))}},
                                         {{"at", 0x1000}, {"data", b64::encode(Bytes(4096))}},
                                         {{"at", 0x1800}, {"data", b64::encode(Bytes(4096))}}})}}),
         std::nullopt, "duplicate flash sector"},
        {save({{"name", std::string(257 * 2, 'a').substr(0, 257)}}), std::nullopt, "save name too long"},
        {save({{"package", b64::encode(Bytes(959))}}), std::nullopt, "invalid firmware package size"},
    };
    for (const Case& c : cases) {
        auto r = decode_with_firmware(c.file, c.running);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // With no package in the save, a running firmware of the same hash stands in for it.
    EXPECT_TRUE(decode_with_firmware(save({{"package", nullptr}}), same));
    // 257 sectors.
    json many = json::array();
    // The last sector lies at 256 x 4096 = 0x100000, which is out of range as well; the message
    // shows that the count is checked first.
    for (uint32_t i = 0; i < 257; ++i) many.push_back({{"at", i * 4096}, {"data", b64::encode(Bytes(4096))}});
    EXPECT_EQ(decode_with_firmware(save({{"sectors", many}}), std::nullopt).error(), "too many flash sectors");
    // 256 characters of two bytes each are one name of 256.
    std::string two;
    for (int i = 0; i < 256; ++i) two += "é";
    EXPECT_TRUE(decode_with_firmware(save({{"name", two}}), std::nullopt));
    EXPECT_EQ(decode_with_firmware(save({{"name", two + "é"}}), std::nullopt).error(), "save name too long");
    // Shapes.
    auto r = decode_with_firmware(bytes("[]"), std::nullopt);
    // Valid JSON of the wrong shape. Only parts of the text are compared: the prefix and the name
    // of the struct that did not fit.
    EXPECT_NE(r.error().find("invalid .zt9save: "), std::string::npos);
    EXPECT_NE(r.error().find("struct Envelope"), std::string::npos);
    r = decode_with_firmware(save({{"sectors", json::array({{{"at", 0}}})}}), std::nullopt);
    EXPECT_NE(r.error().find("struct Sector"), std::string::npos) << r.error();
    EXPECT_NE(decode_with_firmware(bytes("{"), std::nullopt).error().find("invalid .zt9save: "), std::string::npos);
}

TEST(SaveFile, FilesAndPackages) {
    TempDir dir;
    auto put = [&](const std::string& name, std::size_t n) {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(dir.path / name, std::ios::binary) << std::string(n, 'x');
        return dir.path / name;
    };
    // The upper-case extension still marks a bare firmware package. 960 bytes is the least that is
    // accepted, and the save is then named after the file without its extension.
    EXPECT_EQ(read_with_firmware(put("PATCH.FWSC", 959), std::nullopt).error(), "invalid firmware package size");
    auto ok = read_with_firmware(put("PATCH.FWSC", 960), std::nullopt);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->name, "PATCH");
    EXPECT_TRUE(ok->sectors.empty());
    EXPECT_EQ(read_with_firmware(put("big.zt9save", MAX_FILE + 1), std::nullopt).error(), "save file too large");
    auto edge = read_with_firmware(put("edge.zt9save", MAX_FILE), std::nullopt);
    EXPECT_NE(edge.error().find("invalid .zt9save"), std::string::npos);  // read, then refused as JSON
    EXPECT_EQ(read_with_firmware(dir.path / "none.zt9save", std::nullopt).error(), "No such file or directory");

    // The writer replaces the file whole and leaves no temporary file behind.
    SaveData d{"n", package(), {Sector{0x2000, Bytes(4096, 5)}}};
    fs::path target = dir.path / "x.zt9save";
    std::ofstream(target) << "old";
    ASSERT_TRUE(write(target, d));
    auto back = read_with_firmware(target, std::nullopt);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sectors, d.sectors);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path)) files += e.path().filename().string().starts_with(".tmp");
    EXPECT_EQ(files, 0);
    // A failed encode touches nothing.
    SaveData bad{"n", package(10), {}};
    EXPECT_EQ(write(target, bad).error(), "invalid firmware package size");
    EXPECT_TRUE(read_with_firmware(target, std::nullopt));
    // The writer does not create missing folders.
    EXPECT_FALSE(write(dir.path / "missing" / "y.zt9save", d));
}

}  // namespace
}  // namespace zt9::plugin::savefile
