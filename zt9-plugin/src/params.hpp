// The plugin's parameters and persisted fields (`Zt9Params`), shared by the
// plugin object, the machine thread and the editor, and the host state made
// of them.
//
// The five parameters are plain atomics: the host's threads set them, the
// audio and machine threads read them without locks. The persisted fields and
// the views each sit behind a mutex of their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "map.hpp"

namespace zt9::plugin {

inline constexpr char VERSION[] = "0.6.0";

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// ------------------------------------------------------------------ enumerations

struct ClockChoice {
    const char* id;
    const char* display;
    uint16_t mhz;
};
inline constexpr std::array<ClockChoice, 5> CLOCKS = {{
    {"240", "240 MHz", 240}, {"320", "320 MHz", 320}, {"400", "400 MHz", 400},
    {"120", "120 MHz", 120}, {"160", "160 MHz", 160},
}};

struct LeadChoice {
    const char* id;
    const char* display;
    uint32_t samples;
};
inline constexpr std::array<LeadChoice, 3> LEADS = {{
    {"1024", "Safe", 1024}, {"512", "Low", 512}, {"256", "Lowest", 256},
}};

// Any index but 1 and 2 counts as the first choice; likewise for the clock.
inline uint32_t lead_index(int32_t i) { return i == 1 || i == 2 ? uint32_t(i) : 0; }
inline uint32_t lead_samples(int32_t i) { return LEADS[lead_index(i)].samples; }
inline uint16_t clock_mhz(int32_t i) { return i >= 0 && i < 5 ? CLOCKS[std::size_t(i)].mhz : 240; }

// "{} MHz" and "{} ms" (samples at 44.1 kHz, to the nearest millisecond).
std::string clock_name(uint32_t index);
std::string lead_name(uint32_t index);

// ------------------------------------------------------------------ parameters

enum class Param : uint8_t { Master, Channel, Clock, Lead, Hostsync };
inline constexpr std::size_t PARAM_COUNT = 5;

struct ParamSpec {
    Param param;
    const char* id;    // the string id kept in the host state
    const char* name;  // shown by the host
    double min, max, def;
    bool stepped, is_enum;
};
extern const std::array<ParamSpec, PARAM_COUNT> PARAMS;

// The numeric id the host sees: FNV-1a of the string id.
uint32_t param_hash(std::string_view id);
const ParamSpec* param_by_hash(uint32_t hash);
const ParamSpec* param_by_id(std::string_view id);

// The text shown for a plain value, and the plain value of a typed text.
std::string param_text(Param p, double value);
std::optional<double> param_parse(Param p, std::string_view text);

// ------------------------------------------------------------------ persisted records

struct Firmware {
    std::string name;
    SharedBytes pkg = std::make_shared<const Bytes>();
};

struct Sector {
    uint32_t at = 0;
    Bytes data;
    friend bool operator==(const Sector&, const Sector&) = default;
};

using map::Controller;

struct EditorState {
    uint32_t width = 960, height = 660;
};

// The recording view (not persisted).
struct RecView {
    std::optional<std::string> path;
    uint64_t frames = 0;
    std::optional<std::string> note;
};

template <typename T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};
};

struct Zt9Params {
    Zt9Params();

    std::atomic<float> master{900.0f / 1023.0f};
    std::atomic<int32_t> channel{0};
    std::atomic<int32_t> clock{0};
    std::atomic<int32_t> lead{0};
    std::atomic<bool> hostsync{true};

    Guarded<EditorState> editor_state;
    Guarded<Firmware> firmware;
    Guarded<std::vector<Sector>> flash;
    Guarded<Controller> controller;

    Guarded<RecView> rec_view;
    Guarded<map::MapView> map_view;
    Guarded<std::optional<std::string>> status;

    // Plain values as the host sees them.
    double get(Param p) const;
    void set(Param p, double value);

    // The "fields" map of the host state, and its restore.
    std::map<std::string, std::string> serialize_fields() const;
    void deserialize_fields(const std::map<std::string, std::string>& fields);

    // The whole host state (compact JSON), and its restore: the upgrade of
    // older states, the parameters present, then the fields.
    std::string save_state() const;
    std::expected<void, std::string> load_state(std::string_view text);
};

// The upgrade of states written by versions that lacked a controller choice
// or the host-sync switch.
void filter_state(nlohmann::json& state);

// Record readers (each fails as a whole on a missing member or bad Base64).
std::optional<Firmware> firmware_from_json(std::string_view text);
std::optional<std::vector<Sector>> flash_from_json(std::string_view text);
std::optional<EditorState> editor_state_from_json(std::string_view text);
std::string firmware_to_json(const Firmware& f);
std::string flash_to_json(const std::vector<Sector>& sectors);

// JSON parsing with a nesting limit, so that outside texts cannot exhaust the
// stack; none when the text is not JSON or nests too deep.
std::optional<nlohmann::json> parse_json(std::string_view text, std::string* error = nullptr);

}  // namespace zt9::plugin
