// Writes the test firmware's package and plugin states that boot the test programs into a folder.
#include "tone_firmware.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zt9_plugin_fixture FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto pkg = zt9::plugin::test::tone_package();
    std::ofstream(dir / "tone.fwsc", std::ios::binary).write(reinterpret_cast<const char*>(pkg.data()),
                                                             std::streamsize(pkg.size()));
    std::ofstream(dir / "tone-state.json") << zt9::plugin::test::tone_state(pkg);
    std::ofstream(dir / "key-watch-state.json")
        << zt9::plugin::test::tone_state(zt9::plugin::test::key_watch_package(), "Key watch");
    return 0;
}
