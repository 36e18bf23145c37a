// The remote methods: their parameter checks, their jobs on the emulation thread and their
// results; the LCD rectangles, pixel forms and hash; the reply objects.
#include "remote.hpp"

#include <fmt/format.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

namespace zt9::live::remote {

namespace {

// Every parameter fault goes through here, so callers get code -32602 with the text that names the
// faulty key and its range.
No bad(std::string text) { return No{No::Kind::BadParams, std::move(text)}; }

std::string whole_text(const char* key, int64_t lo, int64_t hi) {
    return fmt::format("{}: a whole number from {} to {}", key, lo, hi);
}

const char* const MIDI_TEXT = "data: up to 1024 bytes (whole numbers from 0 to 255)";
const char* const MIDI_FULL =
    "the MIDI IN queue is full (the jack takes 3125 bytes a second): none of these bytes were taken, send them "
    "again later";

struct Uptime {
    uint64_t ms, hz, mhz;
};

// Passed to `ask` as a job, so the machine is read on the emulation thread. `mhz` is the clock
// rate divided by the units per cycle: 1,200,000,000 units at 2 per cycle give 600. A zero
// `units_per_cycle` counts as 1, which keeps the division defined.
Uptime uptime(Machine& m) {
    const auto& p = m.machine.soc.periph;
    return {m.ms(), m.clock(), m.clock() / (p.units_per_cycle ? p.units_per_cycle : 1) / 1'000'000};
}

}  // namespace

// The values from -32700 to -32602 are the standard JSON-RPC 2.0 codes; -32000 and -32001 lie in
// the range that standard leaves to servers.
int No::code() const {
    switch (kind) {
        case Kind::NotJson: return -32700;
        case Kind::NotCall: return -32600;
        case Kind::NoSuchMethod: return -32601;
        case Kind::BadParams: return -32602;
        case Kind::Stopped: return -32000;
        case Kind::Refused: return -32001;
    }
    return -32603;
}

// Only BadParams, Stopped and Refused carry their own `text`; for the other kinds it is ignored,
// which is why they are built with an empty one.
std::string No::message() const {
    switch (kind) {
        case Kind::NotJson: return "not JSON";
        case Kind::NotCall: return "not a call: an object with a method, one a message (no batches)";
        case Kind::NoSuchMethod: return "no such method";
        default: return text;
    }
}

// The `replace` handler turns invalid UTF-8 into the replacement character; the default handler
// would throw on such a string.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string answer(const Json& id, const Result& r) {
    Json a = Json::object();
    a["id"] = id;
    a["jsonrpc"] = "2.0";
    if (r)
        a["result"] = *r;
    else
        a["error"] = Json{{"code", r.error().code()}, {"message", r.error().message()}};
    return dump(a);
}

// `fallback` stands in only for a missing key and is returned without a range check, so callers
// must pass one that lies in the range. A key that is present with null, a string or 5.0 is an
// error, not a reason to use the fallback.
std::expected<int64_t, std::string> whole(const Json& params, const char* key, int64_t lo, int64_t hi,
                                          std::optional<int64_t> fallback) {
    if (!params.is_object()) return std::unexpected(whole_text(key, lo, hi));
    auto it = params.find(key);
    if (it == params.end()) {
        if (fallback) return *fallback;
        return std::unexpected(whole_text(key, lo, hi));
    }
    int64_t v;
    // `is_number_integer` is true for unsigned values as well, so this test has to come first.
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        // Compared as unsigned before the cast: a value above the int64_t range would otherwise
        // turn negative and could pass as a small number. A negative `hi` is tested on its own
        // because its unsigned form is huge.
        if (u > uint64_t(hi) || hi < 0) return std::unexpected(whole_text(key, lo, hi));
        v = int64_t(u);
    } else if (it->is_number_integer()) {
        v = it->get<int64_t>();
    } else {
        return std::unexpected(whole_text(key, lo, hi));
    }
    if (v < lo || v > hi) return std::unexpected(whole_text(key, lo, hi));
    return v;
}

// The limits of `w` and `h` depend on the `x` and `y` already read, so the order matters: x = 200
// allows w from 1 to 40 and defaults to 40. An accepted rectangle thus stays within 240 by 240.
// Params that are empty or not an object give the default Rect and no error.
std::expected<Rect, std::string> Rect::from(const Json& params) {
    Rect r;
    if (!params.is_object() || params.empty()) return r;
    auto x = whole(params, "x", 0, 239, 0);
    if (!x) return std::unexpected(x.error());
    r.x = uint32_t(*x);
    auto y = whole(params, "y", 0, 239, 0);
    if (!y) return std::unexpected(y.error());
    r.y = uint32_t(*y);
    auto w = whole(params, "w", 1, 240 - r.x, 240 - r.x);
    if (!w) return std::unexpected(w.error());
    r.w = uint32_t(*w);
    auto h = whole(params, "h", 1, 240 - r.y, 240 - r.y);
    if (!h) return std::unexpected(h.error());
    r.h = uint32_t(*h);
    return r;
}

// The frame must hold 240 pixels a row down to row y + h - 1; this isn't checked here. With x =
// 10, y = 2 and w = 3 the first row copied is indexes 490 to 492.
std::vector<uint16_t> Rect::of(const std::vector<uint16_t>& frame) const {
    std::vector<uint16_t> out;
    out.reserve(size_t(w) * h);
    for (uint32_t row = y; row < y + h; ++row)
        out.insert(out.end(), frame.begin() + row * 240 + x, frame.begin() + row * 240 + x + w);
    return out;
}

// Widens RGB565 to four bytes a pixel. The top bits of each colour are repeated in the low bits so
// that full scale stays full scale: red 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
// Alpha is 255 throughout.
std::vector<uint8_t> rgba(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> out(pixels.size() * 4);
    uint8_t* o = out.data();
    for (uint16_t p : pixels) {
        uint32_t r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
        o[0] = uint8_t((r5 << 3) | (r5 >> 2));
        o[1] = uint8_t((g6 << 2) | (g6 >> 4));
        o[2] = uint8_t((b5 << 3) | (b5 >> 2));
        o[3] = 255;
        o += 4;
    }
    return out;
}

// 32-bit FNV-1a over the pixels, low byte first whatever the host's byte order. The shape isn't
// hashed: a 2 by 3 and a 3 by 2 rectangle with the same pixel sequence give the same value.
uint32_t lcd_hash(const std::vector<uint16_t>& pixels) {
    uint32_t h = 2166136261u;
    for (uint16_t p : pixels) {
        h = (h ^ (p & 0xFF)) * 16777619u;
        h = (h ^ (p >> 8)) * 16777619u;
    }
    return h;
}

std::string base64(const uint8_t* data, std::size_t n) {
    // Four characters for every three bytes begun: n = 4 gives 8. EVP_EncodeBlock also writes a
    // closing zero byte, which lands on the string's own terminator and isn't counted in the
    // length it returns.
    std::string out(4 * ((n + 2) / 3), '\0');
    if (n == 0) return out;
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(n));
    out.resize(size_t(len));
    return out;
}

// An empty result has two causes, told apart by `answered`: true means the revision still equals
// `last`, false that the job got no answer. Revision and frame are read in one job, so they belong
// together.
std::optional<std::pair<uint32_t, std::vector<uint16_t>>> stream_frame(const Link& link,
                                                                     std::optional<uint32_t> last, bool& answered) {
    auto a = link.ask([last](Machine& m) -> std::optional<std::pair<uint32_t, std::vector<uint16_t>>> {
        const auto& lcd = m.machine.soc.lcd;
        // Cut to 32 bits, so the count can wrap; it is therefore compared only for equality, never
        // for order.
        uint32_t rev = uint32_t(lcd.changes);
        if (last && *last == rev) return std::nullopt;
        return std::make_pair(rev, lcd.frame);
    });
    answered = a.has_value();
    if (!a) return std::nullopt;
    return std::move(*a);
}

// True means that the job ran on the emulation thread; the id isn't checked here.
bool key(const Link& link, uint8_t id, bool down) {
    return link
        .ask([id, down](Machine& m) {
            // Zero means no timed release is due. Without this, the release left by an earlier
            // ZT9.pressButton would end a key that is now held by hand.
            if (id < m.release_at.size()) m.release_at[id] = 0;
            m.machine.soc.periph.apply(soc::periph::Action::key(id, down ? 1 : 0));
            return true;
        })
        .has_value();
}

// `name` is the key that holds the encoder's number: "encoder" in a call, "enc" in the plain
// message. `clicks` has no fallback, so leaving it out is an error, while 0 is accepted.
Result turn(const Link& link, const Json& params, const char* name) {
    auto e = whole(params, name, 0, link.kpx_board ? 7 : 6);
    if (!e) return std::unexpected(bad(e.error()));
    auto c = whole(params, "clicks", -100, 100);
    if (!c) return std::unexpected(bad(c.error()));
    uint8_t index = uint8_t(*e);
    int32_t clicks = int32_t(*c);
    if (!link.ask([index, clicks](Machine& m) {
            m.machine.soc.periph.apply(soc::periph::Action::encoder(index, clicks));
            return true;
        }))
        return std::unexpected(No{No::Kind::Stopped, link.status_text()});
    return Json::object();
}

// Takes all the bytes or none. They are checked before the job is made, and the room is tested in
// the same job that queues them, so a refusal leaves the queue as it was. An empty array succeeds.
Result midi(const Link& link, const Json& params) {
    if (!params.is_object()) return std::unexpected(bad(MIDI_TEXT));
    auto it = params.find("data");
    if (it == params.end() || !it->is_array() || it->size() > 1024) return std::unexpected(bad(MIDI_TEXT));
    std::vector<uint8_t> bytes;
    bytes.reserve(it->size());
    for (const Json& b : *it) {
        if (!(b.is_number_integer() || b.is_number_unsigned())) return std::unexpected(bad(MIDI_TEXT));
        // Each form is compared in its own type, so a huge unsigned value can't wrap into the
        // range before the test.
        if (b.is_number_unsigned() ? b.get<uint64_t>() > 255 : (b.get<int64_t>() < 0 || b.get<int64_t>() > 255))
            return std::unexpected(bad(MIDI_TEXT));
        bytes.push_back(uint8_t(b.get<int64_t>()));
    }
    auto took = link.ask([bytes = std::move(bytes)](Machine& m) {
        auto& p = m.machine.soc.periph;
        size_t waiting = p.midi.queue.size();
        // The comparison comes first because the subtraction is unsigned and would wrap to a huge
        // room if the queue were over its limit.
        size_t room = waiting >= soc::periph::MIDI_QUEUE_LIMIT ? 0 : soc::periph::MIDI_QUEUE_LIMIT - waiting;
        if (bytes.size() > room) return false;
        for (uint8_t b : bytes) p.apply(soc::periph::Action::midi(b));
        return true;
    });
    if (!took) return std::unexpected(No{No::Kind::Stopped, link.status_text()});
    // `took` has two levels: no value means the job got no answer, a value of false that the bytes
    // didn't fit.
    if (!*took) return std::unexpected(No{No::Kind::Refused, MIDI_FULL});
    return Json::object();
}

// Parameters are checked before a job is sent, so a bad call costs the emulation thread nothing.
Result call(const Link& link, const std::string& method, const Json& params) {
    auto stopped = [&] { return std::unexpected(No{No::Kind::Stopped, link.status_text()}); };
    if (method == "ZT9.getInfo") {
        auto u = link.ask(uptime);
        // A stopped emulation is a result here, not an error, so a client can still learn the
        // status. This form has no board, mhz or uptime_ms.
        if (!u) return Json{{"firmware", link.firmware}, {"halted", true}, {"status", link.status_text()}};
        return Json{{"board", link.kpx_board ? "KPX-37" : "ZT-9"},
                    {"firmware", link.firmware},
                    {"halted", false},
                    {"mhz", u->mhz},
                    {"status", u->ms == 0 ? "booting" : "running"},
                    {"uptime_ms", u->ms}};
    }
    if (method == "ZT9.getLcd" || method == "ZT9.lcdHash") {
        auto r = Rect::from(params);
        if (!r) return std::unexpected(bad(r.error()));
        // The job only copies the frame; cutting, converting and encoding happen on the calling
        // thread and don't hold up the emulation.
        auto frame = link.ask([](Machine& m) { return m.machine.soc.lcd.frame; });
        if (!frame) return stopped();
        std::vector<uint16_t> px = r->of(*frame);
        if (method == "ZT9.lcdHash") return Json{{"hash", lcd_hash(px)}};
        std::vector<uint8_t> bytes = rgba(px);
        return Json{{"data", base64(bytes.data(), bytes.size())}, {"h", r->h}, {"w", r->w}, {"x", r->x}, {"y", r->y}};
    }
    if (method == "ZT9.lcdRevision") {
        auto rev = link.ask([](Machine& m) { return uint32_t(m.machine.soc.lcd.changes); });
        if (!rev) return stopped();
        return Json{{"revision", *rev}};
    }
    if (method == "ZT9.getLeds") {
        // Read from the shared LED copy without a job; with no such copy all levels are 0.
        std::array<float, 41> l = link.leds ? link.leds->copy() : std::array<float, 41>{};
        Json a = Json::array();
        for (size_t i = 0; i < (link.kpx_board ? 19u : 41u); ++i) {
            // JSON has no NaN or infinity; null keeps the later LEDs at their index.
            if (std::isfinite(l[i]))
                a.push_back(double(l[i]));
            else
                a.push_back(nullptr);
        }
        return Json{{"leds", a}};
    }
    if (method == "ZT9.getAudioMetrics") {
        struct Audio {
            uint64_t frames, peak, halves;
        };
        auto a = link.ask([](Machine& m) {
            Audio r{m.audio_frames, m.audio_peak, m.machine.soc.periph.audio.halves};
            // Reading and clearing in one job loses no peak in between. Each call reports the peak
            // since the last clearing, so two clients polling take it from each other; `frames`
            // and `halves` aren't cleared.
            m.audio_peak = 0;
            return r;
        });
        if (!a) return stopped();
        return Json{{"audio_halves", a->halves}, {"frames", a->frames}, {"peak", a->peak}};
    }
    if (method == "ZT9.getEngineState") {
        auto u = link.ask(uptime);
        if (!u) return Json{{"halted", true}};
        return Json{{"halted", false}, {"ms", u->ms}};
    }
    if (method == "ZT9.pressButton") {
        auto id = whole(params, "id", 0, link.kpx_board ? 54 : 40);
        if (!id) return std::unexpected(bad(id.error()));
        auto ms = whole(params, "ms", 1, 60000, 100);
        if (!ms) return std::unexpected(bad(ms.error()));
        uint8_t i = uint8_t(*id);
        uint64_t hold = uint64_t(*ms);
        // The answer comes once the key is down, not when the hold is over: the release is only
        // noted as a due time. Pressing the same id again replaces that time.
        if (!link.ask([i, hold](Machine& m) {
                m.machine.soc.periph.apply(soc::periph::Action::key(i, 1));
                if (i < m.release_at.size()) {
                    // Clock units per millisecond times the hold: at 600,000,000 a second, 100 ms
                    // are 60,000,000 units.
                    uint64_t at = m.now() + hold * (m.clock() / 1000);
                    // Zero would read as no release due and leave the key down.
                    if (at == 0) at = 1;
                    m.release_at[i] = at;
                    // `next_release` must not be later than any noted release, so it is only ever
                    // moved forward to an earlier time here.
                    m.next_release = std::min(m.next_release, at);
                }
                return true;
            }))
            return stopped();
        return Json::object();
    }
    if (method == "ZT9.turnEncoder") return turn(link, params, "encoder");
    if (method == "ZT9.sendMidi") return midi(link, params);
    if (method == "ZT9.quit") {
        // `attach` hands over the quit flag only for a headless run.
        if (!link.quit)
            return std::unexpected(
                No{No::Kind::Refused, "ZT9.quit ends a --headless run; this one has a window: close it"});
        link.quit->store(true);
        return Json::object();
    }
    return std::unexpected(No{No::Kind::NoSuchMethod, {}});
}

}  // namespace zt9::live::remote
