// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zt9::panel::test {

struct TmpDir {
    std::filesystem::path path;
    TmpDir() {
        std::string t = (std::filesystem::temp_directory_path() / "zt9-panel-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in t, so t is the real folder only after
        // this call.
        if (!mkdtemp(t.data())) std::abort();
        path = t;
    }
    ~TmpDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
};

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// at() throws on a short file instead of reading past its end. Lowest byte first: 0x44, 0xAC, 0, 0
// gives 44100.
inline uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}

}  // namespace zt9::panel::test
