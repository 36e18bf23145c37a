// Running the program in-process for tests: its status and what it printed, in a fresh folder.
#pragma once

#include "front.hpp"
#include "tmpdir.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zt9::emu::test {

struct Result {
    int rc;
    std::string out, err;
};

inline Result run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int rc = zt9::emu::main(args, out, err);
    return {rc, out.str(), err.str()};
}

// Runs in a fresh folder (the pictures go to work/ under the current folder).
struct InDir {
    TmpDir dir;
    std::filesystem::path saved = std::filesystem::current_path();
    InDir() { std::filesystem::current_path(dir.path); }
    ~InDir() { std::filesystem::current_path(saved); }
};

}  // namespace zt9::emu::test
