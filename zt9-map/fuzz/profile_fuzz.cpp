// Fuzz entry over the profile reader and the mapper: any input is read as a profile text; a
// profile that reads must write back to texts that read as the same profile, and a failure must
// name its place. Then the input drives a mapper (over that profile, or a built-in one) as MIDI
// messages mixed with the owner's commands; its per-binding lists must stay in step with the
// bindings and every action must be in range. A memory fault is the sanitizers' to catch; a broken
// property stops the program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "zt9/map/folders.hpp"
#include "zt9/map/mapper.hpp"

namespace {

using namespace zt9::map;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "profile fuzz: %s\n", what);
    std::abort();
}

bool names_a_place(const std::string& m) {
    const size_t at = m.rfind(" at line ");
    if (at == std::string::npos || at == 0) return false;
    const size_t col = m.find(" column ", at);
    return col != std::string::npos && col + 8 < m.size();
}

void check_out(const Out& o) {
    switch (o.kind) {
    case Out::Kind::Button: require(o.index < 41, "button index"); break;
    case Out::Kind::Encoder: require(o.index < 7 && o.steps != 0, "encoder turn"); break;
    case Out::Kind::Pot: require(o.index == 4 && o.value <= 1023, "pot value"); break;
    case Out::Kind::Midi: require(o.len >= 1 && o.len <= 3, "midi length"); break;
    default: break;
    }
}

const Target TARGETS[] = {Target::button(0), Target::button(2),  Target::button(12), Target::key(0),
                          Target::key(26),   Target::keys(),     Target::encoder(0), Target::encoder(6),
                          Target::master(),  Target::midi(),     Target::ignore(),   Target::keys_mode(),
                          Target::record(),  Target::labels()};

void drive(Mapper& m, const uint8_t* data, size_t size) {
    std::vector<Out> out;
    size_t i = 0;
    while (i < size) {
        const uint8_t b = data[i];
        // Bytes 0xF4 and 0xF5 (undefined in MIDI) stand for the owner's commands.
        if ((b == 0xF4 || b == 0xF5) && i + 1 < size) {
            const uint8_t arg = data[i + 1];
            const Target t = TARGETS[arg % std::size(TARGETS)];
            switch ((arg >> 4) % 6) {
            case 0: m.learn = t; break;
            case 1: m.learn.reset(); break;
            case 2: m.unbind(t); break;
            case 3: m.set_keys_mode(KeysMode(arg % 3), out); break;
            case 4: m.release_keys(out); break;
            default: m.release_all(out); break;
            }
            i += 2;
        } else {
            // A message runs up to the next status byte, at most three bytes (extra ones are
            // ignored by the mapper, and cut messages are part of the test).
            size_t n = 1;
            while (i + n < size && n < 3 && data[i + n] < 0x80) ++n;
            m.feed(std::span<const uint8_t>(data + i, n), out);
            i += n;
        }
        require(m.acc().size() == m.profile().bindings.size(), "acc out of step with the bindings");
        require(m.last().size() == m.profile().bindings.size(), "last out of step with the bindings");
        require(m.master() <= 1023, "master out of range");
        for (const Out& o : out) check_out(o);
        out.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto p = Profile::from_json(text);
    if (p) {
        auto pretty = Profile::from_json(p->to_json());
        require(pretty.has_value() && *pretty == *p, "pretty text does not read back");
        auto compact = Profile::from_json(p->to_json_compact());
        require(compact.has_value() && *compact == *p, "compact text does not read back");
        require(pretty->to_json() == p->to_json(), "pretty text changes on a second round");
        (void)p->file_name();
        for (const Target t : TARGETS) (void)p->tag_of(t);
    } else {
        require(names_a_place(p.error()), "message without its place");
    }

    Mapper m(p ? std::move(*p) : builtin().at(size % 2));
    drive(m, data, size);
    return 0;
}
