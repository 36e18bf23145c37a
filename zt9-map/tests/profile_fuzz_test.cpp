// The profile fuzz entry over a fixed set of deterministic inputs: the built-in texts and
// hand-written profiles, their byte and token mutations, truncations and splices, and random MIDI
// streams with the owner's commands. Memory faults are the sanitizer build's to catch; the entry
// stops on a broken property.
#include "zt9/map/folders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Declared by hand under the name and C linkage that libFuzzer expects, so that one definition can
// link into a fuzzer or into these tests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zt9::map {
namespace {

struct Rng {
    uint64_t s;
    uint64_t next() {  // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without dividing and without advancing the state.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
};

void run(const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Random draws index this pool by position, so adding or moving a seed changes the mutated texts
// that follow.
std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (std::string_view t : builtin_texts()) out.emplace_back(t);
    for (const Profile& p : builtin()) out.push_back(p.to_json_compact());
    out.push_back(R"({"name":"All","device":"d","pass_unmapped":false,"keys_mode":"midi","midi_ch":16,"bindings":[)"
                  R"({"src":{"ch":1,"cc":1},"to":"SELECT","mode":"relative","scale":0.25},)"
                  R"({"src":{"cc":2},"to":"MASTER","mode":"relative-64","scale":-3.5},)"
                  R"({"src":{"note":36},"to":"FX","mode":"toggle","label":"T"},)"
                  R"({"src":{"ch":2,"notes":[30,90]},"to":"keys","base":0,"fold":false},)"
                  R"({"src":{"bend":true},"to":"KNOB2","mode":"step"},{"src":{"cc":9},"to":"keys-mode"},)"
                  R"({"src":{},"to":"key:C5"},{"src":{"cc":5},"to":"record"},{"src":{"cc":6},"to":"labels"}],"notes":"x"})");
    return out;
}

// The backslash-u entries are escape text for the JSON reader to decode, while 0xFF is a raw byte
// that no valid UTF-8 holds. 256 and 1e39 lie past what a u8 and a 32-bit float can store.
const char* const TOKENS[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "0", "-1", "255", "256", "1e39",
                              "0.5", "\"name\"", "\"src\"", "\"to\"", "\"notes\"", "[0,127]", "\"keys\"", "\\u0000",
                              "\\ud800", "\xff", "\xc3\xa9", " ", "\n"};

std::string mutate(Rng& r, std::string s, const std::vector<std::string>& pool) {
    for (int k = int(1 + r.below(4)); k > 0; --k) {
        // May equal the size: insert then appends and erase removes nothing, where a larger
        // position would throw.
        const size_t at = r.below(s.size() + 1);
        switch (r.below(6)) {
        case 0:
            if (!s.empty()) s[r.below(s.size())] = char(r.next());
            break;
        case 1: s.insert(at, TOKENS[r.below(std::size(TOKENS))]); break;
        case 2: s.erase(at, r.below(16)); break;
        // Can only shorten, even to nothing, which is why the edits that pick an existing byte
        // test for an empty text.
        case 3: s.resize(r.below(s.size() + 1)); break;
        case 4: {
            const std::string& o = pool[r.below(pool.size())];
            const size_t from = r.below(o.size() + 1);
            s.insert(at, o.substr(from, r.below(64)));
            break;
        }
        default:
            if (!s.empty()) s.insert(at, s.substr(r.below(s.size()), r.below(32)));
            break;
        }
    }
    return s;
}

TEST(ProfileFuzz, MutatedProfileTexts) {
    const std::vector<std::string> pool = seeds();
    for (const std::string& s : pool) run(s);
    Rng r{13};
    for (int n = 0; n < 6000; ++n) run(mutate(r, pool[r.below(pool.size())], pool));
}

TEST(ProfileFuzz, MidiStreamsWithCommands) {
    Rng r{0x5eed};
    const uint8_t statuses[] = {0x80, 0x90, 0x99, 0xA0, 0xB0, 0xB1, 0xC0, 0xD0, 0xE0, 0xF8, 0xF2, 0xF0, 0xF4, 0xF5};
    for (int n = 0; n < 1500; ++n) {
        std::string s;
        const size_t len = r.below(400);
        while (s.size() < len) {
            // One time in four a random low half is OR-ed in, so 0x90 with 5 becomes 0x95; bits
            // already set stay set.
            s += char(statuses[r.below(std::size(statuses))] | (r.below(4) == 0 ? r.below(16) : 0));
            // Zero to three bytes follow. About a quarter of the draws take any byte value, so a
            // status can land where data is due. The last group may pass len by up to three bytes.
            for (int k = int(r.below(4)); k > 0; --k) s += char(r.below(4) == 0 ? r.next() : r.below(128));
        }
        run(s);
    }
}

}  // namespace
}  // namespace zt9::map
