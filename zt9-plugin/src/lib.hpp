// The plugin object: its parameters and host state, the audio thread's side
// of the machine thread (rings, rate conversion, lead and latency, MIDI
// stamping) and the CLAP entry points that reach it.
#pragma once

#include "clap.hpp"
#include "clock.hpp"
#include "editor.hpp"
#include "engine.hpp"
#include "gui.hpp"
#include "params.hpp"
#include "ring.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zt9::plugin {

inline constexpr char PLUGIN_ID[] = "io.github.zt9.zt9-emu";

const clap_plugin_descriptor_t& descriptor();
const clap_plugin_factory_t& factory();

// The plugin's own log lines: to the host's log when it has one, else to
// standard error.
void log_line(const clap_host_t* host, clap_log_severity severity, const std::string& text);

class Zt9 {
public:
    explicit Zt9(const clap_host_t* host);
    // Tests only: an instance whose rings no machine thread serves, so that the
    // test plays the machine thread's part itself.
    static std::unique_ptr<Zt9> without_machine_thread(const clap_host_t* host);
    const std::shared_ptr<engine::Rings>& rings() const { return rings_; }
    ~Zt9();
    Zt9(const Zt9&) = delete;
    Zt9& operator=(const Zt9&) = delete;

    // The CLAP plugin record handed to the host.
    clap_plugin_t plugin{};

    std::shared_ptr<Zt9Params> params = std::make_shared<Zt9Params>();

    // Starts the machine thread and its rings the first time; the link to it.
    std::optional<engine::Link> start();
    // Activation with the host's rate and largest block: false when the
    // machine thread cannot be started.
    bool initialize(double sample_rate, uint32_t max_frames);
    void reset() { clock_.reset(); }
    clap_process_status process(const clap_process_t* p);

    // Host state.
    bool save(const clap_ostream_t* stream) const;
    bool load(const clap_istream_t* stream);

    // Parameter changes from the host outside `process`, and the editor's gestures to it.
    void flush(const clap_input_events_t* in, const clap_output_events_t* out);

    // A gesture of the editor (its thread): queued for the host, which is asked for a flush.
    void editor_param(const editor::ParamEdit& e);
    void set_host_params(const clap_host_params_t* hp) { host_params_.store(hp); }
    // A persisted field changed (any thread): the host is told its project is no longer saved.
    void fields_changed();

    // Tells the host's log what the machine did so far (at deactivation): the blocks its cores
    // compiled to native code.
    void log_statistics() const;

    uint32_t latency() const { return latency_.load(); }
    void on_main_thread();

    // The audio-thread numbers, as tests see them.
    double ratio() const { return ratio_; }
    uint64_t frames() const { return frames_; }
    uint64_t lead() const { return lead_; }
    uint64_t position() const { return position_; }

    bool active = false;
    const clap_host_t* host;

    // The editor's state lives as long as the plugin; the shell while the window is open.
    std::shared_ptr<editor::Editor> editor;
    std::unique_ptr<gui::Shell> shell;

private:
    void send(engine::Cmd c);
    void send_restore_and_profile();
    void apply_param_events(const clap_input_events_t* in);
    void emit_param_events(const clap_output_events_t* out);
    uint32_t latency_of(uint64_t lead) const;

    clock::Clock clock_;
    clock::Events clock_events_;
    std::optional<engine::Link> link_;
    std::shared_ptr<engine::Rings> rings_;
    std::thread thread_;
    bool machine_thread_ = true;

    double ratio_ = 1.0;
    uint64_t frames_ = 1024;
    uint64_t lead_ = 2048;
    uint32_t lead_choice_ = 0;
    uint64_t position_ = 0;
    double phase_ = 0.0;
    engine::Frame previous_{}, current_{};

    // The editor's gestures on their way to the host: the editor's thread pushes,
    // `process` or `flush` (never both at once) pops.
    Spsc<editor::ParamEdit, 1024> param_out_;
    std::atomic<const clap_host_params_t*> host_params_{nullptr};

    std::atomic<uint32_t> latency_{0};
    std::atomic<bool> latency_changed_{false};
    std::atomic<bool> dirty_{false};
    std::atomic<bool> callback_requested_{false};
};

}  // namespace zt9::plugin
