// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::emu::test {

// Owns a new folder from construction to destruction. The paths returned by its methods are valid
// only during that time.
struct TmpDir {
    std::filesystem::path path;
    TmpDir() {
        std::string t = (std::filesystem::temp_directory_path() / "zt9-emu-test-XXXXXX").string();
        // mkdtemp replaces the six X characters inside t itself, so path must be set afterwards.
        if (!mkdtemp(t.data())) std::abort();
        path = t;
    }
    ~TmpDir() {
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(std::string_view name) const { return (path / name).string(); }
    std::string write(std::string_view name, std::string_view text) const {
        std::string p = file(name);
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string write(std::string_view name, std::span<const uint8_t> bytes) const {
        return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The names of the entries in the folder.
    std::vector<std::string> entries() const {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(path)) v.push_back(e.path().filename().string());
        return v;
    }
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace zt9::emu::test
