// A JACK server of the test's own (`jackd -d dummy` under a name no other test process uses),
// and the test's JACK clients: one that records what reaches its two audio inputs, one that plays
// MIDI messages out of a MIDI port.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zt9::live::test {

inline jack_client_t* jack_open(const std::string& server, const std::string& name) {
    jack_status_t status{};
    return jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
}

class JackServer {
public:
    // Starts the server (with a client time-out for a loaded machine) and waits (generously) until a client can join it and its dummy driver's
    // playback ports are there; sets
    // JACK_DEFAULT_SERVER so that the libraries of this process find it.
    JackServer() {
        static std::atomic<int> n{0};
        name = "zt9-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        std::vector<std::string> args = {"jackd", "--no-realtime", "-t", "10000", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "jackd", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (pid_ <= 0) return;
        for (int i = 0; i < 300 && !up; ++i) {
            if (jack_client_t* c = jack_open(name, "probe")) {
                if (const char** p = jack_get_ports(c, "system:playback_.*", nullptr, 0)) {
                    up = p[0] && p[1];
                    jack_free(p);
                }
                jack_client_close(c);
                if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } else {
                int st = 0;
                if (waitpid(pid_, &st, WNOHANG) == pid_) {
                    pid_ = -1;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (up) setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }
    ~JackServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    JackServer(const JackServer&) = delete;

    std::string name;
    bool up = false;

private:
    pid_t pid_ = -1;
};

// Two audio inputs whose samples (left, right interleaved) are kept, up to a limit.
class JackRecorder {
public:
    JackRecorder(const std::string& server, std::size_t max_frames) : max_(max_frames) {
        samples_.reserve(2 * max_frames);
        client_ = jack_open(server, "zt9-test-ear");
        if (!client_) return;
        in_[0] = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackRecorder::process, this);
        jack_activate(client_);
    }
    ~JackRecorder() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && in_[0] && in_[1]; }
    uint32_t rate() const { return client_ ? jack_get_sample_rate(client_) : 0; }
    // Connects the named output ports (as "client:port") to the two inputs.
    bool listen(const std::string& left, const std::string& right) {
        return jack_connect(client_, left.c_str(), jack_port_name(in_[0])) == 0 &&
               jack_connect(client_, right.c_str(), jack_port_name(in_[1])) == 0;
    }
    std::vector<std::string> ports(const std::string& pattern) const {
        std::vector<std::string> out;
        if (const char** p = jack_get_ports(client_, pattern.c_str(), nullptr, 0)) {
            for (const char** q = p; *q; ++q) out.emplace_back(*q);
            jack_free(p);
        }
        return out;
    }
    void reset() {
        std::lock_guard g(mutex_);
        samples_.clear();
    }
    std::vector<float> take() {
        std::lock_guard g(mutex_);
        return samples_;
    }
    std::size_t frames() {
        std::lock_guard g(mutex_);
        return samples_.size() / 2;
    }

private:
    static int process(jack_nframes_t n, void* self) {
        auto* r = static_cast<JackRecorder*>(self);
        auto* l = static_cast<float*>(jack_port_get_buffer(r->in_[0], n));
        auto* rr = static_cast<float*>(jack_port_get_buffer(r->in_[1], n));
        // A test's ear: a short lock against the reader is fine here.
        std::lock_guard g(r->mutex_);
        for (jack_nframes_t i = 0; i < n && r->samples_.size() < 2 * r->max_; ++i) {
            r->samples_.push_back(l[i]);
            r->samples_.push_back(rr[i]);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::size_t max_;
    std::mutex mutex_;
    std::vector<float> samples_;
};

// A MIDI output port "{client}:{port}" whose messages go out in the next JACK cycle.
class JackMidiPlayer {
public:
    JackMidiPlayer(const std::string& server, const std::string& client, const std::string& port) {
        ring_ = jack_ringbuffer_create(4096);
        client_ = jack_open(server, client);
        if (!client_) return;
        out_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackMidiPlayer::process, this);
        jack_activate(client_);
        name = std::string(jack_get_client_name(client_)) + ":" + port;
    }
    ~JackMidiPlayer() {
        if (client_) jack_client_close(client_);
        jack_ringbuffer_free(ring_);
    }
    bool ok() const { return client_ && out_; }
    void send(std::vector<uint8_t> m) {
        uint8_t len = uint8_t(m.size());
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&len), 1);
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(m.data()), m.size());
    }
    jack_client_t* client() const { return client_; }
    std::string name;

private:
    static int process(jack_nframes_t n, void* self) {
        auto* p = static_cast<JackMidiPlayer*>(self);
        void* buf = jack_port_get_buffer(p->out_, n);
        jack_midi_clear_buffer(buf);
        uint8_t len = 0;
        while (jack_ringbuffer_read_space(p->ring_) >= 1) {
            jack_ringbuffer_peek(p->ring_, reinterpret_cast<char*>(&len), 1);
            if (jack_ringbuffer_read_space(p->ring_) < 1u + len) break;
            jack_ringbuffer_read_advance(p->ring_, 1);
            uint8_t m[256];
            jack_ringbuffer_read(p->ring_, reinterpret_cast<char*>(m), len);
            jack_midi_event_write(buf, 0, m, len);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
};

// Waits, polling, until `done` holds or the generous time-out passes.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Frequency and level of one channel of a recording (left and right interleaved): the median
// distance between rising zero crossings, and the median magnitude of the samples that sound. A
// loaded machine may leave gaps of silence (underruns); medians see past them.
struct Tone {
    double hz = 0, level = 0;
};
inline Tone measure(const std::vector<float>& s, uint32_t rate, int channel) {
    std::vector<std::size_t> periods;
    std::vector<float> levels;
    std::size_t last = 0;
    for (std::size_t i = 1; i < s.size() / 2; ++i) {
        float a = s[2 * (i - 1) + channel], b = s[2 * i + channel];
        if (std::fabs(b) > 0.05f) levels.push_back(std::fabs(b));
        if (a < 0 && b >= 0) {
            if (last) periods.push_back(i - last);
            last = i;
        }
    }
    Tone t;
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        t.hz = double(rate) / double(periods[periods.size() / 2]);
    }
    if (!levels.empty()) {
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        t.level = levels[levels.size() / 2];
    }
    return t;
}

}  // namespace zt9::live::test
