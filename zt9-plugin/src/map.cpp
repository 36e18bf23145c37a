/*
 * Turns a controller choice into JSON text and back, and keeps the last chosen profile's name in a
 * small text file. Writer and reader get their path from the same function, so they meet at one
 * file. Only the name is stored, and the reader looks it up again among the current profiles.
 */
#include "map.hpp"

#include "params.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace zt9::plugin::map {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

std::string Controller::to_json() const {
    std::string out = chosen ? "{\"chosen\":true,\"profile\":" : "{\"chosen\":false,\"profile\":";
    out += profile ? profile->to_json_compact() : std::string("null");
    out += "}";
    return out;
}

// A missing member keeps its default, so {} reads as not chosen with no profile, while a member of
// the wrong type refuses the whole record.
std::optional<Controller> Controller::from_json(std::string_view text) {
    auto j = parse_json(text);
    if (!j || !j->is_object()) return std::nullopt;
    Controller c;
    if (j->contains("chosen")) {
        if (!(*j)["chosen"].is_boolean()) return std::nullopt;
        c.chosen = (*j)["chosen"].get<bool>();
    }
    if (j->contains("profile") && !(*j)["profile"].is_null()) {
        auto p = Profile::from_json((*j)["profile"].dump());
        if (!p) return std::nullopt;
        c.profile = std::move(*p);
    }
    return c;
}

// /a/profiles gives /a/plugin-controller.txt; a bare folder name has no parent and gives none.
std::optional<fs::path> last_file_for(const std::optional<fs::path>& profile_dir) {
    if (!profile_dir || !profile_dir->has_parent_path()) return std::nullopt;
    fs::path parent = profile_dir->parent_path();
    if (parent.empty()) return std::nullopt;
    return parent / "plugin-controller.txt";
}

std::optional<fs::path> last_file() { return last_file_for(zt9::map::user_dir()); }

void remember_in(const std::optional<fs::path>& file, const std::optional<Profile>& profile) {
    if (!file) return;
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    // Opening has already truncated the file, so having no profile leaves it empty, which reads
    // back as Off.
    if (out && profile) out << profile->name;
}

void remember(const std::optional<Profile>& profile) { remember_in(last_file(), profile); }

LastChoice last_choice_in(const std::optional<fs::path>& profile_dir) {
    auto file = last_file_for(profile_dir);
    if (!file) return {};
    std::ifstream in(*file, std::ios::binary);
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) return {};
    std::string text = s.str();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t a = 0, b = text.size();
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    std::string name = text.substr(a, b - a);
    if (name.empty()) return {LastChoice::Kind::Off, std::nullopt};
    for (Profile& p : zt9::map::all_profiles_in(profile_dir).profiles)
        if (p.name == name) return {LastChoice::Kind::Profile, std::move(p)};
    // A name that matches no current profile counts as Nothing, the same as a missing file, not as
    // Off.
    return {};
}

LastChoice last_choice() { return last_choice_in(zt9::map::user_dir()); }

}  // namespace zt9::plugin::map
