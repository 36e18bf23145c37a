/*
 * Turns timed input scripts from environment variables into actions and USB data for a run.
 * `script_text` fetches the text, directly or from a file, and the two parsers turn it into
 * entries stamped in milliseconds. Key scripts go into the machine's own queue, converted to clock
 * cycles; USB scripts are returned as a sorted queue. Items that can't be read are skipped without
 * a message.
 */
#include "scripts.hpp"

#include "keys.hpp"
#include "machine.hpp"
#include "numparse.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zt9::live {

using soc::periph::Action;

namespace {

// The script text of a variable: its value, or the file named after '@' (an unreadable file is
// reported and gives an empty script).
std::optional<std::string> script_text(const char* variable) {
    // An unset variable gives nullopt and an unreadable file an empty text, so `script_keys` still
    // returns true for the latter.
    auto v = env_text(variable);
    if (!v) return std::nullopt;
    if (!v->starts_with('@')) return v;
    std::string path = v->substr(1);
    auto bytes = emu::read_file(path);
    if (!bytes) {
        std::string line = fmt::format("{} {}: {}\n", variable, path, bytes.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
        return std::string();
    }
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// The delay falls exponentially with velocity: about 80000 at 1 and about 2000 at 127. Velocity 0
// counts as 1, anything over 127 as 127.
uint32_t key_delay_us(uint8_t velocity) {
    float x = velocity == 0 ? 0.0f : float(std::min<int>(velocity, 127) - 1);
    float d = std::exp(11.289782f - 3.688879f * x / 126.0f);
    if (!(d >= 0.0f)) return 0;
    if (d >= 4294967295.0f) return 0xFFFFFFFFu;
    return uint32_t(d);
}

// Items have the form time:what, separated by commas. The forms are tried in turn and key names
// come last, so an item that starts with "m" is always MIDI. Entries keep the script's order;
// sorting is left to the caller.
std::vector<std::pair<uint64_t, Action>> parse_bench_keys(std::string_view script, bool kpx37) {
    std::vector<std::pair<uint64_t, Action>> out;
    for (std::string_view item : emu::split(emu::trim(script), ',')) {
        size_t colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        auto t = num::parse_u64(emu::trim(item.substr(0, colon)));
        if (!t) continue;
        std::string_view rest = emu::trim(item.substr(colon + 1));
        auto add = [&](Action a) { out.emplace_back(*t, a); };
        if (rest.starts_with('m')) {
            std::string_view hexs = rest.substr(1);
            // Digits are taken in pairs: "m903c64" gives 90, 3c and 64. A pair with another
            // character is skipped, and so is an odd last digit.
            for (size_t i = 0; i + 1 < hexs.size(); i += 2) {
                int hi = num::hex_digit(hexs[i]), lo = num::hex_digit(hexs[i + 1]);
                if (hi >= 0 && lo >= 0) add(Action::midi(uint8_t(hi << 4 | lo)));
            }
            continue;
        }
        if (rest.starts_with("pot:")) {
            if (auto v = num::parse_u16(rest.substr(4))) add(Action::analog(4, std::min<uint16_t>(*v, 1023)));
            continue;
        }
        size_t second = rest.find(':');
        // "a2:512" sets input 2 to 512, with values capped at 1023. Without a second colon the
        // item is tried as a key name.
        if (rest.starts_with('a') && second != std::string_view::npos) {
            auto n = num::parse_u64(rest.substr(1, second - 1));
            auto v = num::parse_u16(rest.substr(second + 1));
            if (n && *n <= 255 && v) add(Action::analog(uint8_t(*n), std::min<uint16_t>(*v, 1023)));
            continue;
        }
        if (rest.starts_with('e') && second != std::string_view::npos) {
            auto n = num::parse_u64(rest.substr(1, second - 1));
            auto c = num::parse_i32(rest.substr(second + 1));
            if (n && *n <= 255 && c) add(Action::encoder(uint8_t(*n), *c));
            continue;
        }
        // What follows "@" or "~" is a number up to 255; "~" makes it a pad's pressure. A "^" at
        // the end of the name means release.
        size_t cut = rest.find_first_of("@~");
        std::string_view name = emu::trim(rest.substr(0, cut));
        std::optional<uint8_t> vel;
        if (cut != std::string_view::npos)
            if (auto v = num::parse_u64(rest.substr(cut + 1)); v && *v <= 255) vel = uint8_t(*v);
        bool pad = rest.find('~') != std::string_view::npos;
        bool release = name.ends_with('^');
        if (release) name.remove_suffix(1);
        auto id = kpx37 ? emu::kpx::key_id(name) : emu::periph::key_id(name);
        if (!id) continue;
        if (vel && pad) {
            // A pad hit: the struck control's pressing depth.
            add(Action::pressure(*id, *vel));
        } else if (vel) {
            // Velocity, and on the KPX-37 the delay, must be set before the key action that uses
            // them. All share one time, so their order in the list counts.
            add(Action::velocity(*vel));
            if (kpx37) add(Action::key_delay(key_delay_us(*vel)));
            add(Action::key(*id, release ? 0 : 1));
        } else {
            add(Action::key(*id, release ? 0 : 1));
        }
    }
    return out;
}

bool script_keys(Machine& m) {
    auto text = script_text("ZT9_BENCH_KEYS");
    if (!text) return false;
    auto& p = m.machine.soc.periph;
    for (const auto& [ms, a] : parse_bench_keys(*text, m.kpx())) p.schedule(emu::ms_to_cycles(p.clock, ms), a);
    // Sorts the whole queue, with anything that was in it before. The sort must be stable, or a
    // key could overtake the velocity set for it at the same time.
    std::stable_sort(p.queue.begin(), p.queue.end(), [](const auto& x, const auto& y) { return x.at < y.at; });
    return true;
}

// Entries are separated by ";". Other characters among the digits are ignored, even inside a byte:
// "100:9 0 3c 7" gives 90 and 3c at 100 ms, and the lone 7 is dropped. An entry without bytes is
// kept.
std::deque<UsbScriptEntry> parse_usb_script(std::string_view text) {
    std::vector<UsbScriptEntry> v;
    for (std::string_view piece : emu::split(text, ';')) {
        piece = emu::trim(piece);
        size_t colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        auto t = num::parse_u64(emu::trim(piece.substr(0, colon)));
        if (!t) continue;
        UsbScriptEntry e{*t, {}};
        // -1 means that no first digit is waiting.
        int high = -1;
        for (char c : piece.substr(colon + 1)) {
            int d = num::hex_digit(c);
            if (d < 0) continue;
            if (high < 0) {
                high = d;
            } else {
                e.bytes.push_back(uint8_t(high << 4 | d));
                high = -1;
            }
        }
        v.push_back(std::move(e));
    }
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
    return std::deque<UsbScriptEntry>(v.begin(), v.end());
}

std::deque<UsbScriptEntry> usb_script() {
    auto text = script_text("ZT9_USB_SEND");
    if (!text) return {};
    return parse_usb_script(*text);
}

}  // namespace zt9::live
