#include "sound_systems.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <mutex>

namespace zt9::live {

namespace {

void alsa_silent(const char*, int, const char*, int, const char*, ...) {}
void jack_silent(const char*) {}

}  // namespace

void quiet_system_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsa_silent);
        jack_set_error_function(&jack_silent);
        jack_set_info_function(&jack_silent);
    });
}

bool jack_running() {
    // Once seen, the server is taken to stay: a probing client for every port opened would only
    // load a busy server.
    static std::atomic<bool> seen{false};
    if (seen.load()) return true;
    quiet_system_libraries();
    jack_status_t status{};
    jack_client_t* c = jack_client_open("zt9-live-probe", JackNoStartServer, &status);
    if (!c) return false;
    jack_client_close(c);
    seen.store(true);
    return true;
}

}  // namespace zt9::live

namespace zt9::live {

bool alsa_sequencer_running() {
    quiet_system_libraries();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(seq);
    return true;
}

}  // namespace zt9::live
