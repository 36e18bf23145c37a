/*
 * Loads a CLAP plugin binary and plays the host's side towards it. A Library yields the factory,
 * Instance::create makes a plugin from it for a Host, and activate, start_processing and repeated
 * process calls follow, undone in reverse order. The plugin calls back through C function tables
 * that find their C++ object by host_data or ctx, so a Host must not move while a plugin uses it.
 * Restart, callback and flush requests are only counted in the Host; parameter events queue in the
 * Instance until take_param_events. Library and Host must outlive their Instances.
 */
#include "host.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zt9::clap_host {

// ------------------------------------------------------------------ library

std::expected<std::unique_ptr<Library>, std::string> Library::open(const std::string& path) {
#if defined(_WIN32)
    // The path is UTF-8 text: the wide form reaches every file name.
    HMODULE h = LoadLibraryW(std::filesystem::path(std::u8string(path.begin(), path.end())).c_str());
    if (!h) return std::unexpected(path + ": cannot load (error " + std::to_string(GetLastError()) + ")");
    std::unique_ptr<Library> lib(new Library);
    lib->handle_ = reinterpret_cast<void*>(h);
    // clap_entry is an exported variable, not a function, so the address is cast to a data
    // pointer.
    lib->entry = reinterpret_cast<const clap_plugin_entry_t*>(reinterpret_cast<void*>(GetProcAddress(h, "clap_entry")));
#else
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the plugin's symbols from resolving those of other modules.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return std::unexpected(std::string(dlerror()));
    std::unique_ptr<Library> lib(new Library);
    // Stored before any further check, so that each error return below unloads the module through
    // the destructor.
    lib->handle_ = h;
    lib->entry = static_cast<const clap_plugin_entry_t*>(dlsym(h, "clap_entry"));
#endif
    if (!lib->entry) return std::unexpected("no clap_entry in " + path);
    if (!lib->entry->init(path.c_str())) return std::unexpected("clap_entry.init failed");
    lib->factory = static_cast<const clap_plugin_factory_t*>(lib->entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!lib->factory) {
        // Undoes init here and clears entry, so that the destructor does not call deinit a second
        // time.
        lib->entry->deinit();
        lib->entry = nullptr;
        return std::unexpected(std::string("no plugin factory"));
    }
    return lib;
}

// deinit runs code inside the module, so it must come before the unload.
Library::~Library() {
    if (entry) entry->deinit();
#if defined(_WIN32)
    if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    if (handle_) dlclose(handle_);
#endif
}

// ------------------------------------------------------------------ host

namespace {

Host& of(const clap_host_t* h) { return *static_cast<Host*>(h->host_data); }

// CLAP lets a plugin log from any thread, hence the lock. The severity is dropped, and a null
// message is kept as an empty line.
void log_cb(const clap_host_t* h, clap_log_severity, const char* msg) {
    std::lock_guard lock(of(h).log_mutex);
    of(h).log.emplace_back(msg ? msg : "");
}
bool is_main(const clap_host_t* h) { return std::this_thread::get_id() == of(h).main_thread; }
// True only on the thread whose id is stored in audio_thread, so that id must be set before the
// plugin checks its thread. The load is atomic because the id may be set while another thread
// asks.
bool is_audio(const clap_host_t* h) { return std::this_thread::get_id() == of(h).audio_thread.load(); }
void latency_changed(const clap_host_t* h) { ++of(h).latency_changes; }
void mark_dirty(const clap_host_t* h) { ++of(h).dirty; }
void rescan(const clap_host_t*, clap_param_rescan_flags) {}
void clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void request_flush(const clap_host_t* h) { ++of(h).flushes; }

const clap_host_log_t LOG = {log_cb};
const clap_host_thread_check_t THREADS = {is_main, is_audio};
const clap_host_latency_t LATENCY = {latency_changed};
const clap_host_state_t STATE = {mark_dirty};
const clap_host_params_t PARAMS = {rescan, clear, request_flush};

// Plugins keep the returned pointers, so they lead to constants that live as long as the program.
// An id not listed here gives null, which tells the plugin that the host lacks the extension.
const void* get_extension(const clap_host_t*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_LOG)) return &LOG;
    if (!std::strcmp(id, CLAP_EXT_THREAD_CHECK)) return &THREADS;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &LATENCY;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &STATE;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &PARAMS;
    return nullptr;
}
void request_restart(const clap_host_t* h) { ++of(h).restarts; }
void request_process(const clap_host_t*) {}
void request_callback(const clap_host_t* h) { ++of(h).callbacks; }

}  // namespace

Host::Host() {
    host.clap_version = {1, 2, 2};
    // The way back from the C callbacks to this object, read by of(). A copied Host would still
    // point to the original.
    host.host_data = this;
    host.name = "zt9-clap-host";
    host.vendor = "zt9";
    host.url = "";
    host.version = "1";
    host.get_extension = get_extension;
    host.request_restart = request_restart;
    host.request_process = request_process;
    host.request_callback = request_callback;
}

// ------------------------------------------------------------------ events


void EventList::note(uint32_t time, bool on, int16_t key, double velocity, int16_t channel) {
    Storage s{};
    clap_event_note_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, 0};
    // -1 means that no note id is given; the note is identified by port, channel and key.
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    std::memcpy(s.bytes, &e, sizeof e);
    events_.push_back(s);
}

void EventList::midi(uint32_t time, uint8_t b0, uint8_t b1, uint8_t b2) {
    Storage s{};
    clap_event_midi_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    e.data[0] = b0, e.data[1] = b1, e.data[2] = b2;
    std::memcpy(s.bytes, &e, sizeof e);
    events_.push_back(s);
}

void EventList::sysex(uint32_t time, const uint8_t* data, uint32_t size) {
    Storage s{};
    clap_event_midi_sysex_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI_SYSEX, 0};
    // Only the pointer is stored: the bytes must stay valid until the block with this event has
    // been processed.
    e.buffer = data;
    e.size = size;
    std::memcpy(s.bytes, &e, sizeof e);
    events_.push_back(s);
}

void EventList::param(uint32_t time, clap_id id, double value) {
    Storage s{};
    clap_event_param_value_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    // -1 in note id, port, channel and key is CLAP's wildcard: the value applies to the whole
    // parameter, not to one voice.
    e.note_id = -1;
    e.port_index = e.channel = e.key = -1;
    e.value = value;
    std::memcpy(s.bytes, &e, sizeof e);
    events_.push_back(s);
}

// Gives a view, not a copy. Adding events may move the storage, so event pointers obtained through
// the view hold only until the list changes. ctx is set anew on each call.
const clap_input_events_t* EventList::list() {
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) {
        return uint32_t(static_cast<EventList*>(l->ctx)->events_.size());
    };
    list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
        auto& ev = static_cast<EventList*>(l->ctx)->events_;
        return i < ev.size() ? reinterpret_cast<const clap_event_header_t*>(ev[i].bytes) : nullptr;
    };
    return &list_;
}

// ------------------------------------------------------------------ instance

std::expected<std::unique_ptr<Instance>, std::string> Instance::create(Library& lib, Host& host, const char* id) {
    const clap_plugin_descriptor_t* d = lib.factory->get_plugin_descriptor(lib.factory, 0);
    if (!d) return std::unexpected(std::string("no plugin descriptor"));
    // Without an id the first plugin of the factory is made. Descriptor 0 must exist even when an
    // id is given.
    const clap_plugin_t* p = lib.factory->create_plugin(lib.factory, &host.host, id ? id : d->id);
    if (!p) return std::unexpected(std::string("create_plugin gave no plugin"));
    std::unique_ptr<Instance> in(new Instance);
    // Owned before init, so that a failed init still destroys the plugin.
    in->plugin = p;
    if (!p->init(p)) return std::unexpected(std::string("plugin init failed"));
    // CLAP allows extension queries only from init onwards. Each pointer may be null when the
    // plugin lacks the extension; the methods using params and state check for that.
    in->params = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
    in->state = static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE));
    in->latency = static_cast<const clap_plugin_latency_t*>(p->get_extension(p, CLAP_EXT_LATENCY));
    in->audio_ports = static_cast<const clap_plugin_audio_ports_t*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
    in->note_ports = static_cast<const clap_plugin_note_ports_t*>(p->get_extension(p, CLAP_EXT_NOTE_PORTS));
    return in;
}

// CLAP demands this order: stop, deactivate, destroy. The flags skip steps already taken by
// explicit calls.
Instance::~Instance() {
    if (processing) stop_processing();
    if (active) deactivate();
    if (plugin) plugin->destroy(plugin);
}

bool Instance::activate(double rate, uint32_t max_block) {
    // Sized ahead so that process need not allocate for blocks up to max_block.
    left.assign(max_block, 0.0f);
    right.assign(max_block, 0.0f);
    active = plugin->activate(plugin, rate, 1, max_block);
    return active;
}

void Instance::deactivate() {
    plugin->deactivate(plugin);
    active = false;
}

bool Instance::start_processing() {
    processing = plugin->start_processing(plugin);
    return processing;
}

void Instance::stop_processing() {
    plugin->stop_processing(plugin);
    processing = false;
}

clap_process_status Instance::process(uint32_t frames, EventList& events, const Transport& t) {
    // Both buffers are resized together, so checking one is enough.
    if (left.size() < frames) {
        left.resize(frames);
        right.resize(frames);
    }
    // Garbage in the buffers, as a host may hand them over.
    std::fill(left.begin(), left.begin() + frames, 12345.0f);
    std::fill(right.begin(), right.begin() + frames, 12345.0f);
    // Taken anew for each block, since a resize may have moved the samples.
    channels_ = {left.data(), right.data()};
    clap_audio_buffer_t out{};
    out.data32 = channels_.data();
    out.channel_count = 2;
    // Starts with every channel marked constant, so a plugin that leaves the mask alone hands back
    // a stale claim.
    out.constant_mask = ~uint64_t{0};
    clap_event_transport_t tr{};
    tr.header = {sizeof tr, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    if (t.playing) tr.flags |= CLAP_TRANSPORT_IS_PLAYING;
    if (t.tempo) {
        tr.flags |= CLAP_TRANSPORT_HAS_TEMPO;
        tr.tempo = *t.tempo;
    }
    if (t.beats) {
        tr.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
        // Beats travel as fixed point with a factor of 2^31: 1.5 beats become 3221225472. The cast
        // drops any remaining fraction.
        tr.song_pos_beats = int64_t(*t.beats * double(CLAP_BEATTIME_FACTOR));
    }
    clap_output_events_t outs{};
    outs.ctx = this;
    outs.try_push = record_event;
    clap_process_t p{};
    p.steady_time = steady_;
    p.frames_count = frames;
    p.transport = &tr;
    p.audio_outputs = &out;
    p.audio_outputs_count = 1;
    p.in_events = events.list();
    p.out_events = &outs;
    // Counts frames across blocks: with blocks of 512, each one starts 512 later than the one
    // before.
    steady_ += frames;
    return plugin->process(plugin, &p);
}

bool Instance::record_event(const clap_output_events_t* list, const clap_event_header_t* e) {
    auto* self = static_cast<Instance*>(list->ctx);
    // Ignored events also return true, because false would tell the plugin that the event could
    // not be queued.
    if (!e || e->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
    ParamEvent pe;
    pe.type = e->type;
    // The size is checked before the cast, so that a short event is never read past its end.
    if (e->type == CLAP_EVENT_PARAM_VALUE && e->size >= sizeof(clap_event_param_value_t)) {
        auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
        pe.id = v->param_id;
        pe.value = v->value;
    } else if ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               e->size >= sizeof(clap_event_param_gesture_t)) {
        pe.id = reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id;
    } else {
        return true;
    }
    std::lock_guard lock(self->events_mutex_);
    self->param_events_.push_back(pe);
    return true;
}

std::vector<Instance::ParamEvent> Instance::take_param_events() {
    std::lock_guard lock(events_mutex_);
    // Swaps in an empty list under the lock, so each event is handed out once, in the order it
    // arrived.
    return std::exchange(param_events_, {});
}

// Lets the plugin report parameter changes without an audio block: no events go in, and what comes
// out is recorded as in process. CLAP forbids running flush and process at the same time.
void Instance::flush_params() {
    if (!params || !params->flush) return;
    clap_input_events_t in{};
    in.size = [](const clap_input_events_t*) -> uint32_t { return 0; };
    in.get = [](const clap_input_events_t*, uint32_t) -> const clap_event_header_t* { return nullptr; };
    clap_output_events_t outs{};
    outs.ctx = this;
    outs.try_push = record_event;
    params->flush(plugin, &in, &outs);
}

std::optional<std::string> Instance::save_state() {
    if (!state) return std::nullopt;
    std::string out;
    clap_ostream_t s{};
    s.ctx = &out;
    // Short writes, as some hosts make them.
    s.write = [](const clap_ostream_t* st, const void* b, uint64_t n) -> int64_t {
        // The plugin must go on from the returned count: 2500 bytes offered in full arrive as
        // 1000, 1000 and 500.
        uint64_t k = n < 1000 ? n : 1000;
        static_cast<std::string*>(st->ctx)->append(static_cast<const char*>(b), k);
        return int64_t(k);
    };
    if (!state->save(plugin, &s)) return std::nullopt;
    return out;
}

bool Instance::load_state(const std::string& text) {
    if (!state) return false;
    struct Reader {
        const std::string* text;
        std::size_t at = 0;
    } r{&text};
    clap_istream_t s{};
    s.ctx = &r;
    s.read = [](const clap_istream_t* st, void* b, uint64_t n) -> int64_t {
        auto* rd = static_cast<Reader*>(st->ctx);
        uint64_t left = rd->text->size() - rd->at;
        // Reads are short on purpose too: a text of 2000 bytes read with a large buffer comes as
        // 777, 777 and 446, then 0 for the end of the stream.
        uint64_t k = std::min<uint64_t>({n, left, 777});
        std::memcpy(b, rd->text->data() + rd->at, k);
        rd->at += k;
        return int64_t(k);
    };
    return state->load(plugin, &s);
}

std::optional<clap_id> Instance::param_id(const std::string& name) {
    if (!params) return std::nullopt;
    for (uint32_t i = 0; i < params->count(plugin); ++i) {
        clap_param_info_t info{};
        // The match is exact, including case, and the first parameter of that name wins.
        if (params->get_info(plugin, i, &info) && name == info.name) return info.id;
    }
    return std::nullopt;
}

std::string Instance::param_text(clap_id id, double value) {
    char buf[256] = {};
    // A missing extension and a refused conversion both give an empty string.
    if (!params || !params->value_to_text(plugin, id, value, buf, sizeof buf)) return {};
    return buf;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace zt9::clap_host
