// zt9-win-folders: where the Windows plugin puts recordings, controller profiles and the
// remembered controller choice, from this process's environment. Each line also does the thing:
// a short recording is made, a profile is saved and the choice remembered and read back. Last, a
// shared save written into a folder that does not exist shows the error text the editor would.
#include "map.hpp"
#include "savefile.hpp"
#include "zt9/map/folders.hpp"
#include "zt9/panel/wav.hpp"

#include <fmt/format.h>

namespace {

std::string text(const std::filesystem::path& p) { return zt9::map::path_text(p); }

}  // namespace

int main() {
    auto rec = zt9::wav::Wav::create("My Song!");
    if (rec) {
        auto done = std::move(*rec).finish();
        fmt::print("recording: {}\n", done ? text(*done) : done.error());
    } else {
        fmt::print("recording: {}\n", rec.error());
    }

    auto dir = zt9::map::user_dir();
    fmt::print("profile folder: {}\n", dir ? text(*dir) : "none");
    auto last = zt9::plugin::map::last_file();
    fmt::print("remembered choice: {}\n", last ? text(*last) : "none");

    zt9::map::Profile p = zt9::map::builtin().front();
    p.name = "Learned here";
    auto saved = zt9::map::save_user(p);
    fmt::print("saved profile: {}\n", saved ? text(*saved) : saved.error());
    zt9::plugin::map::remember(p);
    auto back = zt9::plugin::map::last_choice();
    fmt::print("choice read back: {}\n", back.profile ? back.profile->name : "none");

    namespace sf = zt9::plugin::savefile;
    auto package = std::make_shared<const zt9::plugin::Bytes>(sf::MIN_PACKAGE, uint8_t(0));
    auto written = sf::write(std::filesystem::path(L"C:\\zt9t\\no such folder\\x.zt9save"), sf::SaveData{"x", package, {}});
    fmt::print("save error: {}\n", written ? "none" : written.error());
    return 0;
}
