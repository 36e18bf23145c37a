// A small CLAP host for trying the plugin file: loads it, walks its factory,
// drives instances from a main thread and an audio thread of its own, and
// records what the plugin asks of its host.
#pragma once

#include "clap.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zt9::clap_host {

// The loaded plugin file.
class Library {
public:
    static std::expected<std::unique_ptr<Library>, std::string> open(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    Library() = default;
    void* handle_ = nullptr;
};

// What the host offers and counts.
class Host {
public:
    Host();
    clap_host_t host{};

    std::atomic<int> restarts{0}, callbacks{0}, dirty{0}, latency_changes{0}, flushes{0};
    std::mutex log_mutex;
    std::vector<std::string> log;
    std::thread::id main_thread = std::this_thread::get_id();
    std::atomic<std::thread::id> audio_thread{};
};

// Events handed to one `process` call, in time order.
class EventList {
public:
    void note(uint32_t time, bool on, int16_t key, double velocity, int16_t channel = 0);
    void midi(uint32_t time, uint8_t b0, uint8_t b1, uint8_t b2);
    void sysex(uint32_t time, const uint8_t* data, uint32_t size);
    void param(uint32_t time, clap_id id, double value);
    void clear() { events_.clear(); }
    std::size_t size() const { return events_.size(); }
    const clap_input_events_t* list();

private:
    struct Storage {
        alignas(8) unsigned char bytes[64];
    };
    std::vector<Storage> events_;
    clap_input_events_t list_{};
};

struct Transport {
    bool playing = false;
    std::optional<double> tempo;
    std::optional<double> beats;
};

// One plugin instance and the host's view of it.
class Instance {
public:
    static std::expected<std::unique_ptr<Instance>, std::string> create(Library& lib, Host& host,
                                                                        const char* id = nullptr);
    ~Instance();

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_audio_ports_t* audio_ports = nullptr;
    const clap_plugin_note_ports_t* note_ports = nullptr;

    bool activate(double rate, uint32_t max_block);
    void deactivate();
    bool start_processing();
    void stop_processing();
    // One block: the status, with the two channels in `left` and `right`.
    clap_process_status process(uint32_t frames, EventList& events, const Transport& t = {});

    std::optional<std::string> save_state();
    bool load_state(const std::string& text);

    // The parameter id with this display name.
    std::optional<clap_id> param_id(const std::string& name);
    std::string param_text(clap_id id, double value);

    // Parameter events the plugin sent to the host (gesture begin 7, value 5, gesture end 8), in order.
    struct ParamEvent {
        uint16_t type = 0;
        clap_id id = 0;
        double value = 0.0;
    };
    std::vector<ParamEvent> take_param_events();
    // The parameter flush a host does outside `process` when the plugin asks for one.
    void flush_params();

    std::vector<float> left, right;
    bool active = false, processing = false;

private:
    Instance() = default;
    int64_t steady_ = 0;
    std::vector<float*> channels_;
    std::mutex events_mutex_;
    std::vector<ParamEvent> param_events_;
    static bool record_event(const clap_output_events_t* list, const clap_event_header_t* e);
};

// The whole file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Runs blocks of `block` frames on the calling thread as the host's audio thread, each one due at
// the pace of `rate` frames a second: while `more(b)`, `each(b, ev)` gives block b's events and
// `after(b)` sees its output.
template <typename More, typename Each, typename After>
void run_audio(Host& host, Instance& in, double rate, uint32_t block, More&& more, Each&& each, After&& after) {
    using Clock = std::chrono::steady_clock;
    host.audio_thread.store(std::this_thread::get_id());
    in.start_processing();
    auto t0 = Clock::now();
    EventList ev;
    for (uint64_t b = 0; more(b); ++b) {
        ev.clear();
        each(b, ev);
        in.process(block, ev);
        after(b);
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(double((b + 1) * block) / rate)));
    }
    in.stop_processing();
}

// Plays `blocks` blocks from an audio thread of its own and returns once they are played.
template <typename Each, typename After>
void play(Host& host, Instance& in, double rate, uint32_t block, uint64_t blocks, Each&& each, After&& after) {
    std::thread audio([&] { run_audio(host, in, rate, block, [&](uint64_t b) { return b < blocks; }, each, after); });
    audio.join();
}

template <typename Each>
void play(Host& host, Instance& in, double rate, uint32_t block, uint64_t blocks, Each&& each) {
    play(host, in, rate, block, blocks, each, [](uint64_t) {});
}

}  // namespace zt9::clap_host
