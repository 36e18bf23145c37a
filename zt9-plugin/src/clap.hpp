// The CLAP plugin interface as this plugin and its test host use it: the C
// records of version 1.2 of the interface, written out here, with the size and
// offset of every member pinned by static asserts (x86-64, where the layouts
// of System V and Windows x64 agree). Only what the plugin exchanges with a
// host is declared.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ------------------------------------------------------------------ scalars

typedef uint32_t clap_id;
// Signed fixed-point beats, scaled by CLAP_BEATTIME_FACTOR, so a position stays exact over a long
// song where repeated floating-point addition would drift.
typedef int64_t clap_beattime;
// The same fixed-point form for seconds, scaled by CLAP_SECTIME_FACTOR. It has the same C++ type
// as `clap_beattime`, so the compiler won't catch a mix-up of the two.
typedef int64_t clap_sectime;
// Statuses, flags and severities are fixed-width integers instead of enums, so their size across
// the C boundary doesn't depend on a compiler's choice.
typedef int32_t clap_process_status;
typedef int32_t clap_note_expression;
typedef uint32_t clap_param_info_flags;
typedef uint32_t clap_param_rescan_flags;
typedef uint32_t clap_param_clear_flags;
typedef int32_t clap_log_severity;
typedef uint32_t clap_posix_fd_flags_t;
typedef uint64_t clap_xwnd;  // an X11 Window (unsigned long on Linux x86-64)
// The window handles are plain `void*`, which keeps the platform headers out of every file that
// includes this one.
typedef void* clap_hwnd;
typedef void* clap_nsview;
typedef void* clap_uiview;

// ------------------------------------------------------------------ constants

inline constexpr uint32_t CLAP_VERSION_MAJOR = 1;
// The three version numbers fill a `clap_version` record, by which plugin and host tell each other
// what they were built against.
inline constexpr uint32_t CLAP_VERSION_MINOR = 2;
inline constexpr uint32_t CLAP_VERSION_REVISION = 10;
// Sizes the inline name arrays and counts the closing null, so 255 bytes of text fit. A change
// here would move each member that follows such an array and break the offsets checked below.
inline constexpr uint32_t CLAP_NAME_SIZE = 256;
inline constexpr uint32_t CLAP_PATH_SIZE = 1024;
// All 32 bits set. It means "no id", so a real port, parameter or timer must not use it.
inline constexpr clap_id CLAP_INVALID_ID = 4294967295u;

// Event type numbers have meaning only inside their space. A reader checks `space_id` against this
// before it looks at `type`, since another space may use the same numbers.
inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
// Bits for the `flags` member of the event header, unlike the type numbers after them, which
// simply count up and can't be combined.
inline constexpr uint32_t CLAP_EVENT_IS_LIVE = 1;
inline constexpr uint32_t CLAP_EVENT_DONT_RECORD = 2;
// The type tells which record the header belongs to. Types 0 to 3 share `clap_event_note`; after
// checking the type, a reader casts the header pointer to the matching record.
inline constexpr uint16_t CLAP_EVENT_NOTE_ON = 0;
inline constexpr uint16_t CLAP_EVENT_NOTE_OFF = 1;
inline constexpr uint16_t CLAP_EVENT_NOTE_CHOKE = 2;
inline constexpr uint16_t CLAP_EVENT_NOTE_END = 3;
inline constexpr uint16_t CLAP_EVENT_NOTE_EXPRESSION = 4;
// A value event replaces the parameter's value, while a modulation event carries an amount on top
// of it. The records differ only in the name of the last member.
inline constexpr uint16_t CLAP_EVENT_PARAM_VALUE = 5;
inline constexpr uint16_t CLAP_EVENT_PARAM_MOD = 6;
// Begin and end bracket the value events of one user movement, so a host can record it as a single
// edit. Both use `clap_event_param_gesture`, which carries no value.
inline constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
inline constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
inline constexpr uint16_t CLAP_EVENT_TRANSPORT = 9;
inline constexpr uint16_t CLAP_EVENT_MIDI = 10;
inline constexpr uint16_t CLAP_EVENT_MIDI_SYSEX = 11;
inline constexpr uint16_t CLAP_EVENT_MIDI2 = 12;

// The HAS bits say which transport members are filled in; without its bit a member must not be
// read. A playing transport with tempo and beats has 1 + 2 + 16 = 19.
inline constexpr uint32_t CLAP_TRANSPORT_HAS_TEMPO = 1;
inline constexpr uint32_t CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 2;
inline constexpr uint32_t CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 4;
inline constexpr uint32_t CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 8;
inline constexpr uint32_t CLAP_TRANSPORT_IS_PLAYING = 16;
inline constexpr uint32_t CLAP_TRANSPORT_IS_RECORDING = 32;
inline constexpr uint32_t CLAP_TRANSPORT_IS_LOOP_ACTIVE = 64;
inline constexpr uint32_t CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 128;
// This is 2 to the power 31: 2.5 beats are stored as 5368709120, and dividing by the factor gives
// 2.5 back. Multiply in double or 64-bit arithmetic, as the products don't fit 32 bits.
inline constexpr int64_t CLAP_BEATTIME_FACTOR = 2147483648ll;
inline constexpr int64_t CLAP_SECTIME_FACTOR = 2147483648ll;

// Answers of `process`. They are separate values, not bits, and the error is 0, so a status must
// be compared, not tested like a success flag.
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
inline constexpr clap_process_status CLAP_PROCESS_TAIL = 3;
inline constexpr clap_process_status CLAP_PROCESS_SLEEP = 4;

// Bits for `clap_audio_port_info::flags`. The 64-bit ones concern the sample format, that is
// whether `data64` may be used in place of `data32`.
inline constexpr uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1;
inline constexpr uint32_t CLAP_AUDIO_PORT_SUPPORTS_64BITS = 2;
inline constexpr uint32_t CLAP_AUDIO_PORT_PREFERS_64BITS = 4;
inline constexpr uint32_t CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 8;

// One bit per dialect: `supported_dialects` may combine them, for example 3 for CLAP and MIDI,
// while `preferred_dialect` names a single one.
inline constexpr uint32_t CLAP_NOTE_DIALECT_CLAP = 1;
inline constexpr uint32_t CLAP_NOTE_DIALECT_MIDI = 2;
inline constexpr uint32_t CLAP_NOTE_DIALECT_MIDI_MPE = 4;
inline constexpr uint32_t CLAP_NOTE_DIALECT_MIDI2 = 8;

// Bits for `clap_param_info::flags`. A stepped, automatable parameter has 1 + 32 = 33, which the
// test host prints as 0x21.
inline constexpr uint32_t CLAP_PARAM_IS_STEPPED = 1;
inline constexpr uint32_t CLAP_PARAM_IS_PERIODIC = 2;
inline constexpr uint32_t CLAP_PARAM_IS_HIDDEN = 4;
inline constexpr uint32_t CLAP_PARAM_IS_READONLY = 8;
inline constexpr uint32_t CLAP_PARAM_IS_BYPASS = 16;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE = 32;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 64;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 128;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 256;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 512;
inline constexpr uint32_t CLAP_PARAM_IS_MODULATABLE = 1024;
// The values jump here from bit 10 to bit 15. They are fixed by the interface, so don't renumber
// them to close the gap.
inline constexpr uint32_t CLAP_PARAM_REQUIRES_PROCESS = 32768;
inline constexpr uint32_t CLAP_PARAM_IS_ENUM = 65536;
// Each flag group numbers its bits from 1 again: 1 means "values" here but "all" in the clear
// flags below. Because the flag types are all plain `uint32_t`, a constant from the wrong group
// still compiles.
inline constexpr uint32_t CLAP_PARAM_RESCAN_VALUES = 1;
inline constexpr uint32_t CLAP_PARAM_RESCAN_TEXT = 2;
inline constexpr uint32_t CLAP_PARAM_RESCAN_INFO = 4;
inline constexpr uint32_t CLAP_PARAM_RESCAN_ALL = 8;
inline constexpr uint32_t CLAP_PARAM_CLEAR_ALL = 1;
inline constexpr uint32_t CLAP_PARAM_CLEAR_AUTOMATIONS = 2;
inline constexpr uint32_t CLAP_PARAM_CLEAR_MODULATIONS = 4;

// Severities are plain numbers. From 0 to 4 they rise in seriousness; 5 and 6 instead say which
// side broke the rules of the interface.
inline constexpr clap_log_severity CLAP_LOG_DEBUG = 0;
inline constexpr clap_log_severity CLAP_LOG_INFO = 1;
inline constexpr clap_log_severity CLAP_LOG_WARNING = 2;
inline constexpr clap_log_severity CLAP_LOG_ERROR = 3;
inline constexpr clap_log_severity CLAP_LOG_FATAL = 4;
inline constexpr clap_log_severity CLAP_LOG_HOST_MISBEHAVING = 5;
inline constexpr clap_log_severity CLAP_LOG_PLUGIN_MISBEHAVING = 6;

// Used both to say which conditions to watch when registering a descriptor and to report which
// ones occurred, so a callback may receive several at once.
inline constexpr uint32_t CLAP_POSIX_FD_READ = 1;
inline constexpr uint32_t CLAP_POSIX_FD_WRITE = 2;
inline constexpr uint32_t CLAP_POSIX_FD_ERROR = 4;

// Identifiers are matched by their text. Plugin and host are separate binaries, each with its own
// copy of these arrays, so comparing addresses would fail even for equal names.
inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";
inline constexpr char CLAP_EXT_LOG[] = "clap.log";
// Values for `clap_audio_port_info::port_type`. That member is a pointer, so it should refer to
// storage that lasts, such as these arrays.
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";
// Names a windowing system; the same text in `clap_window::api` tells which member of the window
// union is in use.
inline constexpr char CLAP_WINDOW_API_X11[] = "x11";
inline constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
inline constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";
inline constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";
// Entries for the descriptor's feature list. CLAP_PORT_STEREO has the same text as the stereo
// feature but describes a port, so the two are kept apart.
inline constexpr char CLAP_PLUGIN_FEATURE_INSTRUMENT[] = "instrument";
inline constexpr char CLAP_PLUGIN_FEATURE_SYNTHESIZER[] = "synthesizer";
inline constexpr char CLAP_PLUGIN_FEATURE_STEREO[] = "stereo";

// ------------------------------------------------------------------ version, entry, factory

struct clap_version {
    // Three 32-bit numbers make 12 bytes with an alignment of 4. Where a pointer follows this
    // record, four bytes of padding bring it to offset 16.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
typedef clap_version clap_version_t;

// The first record a host gets from the plugin file. It calls `init` before asking for a factory
// and `deinit` last, when no instance is left.
struct clap_plugin_entry {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)(void);
    // Returns an untyped pointer; the identifier decides what the caller casts it to. An unknown
    // identifier gives null, so the result has to be checked.
    const void* (*get_factory)(const char* factory_id);
};
typedef clap_plugin_entry clap_plugin_entry_t;

// Describes a plugin without creating it. These are pointers, not inline arrays, so the text must
// stay in place as long as the host can read the record.
struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of strings closed by a null pointer. There is no count, so a list without that last
    // entry would send the reader past its end.
    const char* const* features;
};
typedef clap_plugin_descriptor clap_plugin_descriptor_t;

// Declared ahead because the records refer to one another through pointers: the factory needs the
// plugin and host types before either is complete.
struct clap_host;
struct clap_plugin;
struct clap_process;
typedef clap_host clap_host_t;
typedef clap_plugin clap_plugin_t;
typedef clap_process clap_process_t;

// `index` runs from 0 to the plugin count minus 1, but creation goes by the descriptor's `id`. A
// host therefore lists first, picks a descriptor and passes its id on.
struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin_t* (*create_plugin)(const clap_plugin_factory* factory, const clap_host_t* host,
                                          const char* plugin_id);
};
typedef clap_plugin_factory clap_plugin_factory_t;

// ------------------------------------------------------------------ plugin and host

struct clap_plugin {
    // Each instance is handed out as this table. Each function takes the table itself as first
    // argument, which is how plain C functions know which instance is meant.
    const clap_plugin_descriptor_t* desc;
    // Belongs to the plugin: its functions reach their own object through this pointer, and the
    // host leaves it alone.
    void* plugin_data;
    // Runs once after creation and before the other calls. If it returns false the host may still
    // only call `destroy`.
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    // Fixes the rate and the range of block sizes until `deactivate`, so buffers can be allocated
    // here instead of in `process`. The stress run activates with 256 and then sends blocks of 256
    // and 100 frames.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    // Start, process and stop belong to the audio thread and lie between `activate` and
    // `deactivate`, which belong to the main thread. The test host keeps that order in each run.
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process_t* process);
    // Maps an identifier such as "clap.params" to a function table, or gives null if the plugin
    // lacks it. The caller must cast to exactly the table that goes with the identifier.
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    // The host's answer to `request_callback`: work that may not be done on the audio thread is
    // moved here.
    void (*on_main_thread)(const clap_plugin* plugin);
};

struct clap_host {
    clap_version_t clap_version;
    // The mirror of `plugin_data`: it belongs to the host, whose callbacks find their object
    // through it, and the plugin leaves it alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    // The three requests only ask; the host acts later, at a time it chooses. The caller must not
    // expect the restart, processing or callback to have happened when the call returns.
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    void (*request_callback)(const clap_host* host);
};

// ------------------------------------------------------------------ events

struct clap_event_header {
    // Size in bytes of the whole event including this header, not of the header alone. With it a
    // list can store or step over events whose type it doesn't know.
    uint32_t size;
    // Offset in frames from the start of the current block, so it stays below `frames_count`. In
    // the 0.5 s example of the test host it is 448, not 24000.
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};
typedef clap_event_header clap_event_header_t;

// The header comes first in each event record, so a header pointer and a record pointer hold the
// same address and can be cast into each other.
struct clap_event_note {
    clap_event_header_t header;
    // For note id, port, channel and key, -1 is a wildcard, which is why they are signed. A
    // note-off with note id -1 is matched by the other three.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // A double so that finer steps than MIDI's 128 are possible; the range is 0 to 1. It needs
    // alignment 8, so six bytes of padding follow `key`.
    double velocity;
};
typedef clap_event_note clap_event_note_t;

struct clap_event_note_expression {
    clap_event_header_t header;
    // Says what `value` means for this event, so the value can't be interpreted without it.
    clap_note_expression expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};
typedef clap_event_note_expression clap_event_note_expression_t;

struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    // The pointer the plugin gave in `clap_param_info::cookie`, handed back to save a lookup by
    // id. It can be null, so `param_id` must still be enough to find the parameter.
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // A plain value in the parameter's own range from `min_value` to `max_value`, not scaled to 0
    // to 1.
    double value;
};
typedef clap_event_param_value clap_event_param_value_t;

struct clap_event_param_mod {
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // An offset added to the parameter's value, which itself stays unchanged. It sits at the same
    // offset as `value` in the record above, so reading the wrong record gives no visible error.
    double amount;
};
typedef clap_event_param_mod clap_event_param_mod_t;

// Header and id only. With no 8-byte member the record needs just 4-byte alignment and comes to 20
// bytes.
struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
};
typedef clap_event_param_gesture clap_event_param_gesture_t;

// Besides arriving as an event inside a block, this record is what `clap_process::transport`
// points to for the start of the block.
struct clap_event_transport {
    clap_event_header_t header;
    uint32_t flags;
    // Positions are fixed point, while `tempo` is an ordinary double in beats per minute. Divide
    // by the matching factor before combining them.
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    // Change of tempo for each sample, so a ramp can be followed inside a block until the next
    // transport event.
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};
typedef clap_event_transport clap_event_transport_t;

struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    // Three bytes at offset 18 end at 21, and the 4-byte alignment rounds the record up to 24. A
    // message of two bytes leaves the third one unused.
    uint8_t data[3];
};
typedef clap_event_midi clap_event_midi_t;

struct clap_event_midi_sysex {
    clap_event_header_t header;
    uint16_t port_index;
    // The bytes lie outside the event, so copying the record copies only this pointer. A plugin
    // that needs the message after the call has to copy the data itself.
    const uint8_t* buffer;
    // Length of `buffer`, not to be confused with `header.size`, which covers this record.
    uint32_t size;
};
typedef clap_event_midi_sysex clap_event_midi_sysex_t;

struct clap_event_midi2 {
    clap_event_header_t header;
    uint16_t port_index;
    // Room for the longest MIDI 2.0 packet of four 32-bit words. The words need alignment 4, so
    // two bytes of padding follow `port_index`.
    uint32_t data[4];
};
typedef clap_event_midi2 clap_event_midi2_t;

// A list is reached through two functions rather than an array because events differ in size. The
// plugin reads indices 0 to size - 1, sorted by time, and `ctx` leads the host's functions to
// their storage.
struct clap_input_events {
    void* ctx;
    uint32_t (*size)(const clap_input_events* list);
    const clap_event_header_t* (*get)(const clap_input_events* list, uint32_t index);
};
typedef clap_input_events clap_input_events_t;

struct clap_output_events {
    void* ctx;
    // Returns false if the host couldn't take the event, for instance when it is out of room.
    // Events are pushed in time order, like those coming in.
    bool (*try_push)(const clap_output_events* list, const clap_event_header_t* event);
};
typedef clap_output_events clap_output_events_t;

// ------------------------------------------------------------------ process

struct clap_audio_buffer {
    // Indexed by channel and then frame: `data32[1][0]` is the first frame of the second channel.
    // Samples aren't interleaved, and only one of `data32` and `data64` is used for a block.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit c is a hint that channel c holds one value for the whole block, so 3 means both channels
    // of a stereo port. The samples must still be filled in, as a reader may ignore the hint.
    uint64_t constant_mask;
};
typedef clap_audio_buffer clap_audio_buffer_t;

struct clap_process {
    // A running frame counter that goes on from block to block, or -1 if the host has none. It
    // isn't the song position, which may jump or loop.
    int64_t steady_time;
    uint32_t frames_count;
    // Null when the host has no transport to offer, so it must be tested before its flags are
    // read.
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    // Counts ports, not channels: one stereo port is one buffer with a `channel_count` of 2.
    // Unlike the inputs it isn't const, since the plugin sets the mask here.
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

// ------------------------------------------------------------------ streams

struct clap_istream {
    void* ctx;
    // Gives the number of bytes read, 0 at the end and -1 on an error. It may deliver less than
    // was asked for, so a reader loops until it gets 0.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};
typedef clap_istream clap_istream_t;

struct clap_ostream {
    void* ctx;
    // May accept only part of the data, so the writer goes on with the rest until everything is
    // taken or -1 is returned.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};
typedef clap_ostream clap_ostream_t;

// ------------------------------------------------------------------ extensions

struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // Id of the port on the other side that may share its buffer with this one, or CLAP_INVALID_ID
    // if there is none.
    clap_id in_place_pair;
};
typedef clap_audio_port_info clap_audio_port_info_t;

// Inputs and outputs are numbered separately, each from 0, so an index means nothing without
// `is_input`. The table pairs a count with a getter that fills a record owned by the caller.
struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};
typedef clap_plugin_audio_ports clap_plugin_audio_ports_t;

// The host's half of the same extension. Both halves go by one identifier: each side asks the
// other's `get_extension` for it and receives a different table.
struct clap_host_audio_ports {
    bool (*is_rescan_flag_supported)(const clap_host_t* host, uint32_t flag);
    void (*rescan)(const clap_host_t* host, uint32_t flags);
};
typedef clap_host_audio_ports clap_host_audio_ports_t;

// Here the name comes last and there is no pointer, so the order differs from the audio port
// record and the alignment is only 4.
struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};
typedef clap_note_port_info clap_note_port_info_t;

struct clap_plugin_note_ports {
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
};
typedef clap_plugin_note_ports clap_plugin_note_ports_t;

struct clap_host_note_ports {
    uint32_t (*supported_dialects)(const clap_host_t* host);
    void (*rescan)(const clap_host_t* host, uint32_t flags);
};
typedef clap_host_note_ports clap_host_note_ports_t;

struct clap_param_info {
    // The lasting name of the parameter, used in events and saved automation. The index passed to
    // `get_info` is only a place in the list, so the id must stay the same when parameters are
    // added.
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    // A path with "/" between its parts, by which a host can group parameters in a tree.
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};
typedef clap_param_info clap_param_info_t;

// `get_info` takes an index, the other per-parameter functions take an id. The test host shows the
// pattern: it loops over indices, then uses `pi.id` to get the value and its text.
struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get_info)(const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // The capacity includes the closing null, so a longer text has to be cut to capacity - 1
    // characters.
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Passes parameter events both ways when `process` isn't running; it must not be called at the
    // same time as `process`. The latency mode sets "Lead" through it before activation.
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};
typedef clap_plugin_params clap_plugin_params_t;

struct clap_host_params {
    void (*rescan)(const clap_host_t* host, clap_param_rescan_flags flags);
    void (*clear)(const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    // Asks the host to call `flush`, or `process`, soon. A plugin uses it to get its own changes
    // out while no audio is running.
    void (*request_flush)(const clap_host_t* host);
};
typedef clap_host_params clap_host_params_t;

// The content of the stream is up to the plugin; the host keeps the bytes and gives them back
// unchanged. Both functions report failure with false.
struct clap_plugin_state {
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};
typedef clap_plugin_state clap_plugin_state_t;

struct clap_host_state {
    // Tells the host that there is something new to save. Parameter changes sent as events already
    // tell it so.
    void (*mark_dirty)(const clap_host_t* host);
};
typedef clap_host_state clap_host_state_t;

struct clap_plugin_latency {
    // In samples at the activated rate, so the same delay in milliseconds gives another number
    // after a change of rate.
    uint32_t (*get)(const clap_plugin_t* plugin);
};
typedef clap_plugin_latency clap_plugin_latency_t;

struct clap_host_latency {
    // The latency is fixed while the plugin is active, so a new value goes together with a
    // restart, which the plugin requests first.
    void (*changed)(const clap_host_t* host);
};
typedef clap_host_latency clap_host_latency_t;

struct clap_window {
    const char* api;
    // The members share the same eight bytes, so `api` must be compared first; reading the wrong
    // one would reinterpret another system's handle.
    union {
        clap_nsview cocoa;
        clap_uiview uikit;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
};
typedef clap_window clap_window_t;

struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    // A ratio of two whole numbers, such as 16 and 9, that counts only while
    // `preserve_aspect_ratio` is true.
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};
typedef clap_gui_resize_hints clap_gui_resize_hints_t;

// Runs on the main thread. `create` comes before the size, parent and visibility calls, and
// `destroy` ends that window, after which `create` may be called again.
struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin_t* plugin);
    bool (*set_scale)(const clap_plugin_t* plugin, double scale);
    bool (*get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin_t* plugin);
    bool (*get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    // Width and height go in as the wanted size and come back as the nearest size the plugin can
    // take. It changes nothing by itself; `set_size` follows with the result.
    bool (*adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
    // For floating windows, which stay above the given window, whereas `set_parent` embeds the
    // plugin's view inside it.
    bool (*set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title)(const clap_plugin_t* plugin, const char* title);
    bool (*show)(const clap_plugin_t* plugin);
    bool (*hide)(const clap_plugin_t* plugin);
};
typedef clap_plugin_gui clap_plugin_gui_t;

struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host_t* host);
    bool (*request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host_t* host);
    bool (*request_hide)(const clap_host_t* host);
    // `was_destroyed` tells the host that the window is already gone, and it then calls the
    // plugin's `destroy` to acknowledge that.
    void (*closed)(const clap_host_t* host, bool was_destroyed);
};
typedef clap_host_gui clap_host_gui_t;

struct clap_plugin_timer_support {
    // One function serves all timers of an instance, so the id is compared with the one stored
    // when the timer was registered.
    void (*on_timer)(const clap_plugin_t* plugin, clap_id timer_id);
};
typedef clap_plugin_timer_support clap_plugin_timer_support_t;

struct clap_host_timer_support {
    // The host chooses the id and writes it through the pointer. It is valid only if the call
    // returned true, and is needed again to unregister.
    bool (*register_timer)(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host_t* host, clap_id timer_id);
};
typedef clap_host_timer_support clap_host_timer_support_t;

// Lets a plugin check its callers in the debug sense: which thread is running now. The test host
// keeps a main and an audio thread id for such questions.
struct clap_host_thread_check {
    bool (*is_main_thread)(const clap_host_t* host);
    bool (*is_audio_thread)(const clap_host_t* host);
};
typedef clap_host_thread_check clap_host_thread_check_t;

struct clap_plugin_posix_fd_support {
    // The flags say what the descriptor is ready for. It is called on the main thread, so reading
    // here must not block.
    void (*on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};
typedef clap_plugin_posix_fd_support clap_plugin_posix_fd_support_t;

struct clap_host_posix_fd_support {
    // The plugin keeps ownership of the descriptor and unregisters it before closing it; otherwise
    // the host would go on watching a number the system may reuse.
    bool (*register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd)(const clap_host_t* host, int fd);
};
typedef clap_host_posix_fd_support clap_host_posix_fd_support_t;

struct clap_host_log {
    // May be called from different threads, so a host that collects the messages has to guard its
    // list, as the test host does with `log_mutex`.
    void (*log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
};
typedef clap_host_log clap_host_log_t;

}  // extern "C"

// ------------------------------------------------------------------ layout checks

#define ZT9_CLAP_SIZE(T, size, align) \
    static_assert(sizeof(T) == (size), #T " size"); \
    static_assert(alignof(T) == (align), #T " alignment")
// Checks both the place and the width of a member, because a wrong type can hide in padding
// without moving its neighbours. `#` puts the names into the message. The last assert has no
// semicolon, so each use supplies it.
#define ZT9_CLAP_AT(T, member, offset, size) \
    static_assert(offsetof(T, member) == (offset), #T "." #member " offset"); \
    static_assert(sizeof(T::member) == (size), #T "." #member " size")

ZT9_CLAP_SIZE(clap_version, 12, 4);
ZT9_CLAP_AT(clap_version, major, 0, 4);
ZT9_CLAP_AT(clap_version, minor, 4, 4);
ZT9_CLAP_AT(clap_version, revision, 8, 4);

ZT9_CLAP_SIZE(clap_plugin_entry, 40, 8);
ZT9_CLAP_AT(clap_plugin_entry, clap_version, 0, 12);
// The version ends at 12, but a pointer must start at a multiple of 8, hence 16.
ZT9_CLAP_AT(clap_plugin_entry, init, 16, 8);
ZT9_CLAP_AT(clap_plugin_entry, deinit, 24, 8);
ZT9_CLAP_AT(clap_plugin_entry, get_factory, 32, 8);

ZT9_CLAP_SIZE(clap_plugin_factory, 24, 8);
ZT9_CLAP_AT(clap_plugin_factory, get_plugin_count, 0, 8);
ZT9_CLAP_AT(clap_plugin_factory, get_plugin_descriptor, 8, 8);
ZT9_CLAP_AT(clap_plugin_factory, create_plugin, 16, 8);

ZT9_CLAP_SIZE(clap_plugin_descriptor, 88, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, clap_version, 0, 12);
ZT9_CLAP_AT(clap_plugin_descriptor, id, 16, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, name, 24, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, vendor, 32, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, url, 40, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, manual_url, 48, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, support_url, 56, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, version, 64, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, description, 72, 8);
ZT9_CLAP_AT(clap_plugin_descriptor, features, 80, 8);

// Twelve pointers of eight bytes give 96. Function and data pointers have the same size on x86-64,
// so the table has no gaps.
ZT9_CLAP_SIZE(clap_plugin, 96, 8);
ZT9_CLAP_AT(clap_plugin, desc, 0, 8);
ZT9_CLAP_AT(clap_plugin, plugin_data, 8, 8);
ZT9_CLAP_AT(clap_plugin, init, 16, 8);
ZT9_CLAP_AT(clap_plugin, destroy, 24, 8);
ZT9_CLAP_AT(clap_plugin, activate, 32, 8);
ZT9_CLAP_AT(clap_plugin, deactivate, 40, 8);
ZT9_CLAP_AT(clap_plugin, start_processing, 48, 8);
ZT9_CLAP_AT(clap_plugin, stop_processing, 56, 8);
ZT9_CLAP_AT(clap_plugin, reset, 64, 8);
ZT9_CLAP_AT(clap_plugin, process, 72, 8);
ZT9_CLAP_AT(clap_plugin, get_extension, 80, 8);
ZT9_CLAP_AT(clap_plugin, on_main_thread, 88, 8);

// 12 bytes of version, 4 of padding and nine pointers: 16 + 72 = 88.
ZT9_CLAP_SIZE(clap_host, 88, 8);
ZT9_CLAP_AT(clap_host, clap_version, 0, 12);
ZT9_CLAP_AT(clap_host, host_data, 16, 8);
ZT9_CLAP_AT(clap_host, name, 24, 8);
ZT9_CLAP_AT(clap_host, vendor, 32, 8);
ZT9_CLAP_AT(clap_host, url, 40, 8);
ZT9_CLAP_AT(clap_host, version, 48, 8);
ZT9_CLAP_AT(clap_host, get_extension, 56, 8);
ZT9_CLAP_AT(clap_host, request_restart, 64, 8);
ZT9_CLAP_AT(clap_host, request_process, 72, 8);
ZT9_CLAP_AT(clap_host, request_callback, 80, 8);

ZT9_CLAP_SIZE(clap_process, 64, 8);
ZT9_CLAP_AT(clap_process, steady_time, 0, 8);
ZT9_CLAP_AT(clap_process, frames_count, 8, 4);
// The 4-byte frame count at 8 leaves a gap before this pointer, while the two port counts at 40
// and 44 fill eight bytes together.
ZT9_CLAP_AT(clap_process, transport, 16, 8);
ZT9_CLAP_AT(clap_process, audio_inputs, 24, 8);
ZT9_CLAP_AT(clap_process, audio_outputs, 32, 8);
ZT9_CLAP_AT(clap_process, audio_inputs_count, 40, 4);
ZT9_CLAP_AT(clap_process, audio_outputs_count, 44, 4);
ZT9_CLAP_AT(clap_process, in_events, 48, 8);
ZT9_CLAP_AT(clap_process, out_events, 56, 8);

ZT9_CLAP_SIZE(clap_audio_buffer, 32, 8);
ZT9_CLAP_AT(clap_audio_buffer, data32, 0, 8);
ZT9_CLAP_AT(clap_audio_buffer, data64, 8, 8);
ZT9_CLAP_AT(clap_audio_buffer, channel_count, 16, 4);
ZT9_CLAP_AT(clap_audio_buffer, latency, 20, 4);
ZT9_CLAP_AT(clap_audio_buffer, constant_mask, 24, 8);

// The members add up to exactly 16 without padding, so whatever follows the header in an event
// starts at offset 16.
ZT9_CLAP_SIZE(clap_event_header, 16, 4);
ZT9_CLAP_AT(clap_event_header, size, 0, 4);
ZT9_CLAP_AT(clap_event_header, time, 4, 4);
ZT9_CLAP_AT(clap_event_header, space_id, 8, 2);
ZT9_CLAP_AT(clap_event_header, type, 10, 2);
ZT9_CLAP_AT(clap_event_header, flags, 12, 4);

ZT9_CLAP_SIZE(clap_event_note, 40, 8);
ZT9_CLAP_AT(clap_event_note, header, 0, 16);
ZT9_CLAP_AT(clap_event_note, note_id, 16, 4);
ZT9_CLAP_AT(clap_event_note, port_index, 20, 2);
ZT9_CLAP_AT(clap_event_note, channel, 22, 2);
ZT9_CLAP_AT(clap_event_note, key, 24, 2);
ZT9_CLAP_AT(clap_event_note, velocity, 32, 8);

ZT9_CLAP_SIZE(clap_event_note_expression, 40, 8);
ZT9_CLAP_AT(clap_event_note_expression, header, 0, 16);
ZT9_CLAP_AT(clap_event_note_expression, expression_id, 16, 4);
ZT9_CLAP_AT(clap_event_note_expression, note_id, 20, 4);
ZT9_CLAP_AT(clap_event_note_expression, port_index, 24, 2);
ZT9_CLAP_AT(clap_event_note_expression, channel, 26, 2);
ZT9_CLAP_AT(clap_event_note_expression, key, 28, 2);
ZT9_CLAP_AT(clap_event_note_expression, value, 32, 8);

ZT9_CLAP_SIZE(clap_event_param_value, 56, 8);
ZT9_CLAP_AT(clap_event_param_value, header, 0, 16);
ZT9_CLAP_AT(clap_event_param_value, param_id, 16, 4);
ZT9_CLAP_AT(clap_event_param_value, cookie, 24, 8);
ZT9_CLAP_AT(clap_event_param_value, note_id, 32, 4);
ZT9_CLAP_AT(clap_event_param_value, port_index, 36, 2);
ZT9_CLAP_AT(clap_event_param_value, channel, 38, 2);
ZT9_CLAP_AT(clap_event_param_value, key, 40, 2);
ZT9_CLAP_AT(clap_event_param_value, value, 48, 8);

ZT9_CLAP_SIZE(clap_event_param_mod, 56, 8);
ZT9_CLAP_AT(clap_event_param_mod, header, 0, 16);
ZT9_CLAP_AT(clap_event_param_mod, param_id, 16, 4);
ZT9_CLAP_AT(clap_event_param_mod, cookie, 24, 8);
ZT9_CLAP_AT(clap_event_param_mod, note_id, 32, 4);
ZT9_CLAP_AT(clap_event_param_mod, port_index, 36, 2);
ZT9_CLAP_AT(clap_event_param_mod, channel, 38, 2);
ZT9_CLAP_AT(clap_event_param_mod, key, 40, 2);
ZT9_CLAP_AT(clap_event_param_mod, amount, 48, 8);

ZT9_CLAP_SIZE(clap_event_param_gesture, 20, 4);
ZT9_CLAP_AT(clap_event_param_gesture, header, 0, 16);
ZT9_CLAP_AT(clap_event_param_gesture, param_id, 16, 4);

// The last three members end at 104, a multiple of 8, so there is padding only after `flags`.
ZT9_CLAP_SIZE(clap_event_transport, 104, 8);
ZT9_CLAP_AT(clap_event_transport, header, 0, 16);
ZT9_CLAP_AT(clap_event_transport, flags, 16, 4);
ZT9_CLAP_AT(clap_event_transport, song_pos_beats, 24, 8);
ZT9_CLAP_AT(clap_event_transport, song_pos_seconds, 32, 8);
ZT9_CLAP_AT(clap_event_transport, tempo, 40, 8);
ZT9_CLAP_AT(clap_event_transport, tempo_inc, 48, 8);
ZT9_CLAP_AT(clap_event_transport, loop_start_beats, 56, 8);
ZT9_CLAP_AT(clap_event_transport, loop_end_beats, 64, 8);
ZT9_CLAP_AT(clap_event_transport, loop_start_seconds, 72, 8);
ZT9_CLAP_AT(clap_event_transport, loop_end_seconds, 80, 8);
ZT9_CLAP_AT(clap_event_transport, bar_start, 88, 8);
ZT9_CLAP_AT(clap_event_transport, bar_number, 96, 4);
ZT9_CLAP_AT(clap_event_transport, tsig_num, 100, 2);
ZT9_CLAP_AT(clap_event_transport, tsig_denom, 102, 2);

ZT9_CLAP_SIZE(clap_event_midi, 24, 4);
ZT9_CLAP_AT(clap_event_midi, header, 0, 16);
ZT9_CLAP_AT(clap_event_midi, port_index, 16, 2);
ZT9_CLAP_AT(clap_event_midi, data, 18, 3);

ZT9_CLAP_SIZE(clap_event_midi_sysex, 40, 8);
ZT9_CLAP_AT(clap_event_midi_sysex, header, 0, 16);
ZT9_CLAP_AT(clap_event_midi_sysex, port_index, 16, 2);
ZT9_CLAP_AT(clap_event_midi_sysex, buffer, 24, 8);
// Ends at 36; four more bytes bring the record to 40 so that `buffer` stays aligned in an array.
ZT9_CLAP_AT(clap_event_midi_sysex, size, 32, 4);

ZT9_CLAP_SIZE(clap_event_midi2, 36, 4);
ZT9_CLAP_AT(clap_event_midi2, header, 0, 16);
ZT9_CLAP_AT(clap_event_midi2, port_index, 16, 2);
ZT9_CLAP_AT(clap_event_midi2, data, 20, 16);

ZT9_CLAP_SIZE(clap_input_events, 24, 8);
ZT9_CLAP_AT(clap_input_events, ctx, 0, 8);
ZT9_CLAP_AT(clap_input_events, size, 8, 8);
ZT9_CLAP_AT(clap_input_events, get, 16, 8);

ZT9_CLAP_SIZE(clap_output_events, 16, 8);
ZT9_CLAP_AT(clap_output_events, ctx, 0, 8);
ZT9_CLAP_AT(clap_output_events, try_push, 8, 8);

ZT9_CLAP_SIZE(clap_istream, 16, 8);
ZT9_CLAP_AT(clap_istream, ctx, 0, 8);
ZT9_CLAP_AT(clap_istream, read, 8, 8);

ZT9_CLAP_SIZE(clap_ostream, 16, 8);
ZT9_CLAP_AT(clap_ostream, ctx, 0, 8);
ZT9_CLAP_AT(clap_ostream, write, 8, 8);

ZT9_CLAP_SIZE(clap_audio_port_info, 288, 8);
ZT9_CLAP_AT(clap_audio_port_info, id, 0, 4);
// A char array needs no alignment, so the name follows the id directly at 4 and ends at 260.
ZT9_CLAP_AT(clap_audio_port_info, name, 4, 256);
ZT9_CLAP_AT(clap_audio_port_info, flags, 260, 4);
ZT9_CLAP_AT(clap_audio_port_info, channel_count, 264, 4);
ZT9_CLAP_AT(clap_audio_port_info, port_type, 272, 8);
ZT9_CLAP_AT(clap_audio_port_info, in_place_pair, 280, 4);

ZT9_CLAP_SIZE(clap_plugin_audio_ports, 16, 8);
ZT9_CLAP_AT(clap_plugin_audio_ports, count, 0, 8);
ZT9_CLAP_AT(clap_plugin_audio_ports, get, 8, 8);

ZT9_CLAP_SIZE(clap_host_audio_ports, 16, 8);
ZT9_CLAP_AT(clap_host_audio_ports, is_rescan_flag_supported, 0, 8);
ZT9_CLAP_AT(clap_host_audio_ports, rescan, 8, 8);

ZT9_CLAP_SIZE(clap_note_port_info, 268, 4);
ZT9_CLAP_AT(clap_note_port_info, id, 0, 4);
ZT9_CLAP_AT(clap_note_port_info, supported_dialects, 4, 4);
ZT9_CLAP_AT(clap_note_port_info, preferred_dialect, 8, 4);
ZT9_CLAP_AT(clap_note_port_info, name, 12, 256);

ZT9_CLAP_SIZE(clap_plugin_note_ports, 16, 8);
ZT9_CLAP_AT(clap_plugin_note_ports, count, 0, 8);
ZT9_CLAP_AT(clap_plugin_note_ports, get, 8, 8);

ZT9_CLAP_SIZE(clap_host_note_ports, 16, 8);
ZT9_CLAP_AT(clap_host_note_ports, supported_dialects, 0, 8);
ZT9_CLAP_AT(clap_host_note_ports, rescan, 8, 8);

ZT9_CLAP_SIZE(clap_param_info, 1320, 8);
ZT9_CLAP_AT(clap_param_info, id, 0, 4);
ZT9_CLAP_AT(clap_param_info, flags, 4, 4);
ZT9_CLAP_AT(clap_param_info, cookie, 8, 8);
ZT9_CLAP_AT(clap_param_info, name, 16, 256);
ZT9_CLAP_AT(clap_param_info, module, 272, 1024);
// 272 + 1024 = 1296 is already a multiple of 8, so the doubles follow the module path without a
// gap.
ZT9_CLAP_AT(clap_param_info, min_value, 1296, 8);
ZT9_CLAP_AT(clap_param_info, max_value, 1304, 8);
ZT9_CLAP_AT(clap_param_info, default_value, 1312, 8);

ZT9_CLAP_SIZE(clap_plugin_params, 48, 8);
ZT9_CLAP_AT(clap_plugin_params, count, 0, 8);
ZT9_CLAP_AT(clap_plugin_params, get_info, 8, 8);
ZT9_CLAP_AT(clap_plugin_params, get_value, 16, 8);
ZT9_CLAP_AT(clap_plugin_params, value_to_text, 24, 8);
ZT9_CLAP_AT(clap_plugin_params, text_to_value, 32, 8);
ZT9_CLAP_AT(clap_plugin_params, flush, 40, 8);

ZT9_CLAP_SIZE(clap_host_params, 24, 8);
ZT9_CLAP_AT(clap_host_params, rescan, 0, 8);
ZT9_CLAP_AT(clap_host_params, clear, 8, 8);
ZT9_CLAP_AT(clap_host_params, request_flush, 16, 8);

ZT9_CLAP_SIZE(clap_plugin_state, 16, 8);
ZT9_CLAP_AT(clap_plugin_state, save, 0, 8);
ZT9_CLAP_AT(clap_plugin_state, load, 8, 8);

ZT9_CLAP_SIZE(clap_host_state, 8, 8);
ZT9_CLAP_AT(clap_host_state, mark_dirty, 0, 8);

ZT9_CLAP_SIZE(clap_plugin_latency, 8, 8);
ZT9_CLAP_AT(clap_plugin_latency, get, 0, 8);

ZT9_CLAP_SIZE(clap_host_latency, 8, 8);
ZT9_CLAP_AT(clap_host_latency, changed, 0, 8);

ZT9_CLAP_SIZE(clap_window, 16, 8);
ZT9_CLAP_AT(clap_window, api, 0, 8);
// The five union members are all expected at offset 8 with a size of 8, which pins that they
// overlap.
ZT9_CLAP_AT(clap_window, cocoa, 8, 8);
ZT9_CLAP_AT(clap_window, uikit, 8, 8);
ZT9_CLAP_AT(clap_window, x11, 8, 8);
ZT9_CLAP_AT(clap_window, win32, 8, 8);
ZT9_CLAP_AT(clap_window, ptr, 8, 8);

ZT9_CLAP_SIZE(clap_gui_resize_hints, 12, 4);
ZT9_CLAP_AT(clap_gui_resize_hints, can_resize_horizontally, 0, 1);
ZT9_CLAP_AT(clap_gui_resize_hints, can_resize_vertically, 1, 1);
ZT9_CLAP_AT(clap_gui_resize_hints, preserve_aspect_ratio, 2, 1);
// Three one-byte bools end at 3, and one byte of padding brings the first 32-bit member to 4.
ZT9_CLAP_AT(clap_gui_resize_hints, aspect_ratio_width, 4, 4);
ZT9_CLAP_AT(clap_gui_resize_hints, aspect_ratio_height, 8, 4);

// Fifteen function pointers make 120. Swapping two of them in the record would keep this size,
// which is why each offset is checked as well.
ZT9_CLAP_SIZE(clap_plugin_gui, 120, 8);
ZT9_CLAP_AT(clap_plugin_gui, is_api_supported, 0, 8);
ZT9_CLAP_AT(clap_plugin_gui, get_preferred_api, 8, 8);
ZT9_CLAP_AT(clap_plugin_gui, create, 16, 8);
ZT9_CLAP_AT(clap_plugin_gui, destroy, 24, 8);
ZT9_CLAP_AT(clap_plugin_gui, set_scale, 32, 8);
ZT9_CLAP_AT(clap_plugin_gui, get_size, 40, 8);
ZT9_CLAP_AT(clap_plugin_gui, can_resize, 48, 8);
ZT9_CLAP_AT(clap_plugin_gui, get_resize_hints, 56, 8);
ZT9_CLAP_AT(clap_plugin_gui, adjust_size, 64, 8);
ZT9_CLAP_AT(clap_plugin_gui, set_size, 72, 8);
ZT9_CLAP_AT(clap_plugin_gui, set_parent, 80, 8);
ZT9_CLAP_AT(clap_plugin_gui, set_transient, 88, 8);
ZT9_CLAP_AT(clap_plugin_gui, suggest_title, 96, 8);
ZT9_CLAP_AT(clap_plugin_gui, show, 104, 8);
ZT9_CLAP_AT(clap_plugin_gui, hide, 112, 8);

ZT9_CLAP_SIZE(clap_host_gui, 40, 8);
ZT9_CLAP_AT(clap_host_gui, resize_hints_changed, 0, 8);
ZT9_CLAP_AT(clap_host_gui, request_resize, 8, 8);
ZT9_CLAP_AT(clap_host_gui, request_show, 16, 8);
ZT9_CLAP_AT(clap_host_gui, request_hide, 24, 8);
ZT9_CLAP_AT(clap_host_gui, closed, 32, 8);

ZT9_CLAP_SIZE(clap_plugin_timer_support, 8, 8);
ZT9_CLAP_AT(clap_plugin_timer_support, on_timer, 0, 8);

ZT9_CLAP_SIZE(clap_host_timer_support, 16, 8);
ZT9_CLAP_AT(clap_host_timer_support, register_timer, 0, 8);
ZT9_CLAP_AT(clap_host_timer_support, unregister_timer, 8, 8);

ZT9_CLAP_SIZE(clap_host_thread_check, 16, 8);
ZT9_CLAP_AT(clap_host_thread_check, is_main_thread, 0, 8);
ZT9_CLAP_AT(clap_host_thread_check, is_audio_thread, 8, 8);

ZT9_CLAP_SIZE(clap_plugin_posix_fd_support, 8, 8);
ZT9_CLAP_AT(clap_plugin_posix_fd_support, on_fd, 0, 8);

ZT9_CLAP_SIZE(clap_host_posix_fd_support, 24, 8);
ZT9_CLAP_AT(clap_host_posix_fd_support, register_fd, 0, 8);
ZT9_CLAP_AT(clap_host_posix_fd_support, modify_fd, 8, 8);
ZT9_CLAP_AT(clap_host_posix_fd_support, unregister_fd, 16, 8);

ZT9_CLAP_SIZE(clap_host_log, 8, 8);
ZT9_CLAP_AT(clap_host_log, log, 0, 8);

// Pins the widths of the scalar typedefs themselves, including those that appear only as function
// arguments and so in no record offset.
static_assert(sizeof(clap_id) == 4 && sizeof(clap_beattime) == 8 && sizeof(clap_sectime) == 8);
static_assert(sizeof(clap_process_status) == 4 && sizeof(clap_note_expression) == 4);
static_assert(sizeof(clap_param_info_flags) == 4 && sizeof(clap_param_rescan_flags) == 4);
static_assert(sizeof(clap_param_clear_flags) == 4 && sizeof(clap_log_severity) == 4);
static_assert(sizeof(clap_posix_fd_flags_t) == 4 && sizeof(clap_xwnd) == 8 && sizeof(clap_hwnd) == 8);
// `sizeof` on the array counts the closing null, hence 20 for 19 characters.
static_assert(sizeof(CLAP_PLUGIN_FACTORY_ID) == 20, "clap.plugin-factory is 19 characters");

#undef ZT9_CLAP_SIZE
#undef ZT9_CLAP_AT
