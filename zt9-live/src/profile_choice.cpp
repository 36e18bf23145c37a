/*
 * Decides which controller profile a run starts with. choose_profile turns the --map text into no
 * profile, a match by port, a file or a named profile, and returns either the choice or an error
 * text. The match by port goes through pick_named, which compares device and port names only after
 * norm has reduced both, so case, spaces and punctuation do not count.
 */
#include "profile_choice.hpp"

#include "zt9/core/text.hpp"
#include "zt9/map/folders.hpp"

#include <fmt/format.h>

#include <fstream>
#include <locale>
#include <sstream>

namespace zt9::live {

namespace {

// Unicode letters and digits, and their lower case, from the system's UTF-8 character classes
// (ASCII alone when the system has none).
const std::ctype<wchar_t>* unicode_ctype() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                // A constructor that throws leaves the static uninitialised, so the next turn
                // tries the next name. Once made, the locale lives to the end of the program,
                // which keeps the returned facet pointer valid.
                static std::locale loc(name);
                return &std::use_facet<std::ctype<wchar_t>>(loc);
            } catch (const std::exception&) {
            }
        }
        return nullptr;
    }();
    return facet;
}

// For example 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string norm(std::string_view name) {
    const std::ctype<wchar_t>* ct = unicode_ctype();
    std::string s;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t n = core::utf8_seq(name, i);
        // A byte that starts no valid sequence is skipped alone, so the text after it still
        // counts.
        if (n == 0) {
            ++i;
            continue;
        }
        uint32_t c = core::utf8_decode(name, i, n);
        i += n;
        if (c < 0x80) {
            char a = char(c);
            if ((a >= '0' && a <= '9') || (a >= 'a' && a <= 'z')) s += a;
            else if (a >= 'A' && a <= 'Z') s += char(a - 'A' + 'a');
        } else if (ct && ct->is(std::ctype_base::alnum, wchar_t(c))) {
            put_utf8(s, uint32_t(ct->tolower(wchar_t(c))));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Runs on the reduced text, where separators are already gone: "MK 3" and "mk-3" both
        // arrive as "mk3" and leave "3". The extra ++i drops the 'k' along with the 'm'.
        if (s[i] == 'm' && i + 2 < s.size() && s[i + 1] == 'k' && s[i + 2] >= '0' && s[i + 2] <= '9') {
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

const map::Profile* pick_named(std::span<const map::Profile> profiles, std::string_view port) {
    const std::string want = norm(port);
    for (std::size_t i = profiles.size(); i-- > 0;) {
        const std::string cand = norm(profiles[i].device);
        // An empty candidate has to be passed over, since find("") succeeds in any text and such a
        // profile would match every port.
        if (!cand.empty() && want.find(cand) != std::string::npos) return &profiles[i];
    }
    return nullptr;
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::variant<Choice, std::string> choose_profile(const std::string& map, std::span<const std::string> ports,
                                                 bool kpx, const std::function<void(const std::string&)>& report) {
    Choice choice;
    if (map != "none") {
        map::Listing all = map::all_profiles();
        for (const std::string& m : all.messages) report("controller profile: " + m);
        if (map == "auto") {
            choice.auto_map = true;
            // The order of the ports decides first: the first port with a matching profile ends
            // the search. No match is no error and leaves the profile empty.
            for (const std::string& port : ports) {
                if (const map::Profile* p = pick_named(all.profiles, port)) {
                    choice.profile = *p;
                    break;
                }
            }
        } else if (map.size() >= 5 && map.ends_with(".json")) {
            std::ifstream f(map, std::ios::binary);
            std::ostringstream text;
            if (f) text << f.rdbuf();
            if (!f || f.bad()) return fmt::format("{}: cannot be read", map);
            auto p = map::Profile::from_json(text.str());
            if (!p) return fmt::format("{}: {}", map, p.error());
            choice.profile = std::move(*p);
        } else {
            for (const map::Profile& p : all.profiles) {
                if (ascii_iequal(p.name, map)) {
                    choice.profile = p;
                    break;
                }
            }
            if (!choice.profile) {
                std::string names;
                for (const map::Profile& p : all.profiles) names += (names.empty() ? "" : ", ") + p.name;
                return fmt::format("no controller profile {} (have: {})", core::quoted(map), names);
            }
        }
    }
    // Dropped only here, after the lookup, so an unreadable file or an unknown name ends the run
    // on the KPX-37 as well. auto_map keeps its value.
    if (kpx) choice.profile.reset();
    if (choice.profile)
        report(fmt::format("controller: {} (F1 shows what is bound where; right-click a control to learn)",
                           choice.profile->name));
    return choice;
}

}  // namespace zt9::live
