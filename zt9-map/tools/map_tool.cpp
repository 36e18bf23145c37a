// zt9-map-tool: checks controller profiles from the shell.
//   zt9-map-tool read FILE|- [--compact]   the profile written back (pretty or compact)
//   zt9-map-tool name TEXT                 the file name a profile of that name is saved under
//   zt9-map-tool list                      the profiles to choose from, and messages about files
//   zt9-map-tool save FILE|-               saves the profile in the user's folder
//   zt9-map-tool feed PROFILE HEX...       the actions of MIDI messages ("90 3c 64" / "80 3c 00")
// PROFILE is a built-in's name or a file. Load errors exit with 1, usage errors with 2.
#include "zt9/map/folders.hpp"
#include "zt9/map/mapper.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace zt9::map;

int usage() {
    std::fputs("error: usage: zt9-map-tool read FILE|- [--compact] | name TEXT | list | save FILE|- | "
               "feed PROFILE HEX...\n",
               stdout);
    return 2;
}

// The profile of a file (or standard input for "-"), or of a built-in's name when `builtins`.
Result<Profile> load(const std::string& what, bool builtins) {
    if (builtins) {
        for (Profile& p : builtin())
            if (p.name == what) return p;
    }
    std::string text;
    if (what == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(what, std::ios::binary);
        if (!in) return std::unexpected(what + ": " + std::system_category().message(errno));
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto p = Profile::from_json(text);
    if (!p && what != "-") return std::unexpected(what + ": " + p.error());
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& cmd = args[0];

    if (cmd == "read" && (args.size() == 2 || (args.size() == 3 && args[2] == "--compact"))) {
        auto p = load(args[1], false);
        if (!p) return std::printf("%s\n", p.error().c_str()), 1;
        const std::string text = args.size() == 3 ? p->to_json_compact() : p->to_json();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (cmd == "name" && args.size() == 2) {
        std::printf("%s\n", Profile{.name = args[1]}.file_name().c_str());
        return 0;
    }
    if (cmd == "list" && args.size() == 1) {
        const Listing l = all_profiles();
        for (const Profile& p : l.profiles) std::printf("%s\n", p.name.c_str());
        for (const std::string& m : l.messages) std::printf("warning: %s\n", m.c_str());
        return 0;
    }
    if (cmd == "save" && args.size() == 2) {
        auto p = load(args[1], false);
        if (!p) return std::printf("%s\n", p.error().c_str()), 1;
        auto path = save_user(*p);
        if (!path) return std::printf("%s\n", path.error().c_str()), 1;
        std::printf("%s\n", path_text(*path).c_str());
        return 0;
    }
    if (cmd == "feed" && args.size() >= 2) {
        auto p = load(args[1], true);
        if (!p) return std::printf("%s\n", p.error().c_str()), 1;
        Mapper m(std::move(*p));
        // Messages are separated by "/" (or given as separate arguments of whole messages).
        std::vector<std::vector<uint8_t>> messages(1);
        for (size_t k = 2; k < args.size(); ++k) {
            std::istringstream words(args[k]);
            std::string w;
            while (words >> w) {
                if (w == "/") {
                    messages.emplace_back();
                    continue;
                }
                size_t used = 0;
                unsigned long v = 0;
                try {
                    v = std::stoul(w, &used, 16);
                } catch (...) {
                    used = 0;
                }
                if (used != w.size() || v > 0xFF) return std::printf("error: not a byte: %s\n", w.c_str()), 2;
                messages.back().push_back(uint8_t(v));
            }
        }
        for (const auto& msg : messages) {
            std::vector<Out> out;
            m.feed(msg, out);
            std::string line;
            for (const Out& o : out) line += (line.empty() ? "" : " ") + to_string(o);
            std::printf("%s\n", line.c_str());
        }
        return 0;
    }
    return usage();
}
