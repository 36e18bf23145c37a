/*
 * Converts the five parameters between plain numbers, display text and stored ids, and turns the
 * whole plugin state into compact JSON and back. Saving locks one persisted field at a time and
 * stores each as JSON text inside the outer JSON. Loading parses the outer text, fills in what
 * older states lack, passes the parameters through the clamping setter, then parses the fields one
 * by one. An entry that does not fit is skipped and leaves the current value in place.
 */
#include "params.hpp"

#include "b64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zt9::plugin {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// ------------------------------------------------------------------ enumerations

std::string clock_name(uint32_t index) { return fmt::format("{} MHz", clock_mhz(int32_t(index))); }

// At 44.1 samples per millisecond, 1024 samples are 23.2 and show as 23 ms, 512 are 11.6 and show
// as 12 ms, 256 are 5.8 and show as 6 ms.
std::string lead_name(uint32_t index) {
    // Halves away from zero; no Lead sits on a half.
    return fmt::format("{} ms", std::llround(double(lead_samples(int32_t(index))) / 44.1));
}

// ------------------------------------------------------------------ parameters

const std::array<ParamSpec, PARAM_COUNT> PARAMS = {{
    {Param::Master, "master", "Master", 0.0, 1.0, double(900.0f / 1023.0f), false, false},
    {Param::Channel, "channel", "MIDI channel", 0.0, 16.0, 0.0, true, false},
    {Param::Clock, "clock", "CPU clock", 0.0, 4.0, 0.0, true, true},
    {Param::Lead, "lead", "Lead", 0.0, 2.0, 0.0, true, true},
    {Param::Hostsync, "hostsync", "Host sync", 0.0, 1.0, 1.0, true, false},
}};

// The top bit is cleared, so ids stay below 2^31. The result depends on the text alone: renaming a
// string id also changes the numeric id the host sees, while reordering PARAMS does not.
uint32_t param_hash(std::string_view id) {
    uint32_t h = 2166136261u;
    for (char c : id) {
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    return h & 0x7FFFFFFF;
}

// Rehashes the string ids on the way, since the table holds no numeric ones; an unknown hash gives
// null.
const ParamSpec* param_by_hash(uint32_t hash) {
    for (const ParamSpec& s : PARAMS)
        if (param_hash(s.id) == hash) return &s;
    return nullptr;
}

const ParamSpec* param_by_id(std::string_view id) {
    for (const ParamSpec& s : PARAMS)
        if (id == s.id) return &s;
    return nullptr;
}

namespace {

// Rounds to the nearest integer, halves away from zero, then clamps while still in long long,
// before the narrowing to 32 bits. With bounds 0 and 4, 2.5 gives 3 and 9 gives 4; NaN and both
// infinities give the lower bound.
int32_t whole(double v, int32_t lo, int32_t hi) {
    if (!std::isfinite(v)) return lo;
    return int32_t(std::clamp<long long>(std::llround(v), lo, hi));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

template <typename T>
std::optional<T> number(std::string_view s) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so the end must be reached too: 12
    // passes, 12x is refused.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

}  // namespace

std::string param_text(Param p, double value) {
    switch (p) {
    case Param::Master: return fmt::format("{:.0f} %", value * 100.0);
    case Param::Channel: {
        int32_t c = whole(value, 0, 16);
        return c == 0 ? std::string("as sent") : std::to_string(c);
    }
    // The index is rounded and clamped first, so an out-of-range value cannot read past the table.
    case Param::Clock: return CLOCKS[std::size_t(whole(value, 0, 4))].display;
    case Param::Lead: return LEADS[std::size_t(whole(value, 0, 2))].display;
    case Param::Hostsync: return value >= 0.5 ? "On" : "Off";
    }
    return {};
}

std::optional<double> param_parse(Param p, std::string_view text) {
    switch (p) {
    case Param::Master: {
        // Strips percent signs and blanks from the end in any order, so the text param_text makes
        // reads back: "75 %" becomes 75, then 0.75.
        std::string_view s = text;
        while (!s.empty() && (s.back() == '%' || is_blank(s.back()))) s.remove_suffix(1);
        auto v = number<double>(s);
        // from_chars also accepts inf and nan, and a NaN would pass through the clamp below
        // unchanged.
        if (!v || !std::isfinite(*v)) return std::nullopt;
        // Out-of-range percentages are clamped, so 150 gives 1.0, whereas a channel outside 0 to
        // 16 is refused.
        return std::clamp(*v / 100.0, 0.0, 1.0);
    }
    case Param::Channel: {
        std::string_view s = trim(text);
        if (same_text(s, "as sent")) return 0.0;
        auto v = number<int32_t>(s);
        if (!v || *v < 0 || *v > 16) return std::nullopt;
        return double(*v);
    }
    case Param::Clock:
        // The plain value is the position in CLOCKS, not the frequency: "120 MHz" gives 3.
        for (std::size_t i = 0; i < CLOCKS.size(); ++i)
            if (same_text(trim(text), CLOCKS[i].display)) return double(i);
        return std::nullopt;
    case Param::Lead:
        for (std::size_t i = 0; i < LEADS.size(); ++i)
            if (same_text(trim(text), LEADS[i].display)) return double(i);
        return std::nullopt;
    case Param::Hostsync: {
        std::string_view s = trim(text);
        if (same_text(s, "on") || same_text(s, "true") || s == "1") return 1.0;
        if (same_text(s, "off") || same_text(s, "false") || s == "0") return 0.0;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

Zt9Params::Zt9Params() = default;

double Zt9Params::get(Param p) const {
    switch (p) {
    case Param::Master: return double(master.load());
    case Param::Channel: return double(channel.load());
    case Param::Clock: return double(clock.load());
    case Param::Lead: return double(lead.load());
    case Param::Hostsync: return hostsync.load() ? 1.0 : 0.0;
    }
    return 0.0;
}

// Brings a plain value into range before storing it, so callers may pass unchecked numbers:
// channel 99 becomes 16, and a NaN master becomes 0. A NaN host sync compares false and switches
// it off.
void Zt9Params::set(Param p, double v) {
    switch (p) {
    case Param::Master: master.store(std::isfinite(v) ? float(std::clamp(v, 0.0, 1.0)) : 0.0f); break;
    case Param::Channel: channel.store(whole(v, 0, 16)); break;
    case Param::Clock: clock.store(whole(v, 0, 4)); break;
    case Param::Lead: lead.store(whole(v, 0, 2)); break;
    case Param::Hostsync: hostsync.store(v >= 0.5); break;
    }
}

// ------------------------------------------------------------------ JSON

std::optional<json> parse_json(std::string_view text, std::string* error) {
    // Nesting beyond this is refused before the parser sees it.
    constexpr int MAX_DEPTH = 128;
    // One flat pass counts open brackets without recursion. Quotes and escapes are tracked so that
    // brackets inside strings do not count: {"a":"[["} reaches depth 1. Malformed text needs no
    // care here, as the parser rejects it afterwards.
    int depth = 0;
    bool in_string = false, escape = false;
    for (char c : text) {
        if (in_string) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) {
                if (error) *error = fmt::format("nested deeper than {} levels", MAX_DEPTH);
                return std::nullopt;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

namespace {

// Accepts whole JSON numbers from 0 to 4294967295. A number written as 3.0 is a float to the
// parser and is refused.
std::optional<uint32_t> u32_of(const json& j) {
    if (!j.is_number_unsigned() && !j.is_number_integer()) return std::nullopt;
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0) return std::nullopt;
    uint64_t v = j.get<uint64_t>();
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return uint32_t(v);
}

std::optional<Bytes> bytes_of(const json& j) {
    if (!j.is_string()) return std::nullopt;
    return b64::decode(j.get_ref<const std::string&>());
}

std::optional<Sector> sector_of(const json& j) {
    if (!j.is_object() || !j.contains("at") || !j.contains("data")) return std::nullopt;
    auto at = u32_of(j["at"]);
    auto data = bytes_of(j["data"]);
    if (!at || !data) return std::nullopt;
    return Sector{*at, std::move(*data)};
}

}  // namespace

std::optional<Firmware> firmware_from_json(std::string_view text) {
    auto j = parse_json(text);
    if (!j || !j->is_object() || !j->contains("name") || !j->contains("pkg")) return std::nullopt;
    if (!(*j)["name"].is_string()) return std::nullopt;
    auto pkg = bytes_of((*j)["pkg"]);
    if (!pkg) return std::nullopt;
    // The bytes move into a shared constant buffer, so copies of the record share one package
    // instead of duplicating it.
    return Firmware{(*j)["name"].get<std::string>(), std::make_shared<const Bytes>(std::move(*pkg))};
}

// One bad sector refuses the whole list, so a partial flash is never returned; an empty array is
// valid and gives an empty list.
std::optional<std::vector<Sector>> flash_from_json(std::string_view text) {
    auto j = parse_json(text);
    if (!j || !j->is_array()) return std::nullopt;
    std::vector<Sector> out;
    for (const json& e : *j) {
        auto s = sector_of(e);
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

std::optional<EditorState> editor_state_from_json(std::string_view text) {
    auto j = parse_json(text);
    if (!j || !j->is_object() || !j->contains("size")) return std::nullopt;
    const json& s = (*j)["size"];
    if (!s.is_array() || s.size() != 2) return std::nullopt;
    auto w = u32_of(s[0]), h = u32_of(s[1]);
    if (!w || !h) return std::nullopt;
    return EditorState{*w, *h};
}

std::string firmware_to_json(const Firmware& f) {
    ojson j;
    j["name"] = f.name;
    // A null package is written as empty bytes rather than dereferenced.
    j["pkg"] = b64::encode(f.pkg ? *f.pkg : Bytes{});
    // dump throws on invalid UTF-8 by default; the replace handler puts U+FFFD in its place, so an
    // odd name cannot stop a save.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string flash_to_json(const std::vector<Sector>& sectors) {
    ojson j = ojson::array();
    for (const Sector& s : sectors) {
        ojson e;
        e["at"] = s.at;
        e["data"] = b64::encode(s.data);
        j.push_back(std::move(e));
    }
    return j.dump();
}

// Each field has its own block and lock, so no two of these mutexes are held at once and no lock
// order is needed. The map is therefore not one snapshot: a field may change after it has been
// written and before the next one is read.
std::map<std::string, std::string> Zt9Params::serialize_fields() const {
    std::map<std::string, std::string> out;
    {
        std::lock_guard lock(editor_state.mutex);
        ojson j;
        j["size"] = {editor_state.value.width, editor_state.value.height};
        out["editor-state"] = j.dump();
    }
    {
        std::lock_guard lock(firmware.mutex);
        out["firmware"] = firmware_to_json(firmware.value);
    }
    {
        std::lock_guard lock(flash.mutex);
        out["flash"] = flash_to_json(flash.value);
    }
    {
        std::lock_guard lock(controller.mutex);
        std::string c = controller.value.to_json();
        if (!c.empty()) out["controller"] = std::move(c);
    }
    return out;
}

// Each text is parsed before its lock is taken, so other threads wait only for the assignment.
// Unknown names are ignored.
void Zt9Params::deserialize_fields(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, text] : fields) {
        if (name == "editor-state") {
            if (auto v = editor_state_from_json(text)) {
                std::lock_guard lock(editor_state.mutex);
                editor_state.value = *v;
            }
        } else if (name == "firmware") {
            if (auto v = firmware_from_json(text)) {
                std::lock_guard lock(firmware.mutex);
                firmware.value = std::move(*v);
            }
        } else if (name == "flash") {
            if (auto v = flash_from_json(text)) {
                std::lock_guard lock(flash.mutex);
                flash.value = std::move(*v);
            }
        } else if (name == "controller") {
            if (auto v = Controller::from_json(text)) {
                std::lock_guard lock(controller.mutex);
                controller.value = std::move(*v);
            }
        }
    }
}

// Runs before any value is read, on a state that must already be an object. Missing or non-object
// sections become empty objects, so load_state can walk both without checks.
void filter_state(json& state) {
    if (!state.contains("fields") || !state["fields"].is_object()) state["fields"] = json::object();
    if (!state.contains("params") || !state["params"].is_object()) state["params"] = json::object();
    if (!state["fields"].contains("controller")) {
        // Chosen with no profile: the old project counts as having decided on none, unlike a fresh
        // Controller, whose chosen is false.
        Controller made{true, std::nullopt};
        state["fields"]["controller"] = made.to_json();
    }
    // Off here, though a new Zt9Params starts with host sync on, so a state without the entry does
    // not pick up that default.
    if (!state["params"].contains("hostsync")) state["params"]["hostsync"] = {{"bool", false}};
}

std::string Zt9Params::save_state() const {
    ojson params = ojson::object();
    // Each value is wrapped in a one-member object whose key names its type, such as {"i32":0};
    // load_state checks that key.
    params["master"] = {{"f32", double(master.load())}};
    params["channel"] = {{"i32", channel.load()}};
    // The id is stored rather than the index, so reordering CLOCKS would not change a saved
    // choice: index 3 is written as "120".
    params["clock"] = {{"string", CLOCKS[std::size_t(std::clamp(clock.load(), 0, 4))].id}};
    params["lead"] = {{"string", LEADS[std::size_t(std::clamp(lead.load(), 0, 2))].id}};
    params["hostsync"] = {{"bool", hostsync.load()}};
    ojson state;
    state["version"] = VERSION;
    state["params"] = std::move(params);
    ojson fields = ojson::object();
    for (auto& [name, text] : serialize_fields()) fields[name] = std::move(text);
    state["fields"] = std::move(fields);
    return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Both errors are returned before the first store, so a failed load leaves the parameters and
// fields as they were.
std::expected<void, std::string> Zt9Params::load_state(std::string_view text) {
    std::string error;
    auto parsed = parse_json(text, &error);
    if (!parsed) return std::unexpected(fmt::format("the plugin state is not readable: {}", error));
    json& state = *parsed;
    if (!state.is_object()) return std::unexpected(std::string("the plugin state is not readable: not an object"));
    filter_state(state);

    for (auto& [id, value] : state["params"].items()) {
        const ParamSpec* s = param_by_id(id);
        // Skips unknown ids and anything but a single pair of type and value.
        if (!s || !value.is_object() || value.size() != 1) continue;
        auto first = value.begin();
        const std::string kind = first.key();
        const json& v = first.value();
        switch (s->param) {
        case Param::Master:
            if (kind == "f32" && v.is_number()) set(Param::Master, v.get<double>());
            break;
        case Param::Channel:
            // Fractions are refused by type, while integers out of range go through and are
            // clamped by set.
            if (kind == "i32" && v.is_number_integer()) set(Param::Channel, double(v.get<int64_t>()));
            break;
        case Param::Clock:
        case Param::Lead:
            if (kind == "string" && v.is_string()) {
                const std::string& sid = v.get_ref<const std::string&>();
                if (s->param == Param::Clock) {
                    // An id that matches no entry sets nothing; "120" finds index 3.
                    for (std::size_t i = 0; i < CLOCKS.size(); ++i)
                        if (sid == CLOCKS[i].id) set(Param::Clock, double(i));
                } else {
                    for (std::size_t i = 0; i < LEADS.size(); ++i)
                        if (sid == LEADS[i].id) set(Param::Lead, double(i));
                }
            }
            break;
        case Param::Hostsync:
            if (kind == "bool" && v.is_boolean()) set(Param::Hostsync, v.get<bool>() ? 1.0 : 0.0);
            break;
        }
    }
    std::map<std::string, std::string> fields;
    // Fields hold JSON as text, so an entry that is itself an object is dropped here instead of
    // being parsed.
    for (auto& [name, value] : state["fields"].items())
        if (value.is_string()) fields[name] = value.get<std::string>();
    deserialize_fields(fields);
    return {};
}

}  // namespace zt9::plugin
