/*
 * Adapts a Zt9 object to the C function tables a CLAP host calls, and carries events and sound
 * between the host's blocks and a machine thread whose audio is consumed at 44100 frames per
 * second. The factory creates the object, and the callbacks find it again through plugin_data.
 * Activation starts the thread if needed and sends it commands over link_; process() then stamps
 * MIDI into one ring and pops audio from the other, resampling by ratio_. Notices meant for the
 * host's main thread are left in atomic flags, which on_main_thread() collects after a
 * request_callback.
 */
#include "lib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

namespace zt9::plugin {

namespace {

// Valid from construction until plugin_destroy, because the constructor stores this in
// plugin_data.
Zt9& self(const clap_plugin_t* p) { return *static_cast<Zt9*>(p->plugin_data); }

// Cuts the text to fit and always terminates it, unless the capacity is zero. With capacity 4,
// "Output" becomes "Out".
void copy_text(char* out, std::size_t capacity, std::string_view text) {
    if (capacity == 0) return;
    std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Converting a double outside the target's range to an integer is undefined, so both ends are
// caught first. The literal rounds to 2^64 as a double, hence the >= test.
uint64_t to_u64(double v) {
    if (!(v > 0.0)) return 0;  // negative and NaN
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(v);
}

// Checks the size the sender declared before the header is read as the longer struct. It does not
// look at the type, so the caller must have matched space_id and type already.
template <typename T>
const T* event_as(const clap_event_header_t* h) {
    return h->size >= sizeof(T) ? reinterpret_cast<const T*>(h) : nullptr;
}

// The plain MIDI form of a host event, if it has one that reaches the
// instrument: channel messages only.
bool midi_of(const clap_event_header_t* h, engine::Midi& m) {
    if (h->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    // Maps 0..1 to 0..127, with infinities and NaN counted as 0. A note-on passes 1 as the lower
    // bound because MIDI reads a note-on with velocity 0 as a note-off. For example, 0.5 gives
    // 63.5, which rounds to 64.
    auto velocity = [](double v, int lo) {
        double r = std::round((std::isfinite(v) ? v : 0.0) * 127.0);
        return uint8_t(std::clamp<double>(r, lo, 127));
    };
    switch (h->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
        auto* n = event_as<clap_event_note_t>(h);
        // CLAP uses -1 as a wildcard for key and channel; a MIDI message cannot express that, so
        // such events are dropped.
        if (!n || n->key < 0 || n->key > 127 || n->channel < 0 || n->channel > 15) return false;
        bool on = h->type == CLAP_EVENT_NOTE_ON;
        m.status = uint8_t((on ? 0x90 : 0x80) | n->channel);
        m.data = {uint8_t(n->key), velocity(n->velocity, on ? 1 : 0)};
        m.count = 3;
        return true;
    }
    case CLAP_EVENT_MIDI: {
        auto* e = event_as<clap_event_midi_t>(h);
        if (!e) return false;
        uint8_t s = e->data[0];
        // Below 0x80 is a data byte, not a status, and from 0xF0 on are system messages.
        if (s < 0x80 || s > 0xEF) return false;
        uint8_t nibble = s >> 4;
        m.status = s;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        // The count includes the status byte.
        m.count = (nibble == 0xC || nibble == 0xD) ? 2 : 3;
        m.data = {uint8_t(e->data[1] & 0x7F), m.count == 3 ? uint8_t(e->data[2] & 0x7F) : uint8_t(0)};
        return true;
    }
    default: return false;
    }
}

// ------------------------------------------------------------------ descriptor and factory

const char* const FEATURES[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                CLAP_PLUGIN_FEATURE_STEREO, nullptr};
constexpr char URL[] = "https://zt9.github.io/";

const clap_plugin_descriptor_t DESCRIPTOR = {
    {1, 2, 2},
    PLUGIN_ID,
    "ZT-9",
    "zt9-emu",
    URL,
    URL,
    "",
    VERSION,
    "The Quorvane ZT-9 emulated: its community firmwares as an instrument",
    FEATURES,
};

// ------------------------------------------------------------------ extensions

uint32_t audio_ports_count(const clap_plugin_t*, bool is_input) { return is_input ? 0 : 1; }
bool audio_ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
    if (is_input || index != 0 || !info) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    copy_text(info->name, sizeof info->name, "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    // There is no input port whose buffer this output could share.
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports_t AUDIO_PORTS = {audio_ports_count, audio_ports_get};

uint32_t note_ports_count(const clap_plugin_t*, bool is_input) { return is_input ? 1 : 0; }
bool note_ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_note_port_info_t* info) {
    if (!is_input || index != 0 || !info) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    // These are the two forms midi_of() translates; a dialect added here needs a case there.
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    copy_text(info->name, sizeof info->name, "Note Input");
    return true;
}
const clap_plugin_note_ports_t NOTE_PORTS = {note_ports_count, note_ports_get};

uint32_t params_count(const clap_plugin_t*) { return uint32_t(PARAM_COUNT); }
bool params_get_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    if (index >= PARAM_COUNT || !info) return false;
    const ParamSpec& s = PARAMS[index];
    std::memset(info, 0, sizeof *info);
    // Hosts store this id in automation and projects. It comes from the text id and not from the
    // index, so reordering PARAMS keeps it while renaming an id changes it.
    info->id = param_hash(s.id);
    info->flags = CLAP_PARAM_IS_AUTOMATABLE | (s.stepped ? CLAP_PARAM_IS_STEPPED : 0) | (s.is_enum ? CLAP_PARAM_IS_ENUM : 0);
    info->cookie = nullptr;
    copy_text(info->name, sizeof info->name, s.name);
    info->module[0] = 0;
    info->min_value = s.min;
    info->max_value = s.max;
    info->default_value = s.def;
    return true;
}
bool params_get_value(const clap_plugin_t* p, clap_id id, double* out) {
    const ParamSpec* s = param_by_hash(id);
    if (!s || !out) return false;
    *out = self(p).params->get(s->param);
    return true;
}
bool params_value_to_text(const clap_plugin_t*, clap_id id, double value, char* out, uint32_t capacity) {
    const ParamSpec* s = param_by_hash(id);
    if (!s || !out || capacity == 0) return false;
    copy_text(out, capacity, param_text(s->param, value));
    return true;
}
// The output is written only when the text parses, so on failure the host's value is left alone.
bool params_text_to_value(const clap_plugin_t*, clap_id id, const char* text, double* out) {
    const ParamSpec* s = param_by_hash(id);
    if (!s || !text || !out) return false;
    auto v = param_parse(s->param, text);
    if (!v) return false;
    *out = *v;
    return true;
}
// Lets parameter changes travel both ways when no audio block is being processed.
void params_flush(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
    self(p).flush(in, out);
}
const clap_plugin_params_t PARAMS_EXT = {params_count, params_get_info, params_get_value, params_value_to_text,
                                         params_text_to_value, params_flush};

bool state_save(const clap_plugin_t* p, const clap_ostream_t* s) { return self(p).save(s); }
bool state_load(const clap_plugin_t* p, const clap_istream_t* s) { return self(p).load(s); }
const clap_plugin_state_t STATE = {state_save, state_load};

uint32_t latency_get(const clap_plugin_t* p) { return self(p).latency(); }
const clap_plugin_latency_t LATENCY = {latency_get};

// ------------------------------------------------------------------ plugin callbacks

bool plugin_init(const clap_plugin_t* p) {
    Zt9& z = self(p);
    // The host's parameter extension, for the editor's gestures (asked for once, on the main thread).
    if (z.host && z.host->get_extension)
        z.set_host_params(static_cast<const clap_host_params_t*>(z.host->get_extension(z.host, CLAP_EXT_PARAMS)));
    return true;
}
// The clap_plugin_t is a member of the object deleted here, so the host's pointer ends with it.
void plugin_destroy(const clap_plugin_t* p) { delete &self(p); }
// active is set only after initialize() succeeds. load() and on_main_thread() choose their path by
// that flag.
bool plugin_activate(const clap_plugin_t* p, double rate, uint32_t, uint32_t max_frames) {
    Zt9& z = self(p);
    if (!z.initialize(rate, max_frames)) return false;
    z.active = true;
    return true;
}
void plugin_deactivate(const clap_plugin_t* p) {
    Zt9& z = self(p);
    z.active = false;
    z.log_statistics();
}
bool plugin_start_processing(const clap_plugin_t* p) {
    self(p).reset();
    return true;
}
void plugin_stop_processing(const clap_plugin_t*) {}
void plugin_reset(const clap_plugin_t* p) { self(p).reset(); }
clap_process_status plugin_process(const clap_plugin_t* p, const clap_process_t* process) {
    return self(p).process(process);
}
// Compares the text and not the pointer, since the host passes its own copy of the id. The tables
// returned are static or come from gui::extension(), and an unknown id gives null.
const void* plugin_get_extension(const clap_plugin_t*, const char* id) {
    if (!id) return nullptr;
    std::string_view s(id);
    if (s == CLAP_EXT_AUDIO_PORTS) return &AUDIO_PORTS;
    if (s == CLAP_EXT_NOTE_PORTS) return &NOTE_PORTS;
    if (s == CLAP_EXT_PARAMS) return &PARAMS_EXT;
    if (s == CLAP_EXT_STATE) return &STATE;
    if (s == CLAP_EXT_LATENCY) return &LATENCY;
    if (s == CLAP_EXT_GUI) return &gui::extension();
    return nullptr;
}
void plugin_on_main_thread(const clap_plugin_t* p) { self(p).on_main_thread(); }

uint32_t factory_count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}
// Ownership passes to the host as a raw pointer and comes back through plugin_destroy. The
// exception is turned into null here because the caller is on the far side of a C interface.
const clap_plugin_t* factory_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    if (!id || std::strcmp(id, PLUGIN_ID) != 0 || !host) return nullptr;
    try {
        return &(new Zt9(host))->plugin;
    } catch (const std::exception& e) {
        log_line(host, CLAP_LOG_ERROR, fmt::format("cannot create the plugin: {}", e.what()));
        return nullptr;
    }
}
const clap_plugin_factory_t FACTORY = {factory_count, factory_descriptor, factory_create};

}  // namespace

const clap_plugin_descriptor_t& descriptor() { return DESCRIPTOR; }
const clap_plugin_factory_t& factory() { return FACTORY; }

// Looks the host's log extension up on each call and falls back to stderr when there is no host,
// no extension or no log function.
void log_line(const clap_host_t* host, clap_log_severity severity, const std::string& text) {
    const clap_host_log_t* log = nullptr;
    if (host && host->get_extension) log = static_cast<const clap_host_log_t*>(host->get_extension(host, CLAP_EXT_LOG));
    if (log && log->log)
        log->log(host, severity, text.c_str());
    else
        std::fprintf(stderr, "zt9: %s\n", text.c_str());
}

// ------------------------------------------------------------------ the plugin object

Zt9::Zt9(const clap_host_t* h) : host(h) {
    plugin.desc = &DESCRIPTOR;
    // The link self() follows back from the C struct to this object. It holds the object's
    // address, so a Zt9 must stay where it was constructed.
    plugin.plugin_data = this;
    plugin.init = plugin_init;
    plugin.destroy = plugin_destroy;
    plugin.activate = plugin_activate;
    plugin.deactivate = plugin_deactivate;
    plugin.start_processing = plugin_start_processing;
    plugin.stop_processing = plugin_stop_processing;
    plugin.reset = plugin_reset;
    plugin.process = plugin_process;
    plugin.get_extension = plugin_get_extension;
    plugin.on_main_thread = plugin_on_main_thread;
}

// The shell goes first, while the rest of the object still exists. The machine thread holds a
// callback that captures this, so it is told to stop and joined before any member is destroyed.
Zt9::~Zt9() {
    shell.reset();
    if (link_) link_->shared->stop.store(true);
    if (thread_.joinable()) thread_.join();
}

// start() then still builds the channel, the rings and the link, but nothing runs behind them.
std::unique_ptr<Zt9> Zt9::without_machine_thread(const clap_host_t* host) {
    auto z = std::make_unique<Zt9>(host);
    z->machine_thread_ = false;
    return z;
}

// Also handed to the machine thread as its notify callback, hence the atomics. dirty_ is set
// before the callback is requested, so the main thread finds it. The exchange folds a burst of
// changes into one outstanding request.
void Zt9::fields_changed() {
    dirty_.store(true);
    if (!callback_requested_.exchange(true) && host && host->request_callback) host->request_callback(host);
}

// The numbers are copied under the lock and formatted after it is released, so the lock is not
// held during the call into the host.
void Zt9::log_statistics() const {
    if (!link_) return;
    uint64_t compiled = 0;
    float speed = 0.0f;
    {
        std::lock_guard lock(link_->shared->mutex);
        if (!link_->shared->running) return;
        compiled = link_->shared->compiled;
        speed = link_->shared->speed;
    }
    log_line(host, CLAP_LOG_DEBUG, fmt::format("compiled code: {} blocks; could run {:.1f}x real time", compiled, speed));
}

// Runs once in effect: later activations get the existing link and keep the same machine thread.
// If the thread cannot be created, link_ and rings_ stay empty and the next activation tries
// again.
std::optional<engine::Link> Zt9::start() {
    if (link_) return link_;
    auto shared = std::make_shared<engine::Shared>();
    auto commands = std::make_shared<Channel<engine::Cmd>>();
    auto rings = std::make_shared<engine::Rings>();
    auto notify = [this] { fields_changed(); };
    try {
        if (machine_thread_) thread_ = std::thread(engine::run, shared, params, commands, rings, notify);
    } catch (const std::system_error& e) {
        log_line(host, CLAP_LOG_ERROR, fmt::format("cannot start the machine thread: {}", e.what()));
        return std::nullopt;
    }
    // The thread received its own shared pointers above, so moving these away does not disturb it.
    rings_ = std::move(rings);
    link_ = engine::Link{std::move(commands), std::move(shared)};
    return link_;
}

// Before a successful start() there is no channel and the command is dropped.
void Zt9::send(engine::Cmd c) {
    if (link_) link_->commands->send(std::move(c));
}

// Turns a lead counted in 44100 Hz frames into host samples. At 48000 Hz ratio_ is 0.91875, so a
// lead of 471 gives 512.65 and is reported as 513. The clamp keeps the conversion to 32 bits in
// range.
uint32_t Zt9::latency_of(uint64_t lead) const {
    double l = std::round(double(lead) / ratio_);
    return uint32_t(std::clamp(l, 0.0, 4294967295.0));
}

// The order matters: ratio_ is needed for frames_ and for latency_of(), and lead_ is built on
// frames_.
bool Zt9::initialize(double sample_rate, uint32_t max_frames) {
    if (!start()) return false;
    ratio_ = 44100.0 / double(float(sample_rate));
    // The largest host block counted in machine frames, rounded up so that it covers the whole
    // block. 512 samples at 48000 Hz are 470.4 frames and become 471.
    frames_ = to_u64(std::ceil(double(max_frames) * ratio_));
    lead_choice_ = lead_index(params->lead.load());
    lead_ = frames_ + LEADS[lead_choice_].samples;
    send(engine::Frames{frames_});
    latency_.store(latency_of(lead_));
    send_restore_and_profile();
    return true;
}

void Zt9::send_restore_and_profile() {
    send(engine::Restore{});
    // A project that never chose a profile takes the remembered one. The file
    // work is done before the field's lock is taken.
    bool chosen;
    {
        std::lock_guard lock(params->controller.mutex);
        chosen = params->controller.value.chosen;
    }
    std::optional<map::LastChoice> last;
    if (!chosen) last = map::last_choice();
    std::optional<map::Profile> profile;
    {
        std::lock_guard lock(params->controller.mutex);
        map::Controller& c = params->controller.value;
        // Asked again because the lock was released for the file work and a profile may have been
        // chosen meanwhile; that choice wins. A last choice of neither kind leaves the profile as
        // it was.
        if (!c.chosen && last) {
            if (last->kind == map::LastChoice::Kind::Profile)
                c.profile = std::move(last->profile);
            else if (last->kind == map::LastChoice::Kind::Off)
                c.profile.reset();
        }
        // Set even when nothing was remembered, so a later activation does not look for a
        // remembered choice again.
        c.chosen = true;
        profile = c.profile;
    }
    send(engine::UseProfile{std::move(profile)});
}

// The events' times are not used: a change holds for the whole block, and with several changes to
// one parameter the last one wins. Other event types and unknown parameter ids are skipped.
void Zt9::apply_param_events(const clap_input_events_t* in) {
    if (!in || !in->size || !in->get) return;
    uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        auto* e = event_as<clap_event_param_value_t>(h);
        if (!e) continue;
        if (const ParamSpec* s = param_by_hash(e->param_id)) params->set(s->param, e->value);
    }
}

void Zt9::flush(const clap_input_events_t* in, const clap_output_events_t* out) {
    apply_param_events(in);
    emit_param_events(out);
}

void Zt9::editor_param(const editor::ParamEdit& e) {
    // A gesture that cannot be queued is dropped whole: the host never sees half of one.
    param_out_.push(e);
    const clap_host_params_t* hp = host_params_.load();
    if (hp && hp->request_flush) hp->request_flush(host);
}

// Empties the queue that editor_param() fills, in the order of the edits, so a begin goes out
// before its values and its end. The queue is drained even when the host gives no output list.
void Zt9::emit_param_events(const clap_output_events_t* out) {
    while (auto e = param_out_.pop()) {
        if (!out || !out->try_push) continue;
        const clap_id id = param_hash(PARAMS[std::size_t(e->param)].id);
        if (e->kind == editor::ParamEdit::Kind::Value) {
            clap_event_param_value_t v{};
            v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            v.param_id = id;
            // -1 is the wildcard: the value applies to the plugin as a whole and not to one note,
            // port, channel or key.
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = e->value;
            out->try_push(out, &v.header);
        } else {
            clap_event_param_gesture_t g{};
            g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID,
                        e->kind == editor::ParamEdit::Kind::Begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                   : CLAP_EVENT_PARAM_GESTURE_END,
                        0};
            g.param_id = id;
            out->try_push(out, &g.header);
        }
    }
}

clap_process_status Zt9::process(const clap_process_t* p) {
    const uint32_t f = p ? p->frames_count : 0;
    if (!p) return CLAP_PROCESS_ERROR;
    // Comes before the lead and hostsync settings are read, so automation of either already counts
    // in this block.
    apply_param_events(p->in_events);
    emit_param_events(p->out_events);

    // 1. Latency refresh.
    uint32_t choice = lead_index(params->lead.load());
    // frames_ stays as activation set it; only the chosen part of the lead changes.
    if (choice != lead_choice_) {
        lead_choice_ = choice;
        lead_ = frames_ + LEADS[choice].samples;
        uint32_t l = latency_of(lead_);
        // The host is bothered only if the rounded latency differs from the last one. The flag is
        // set before the callback is requested, and the change is announced later on the main
        // thread.
        if (latency_.exchange(l) != l) {
            latency_changed_.store(true);
            if (!callback_requested_.exchange(true) && host && host->request_callback) host->request_callback(host);
        }
    }

    // 2. MIDI clock.
    const clap_event_transport_t* t = p->transport;
    const double rate = 44100.0 / ratio_;
    clock::Inputs ci;
    ci.hostsync = params->hostsync.load();
    ci.playing = t && (t->flags & CLAP_TRANSPORT_IS_PLAYING);
    // Without a tempo, seconds cannot be turned into beats, so the position is then left unset
    // unless the host supplies beats itself. 30 seconds at 120 beats per minute give beat 60.
    if (t && (t->flags & CLAP_TRANSPORT_HAS_TEMPO)) ci.tempo = t->tempo;
    if (t && (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE))
        ci.position = double(t->song_pos_beats) / double(CLAP_BEATTIME_FACTOR);
    else if (t && (t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) && ci.tempo)
        ci.position = double(t->song_pos_seconds) / double(CLAP_SECTIME_FACTOR) / 60.0 * *ci.tempo;
    ci.rate = rate;
    ci.frames = f;
    clock_.block(ci, clock_events_);

    // 3-5. Stamping and merging into the MIDI ring.
    if (rings_) {
        // position_ counts the machine frames played so far, so adding the lead places this
        // block's events ahead of the sound now leaving the ring.
        const uint64_t base = position_ + lead_;
        // Converts an offset in host samples to machine frames, rounding down: at 48000 Hz offset
        // 100 is 91.875 and lands 91 frames after base.
        auto stamp = [&](uint32_t offset) { return base + to_u64(std::trunc(double(offset) * ratio_)); };
        uint32_t next_clock = 0;
        // Merges two lists that are each walked in order. Clock events due at or before a note's
        // offset go out first, so on a tie the clock precedes the note. The shared index makes
        // sure none is sent twice.
        auto push_clock_until = [&](uint64_t offset, bool all) {
            while (next_clock < clock_events_.count &&
                   (all || clock_events_.list[next_clock].offset <= offset)) {
                const auto& ce = clock_events_.list[next_clock++];
                rings_->midi.push(engine::Midi{stamp(ce.offset), ce.status, {0, 0}, 1});
            }
        };
        const clap_input_events_t* in = p->in_events;
        uint32_t n = in && in->size && in->get ? in->size(in) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            const clap_event_header_t* h = in->get(in, i);
            engine::Midi m;
            if (!h || !midi_of(h, m)) continue;
            push_clock_until(h->time, false);
            m.time = stamp(h->time);
            rings_->midi.push(m);
        }
        // Sends the clock events left after the last note, or the whole list in a block without
        // notes.
        push_clock_until(0, true);
    }

    // 6. Audio out.
    clap_audio_buffer_t* out = p->audio_outputs_count > 0 ? p->audio_outputs : nullptr;
    float* left = out && out->data32 && out->channel_count > 0 ? out->data32[0] : nullptr;
    float* right = out && out->data32 && out->channel_count > 1 ? out->data32[1] : nullptr;
    // Tells the host not to treat any channel as constant.
    if (out) out->constant_mask = 0;
    // Without a successful start there is nothing to play, so the block is filled with silence.
    if (!rings_) {
        for (uint32_t i = 0; i < f; ++i) {
            if (left) left[i] = 0.0f;
            if (right) right[i] = 0.0f;
        }
        return CLAP_PROCESS_CONTINUE_IF_NOT_QUIET;
    }
    uint64_t underruns = 0;
    for (uint32_t i = 0; i < f; ++i) {
        // Linear resampling: phase_ is how far the output has moved from previous_ towards
        // current_. At 48000 Hz a phase of 0.5 grows to 1.41875, which takes one frame and leaves
        // 0.41875. Host rates below 44100 Hz can take more than one frame per sample.
        phase_ += ratio_;
        while (phase_ >= 1.0) {
            auto fr = rings_->audio.pop();
            if (!fr) {
                // The cap keeps a dry ring from building up a debt that would later be paid by
                // skipping frames. At phase 1 the output holds current_, and position_ stands
                // still because nothing was played.
                phase_ = std::min(phase_, 1.0);
                ++underruns;
                break;
            }
            previous_ = current_;
            current_ = *fr;
            ++position_;
            phase_ -= 1.0;
        }
        float k = float(std::min(phase_, 1.0));
        if (left) left[i] = previous_.left + (current_.left - previous_.left) * k;
        if (right) right[i] = previous_.right + (current_.right - previous_.right) * k;
    }

    // 7. Underruns, only when the status is free.
    if (underruns && link_) {
        // The audio thread must not wait for a lock. If the status is busy, this block's count is
        // let go.
        std::unique_lock lock(link_->shared->mutex, std::try_to_lock);
        if (lock.owns_lock()) link_->shared->underruns += underruns;
    }
    return CLAP_PROCESS_CONTINUE;
}

bool Zt9::save(const clap_ostream_t* stream) const {
    if (!stream || !stream->write) return false;
    std::string text = params->save_state();
    std::size_t done = 0;
    // A host may take fewer bytes than offered, so the rest is offered again. Zero counts as
    // failure, as it would otherwise loop forever.
    while (done < text.size()) {
        int64_t n = stream->write(stream, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Reads until the host returns 0, which marks the end. The text reaches load_state() only when
// complete, so a read error or an oversized state leaves the parameters untouched.
bool Zt9::load(const clap_istream_t* stream) {
    if (!stream || !stream->read) return false;
    // A state far beyond what the plugin writes is not ours.
    constexpr std::size_t LIMIT = 64u << 20;
    std::string text;
    char buf[65536];
    for (;;) {
        int64_t n = stream->read(stream, buf, sizeof buf);
        if (n < 0) {
            log_line(host, CLAP_LOG_ERROR, "the plugin state could not be read from the host");
            return false;
        }
        if (n == 0) break;
        text.append(buf, std::size_t(n));
        // Tested after each piece, so memory use stays within one buffer of the limit.
        if (text.size() > LIMIT) {
            log_line(host, CLAP_LOG_ERROR, "the plugin state is too large");
            return false;
        }
    }
    if (auto r = params->load_state(text); !r) {
        log_line(host, CLAP_LOG_ERROR, r.error());
        return false;
    }
    // An active instance boots what the state holds; the audio-thread numbers
    // stay the audio thread's until the next activation.
    if (active) send_restore_and_profile();
    return true;
}

void Zt9::on_main_thread() {
    // Cleared before the flags are read: a change arriving from here on requests a fresh callback
    // and is not lost behind the old request.
    callback_requested_.store(false);
    if (latency_changed_.exchange(false) && host && host->get_extension) {
        // Latency may only change across a restart while the plugin is active.
        if (active) {
            if (host->request_restart) host->request_restart(host);
        } else if (auto* l = static_cast<const clap_host_latency_t*>(host->get_extension(host, CLAP_EXT_LATENCY));
                   l && l->changed) {
            l->changed(host);
        }
    }
    // The exchange clears the flag as it is read, so many field changes since the last callback
    // mark the project dirty once.
    if (dirty_.exchange(false) && host && host->get_extension) {
        if (auto* s = static_cast<const clap_host_state_t*>(host->get_extension(host, CLAP_EXT_STATE)); s && s->mark_dirty)
            s->mark_dirty(host);
    }
}

}  // namespace zt9::plugin
