/*
 * Turns the --keys items into one queue of panel actions ordered by cycle. Each item is split at
 * its colons into a time, a control name and an argument; the name decides the action, and a key
 * gives both a press and a release. Names are matched without regard to case. Times stay in
 * milliseconds until the queue is built, and one bad item discards the whole queue.
 */
#include "keys.hpp"

#include "numparse.hpp"
#include "text.hpp"

#include <algorithm>
#include <limits>

namespace zt9::emu {

using soc::periph::Action;

namespace {

// "<prefix><n>" with n an unsigned decimal of at most `max`.
std::optional<uint8_t> prefixed_number(std::string_view name, std::string_view prefix, uint64_t max) {
    // The name must already be in upper case. The digits may not be missing, so "K" alone fails,
    // and max must stay within 255 for the cast to keep the value.
    if (!name.starts_with(prefix)) return std::nullopt;
    auto n = num::parse_u64(name.substr(prefix.size()));
    if (!n || *n > max) return std::nullopt;
    return uint8_t(*n);
}

// The ZT-9's keyboard: F3 (MIDI note 53) to G5 (79); id = note - 39.
constexpr int LOWEST_NOTE = 53;
constexpr int HIGHEST_NOTE = 79;
constexpr int NOTE_TO_ID = 39;

// For "C#4" the semitone is 0 + 1, the note (4 + 1) * 12 + 1 = 61 and the id 22; "DB4" reaches the
// same id from 2 - 1.
std::optional<uint8_t> note_id(std::string_view n) {
    static constexpr int SEMITONE[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (n.empty() || n[0] < 'A' || n[0] > 'G') return std::nullopt;
    int semi = SEMITONE[n[0] - 'A'];
    std::string_view rest = n.substr(1);
    if (rest.starts_with('#')) {
        ++semi;
        rest.remove_prefix(1);
    } else if (n.size() == 3 && rest.starts_with('B')) {
        // In a name of three characters a B in second place is a flat, so "BB3" is note 58.
        --semi;
        rest.remove_prefix(1);
    }
    auto octave = num::parse_i32(rest);
    if (!octave) return std::nullopt;
    int64_t note = (int64_t(*octave) + 1) * 12 + semi;
    if (note < LOWEST_NOTE || note > HIGHEST_NOTE) return std::nullopt;
    return uint8_t(note - NOTE_TO_ID);
}

}  // namespace

namespace periph {

std::optional<uint8_t> key_id(std::string_view name) {
    static constexpr std::string_view WORDS[] = {"OCTDN", "OCTUP", "FX",   "SCL",  "ENV", "LFO", "EDIT",
                                                 "GLO",   "HOME",  "SAVE", "ARP",  "SEQ", "PLAY", "REC"};
    std::string n = ascii_upper(name);
    for (size_t i = 0; i < std::size(WORDS); ++i)
        if (n == WORDS[i]) return uint8_t(i);
    if (auto k = prefixed_number(n, "K", 40)) return k;
    if (auto k = note_id(n)) return k;
    // N counts from the lowest key, so N0, K14 and F3 are all id 14.
    if (auto k = prefixed_number(n, "N", 26)) return uint8_t(14 + *k);
    return std::nullopt;
}

std::optional<uint8_t> enc_id(std::string_view name) {
    std::string n = ascii_upper(name);
    if (n == "SELECT") return 0;
    if (n == "ALGO" || n == "ALGORITHM") return 1;
    if (n == "K1") return 2;
    if (n == "K2") return 3;
    if (n == "K3") return 4;
    if (n == "K4") return 5;
    if (n == "PRESET" || n == "PRESETS") return 6;
    return prefixed_number(n, "ENC", 6);
}

}  // namespace periph

namespace kpx {

namespace {
// Applied to both the given name and the table entry, so "note_repeat" and "NOTE REPEAT" both
// become NOTEREPEAT.
std::string squeeze(std::string_view name) {
    std::string out;
    for (char c : ascii_upper(name))
        if (c != ' ' && c != '_') out += c;
    return out;
}
}  // namespace

std::optional<uint8_t> key_id(std::string_view name) {
    static constexpr std::string_view BUTTONS[] = {
        "KNOB BANK", "FADER BANK", "<",     ">",  "OCTAVE-", "OCTAVE+", "ARP", "NOTE REPEAT", "SCALE",
        "CHORD",     "GLOBE",      "BT",    "PATCH", "PARA", "FX",      "SEQ", "SEQ PLAY",    "SEQ REC",
    };
    std::string n = squeeze(name);
    for (size_t i = 0; i < std::size(BUTTONS); ++i)
        if (n == squeeze(BUTTONS[i])) return uint8_t(37 + i);
    return prefixed_number(n, "K", 36);
}

}  // namespace kpx

// Accepted forms are T:pot:V, T:midi:HEX, T:ENCODER:CLICKS, T:KEY and T1-T2:KEY. "100-400:C4"
// presses at 100 ms and releases at 400.
std::optional<std::vector<KeyEvent>> parse_key_script(std::string_view item, bool kpx37) {
    size_t c1 = item.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    std::string_view time = item.substr(0, c1), rest = item.substr(c1 + 1);
    std::string_view name = rest;
    std::optional<std::string_view> arg;
    if (size_t c2 = rest.find(':'); c2 != std::string_view::npos) {
        name = rest.substr(0, c2);
        arg = rest.substr(c2 + 1);
    }

    std::optional<uint64_t> t, t2;
    if (size_t dash = time.find('-'); dash != std::string_view::npos) {
        t = num::parse_u64(time.substr(0, dash));
        t2 = num::parse_u64(time.substr(dash + 1));
        if (!t2) return std::nullopt;
    } else {
        t = num::parse_u64(time);
    }
    if (!t) return std::nullopt;

    std::vector<KeyEvent> out;
    std::string lname = ascii_lower(name);
    if (lname == "pot") {
        if (!arg) return std::nullopt;
        auto v = num::parse_u16(*arg);
        if (!v) return std::nullopt;
        out.push_back({*t, Action::analog(4, *v)});
        return out;
    }
    if (lname == "midi") {
        if (!arg) return std::nullopt;
        std::string_view hex = *arg;
        if (hex.size() % 2) return std::nullopt;
        // Each byte is an action of its own at the same time, so "903C7F" gives three; an empty
        // argument is valid and gives none.
        for (size_t i = 0; i < hex.size(); i += 2) {
            int hi = num::hex_digit(hex[i]), lo = num::hex_digit(hex[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back({*t, Action::midi(uint8_t(hi << 4 | lo))});
        }
        return out;
    }
    // Encoder names are tried before keys, so on either panel K1 to K4 mean encoders 2 to 5 here,
    // while K0 and K5 upwards go on to the key tables.
    if (auto enc = periph::enc_id(name)) {
        if (!arg) return std::nullopt;
        std::string_view a = *arg;
        while (a.starts_with('+')) a.remove_prefix(1);
        auto clicks = num::parse_i32(a);
        if (!clicks) return std::nullopt;
        out.push_back({*t, Action::encoder(*enc, *clicks)});
        return out;
    }
    auto id = kpx37 ? kpx::key_id(name) : periph::key_id(name);
    if (!id) return std::nullopt;
    // A release past the end of time never comes.
    constexpr uint64_t END = std::numeric_limits<uint64_t>::max();
    // Saturates instead of wrapping, as a wrapped sum would put the release before the press.
    uint64_t release = t2 ? *t2 : (*t > END - KEY_HOLD_MS ? END : *t + KEY_HOLD_MS);
    out.push_back({*t, Action::key(*id, 1)});
    out.push_back({release, Action::key(*id, 0)});
    return out;
}

uint64_t ms_to_cycles(uint64_t cycles_per_second, uint64_t ms) {
    __extension__ typedef unsigned __int128 u128;
    // The 128-bit product cannot overflow, and multiplying first keeps the fraction: 1500 cycles
    // per second at 3 ms is 4500 / 1000 = 4, while dividing first would give 3.
    u128 c = u128{cycles_per_second} * ms / 1000;
    return c > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(c);
}

std::expected<std::vector<TimedAction>, std::string> key_queue(std::span<const std::string> items, bool kpx37,
                                                               uint64_t cycles_per_second) {
    std::vector<TimedAction> q;
    for (const std::string& item : items) {
        auto events = parse_key_script(item, kpx37);
        if (!events) return std::unexpected(item);
        for (const KeyEvent& e : *events) q.push_back({ms_to_cycles(cycles_per_second, e.ms), e.action});
    }
    // MIDI bytes of one item share a cycle, so an unstable sort could scramble a message.
    std::stable_sort(q.begin(), q.end(), [](const TimedAction& a, const TimedAction& b) { return a.cycle < b.cycle; });
    return q;
}

}  // namespace zt9::emu
