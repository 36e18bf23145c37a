// zt9-clap-host: loads a CLAP plugin file and runs it without a DAW.
//
//   zt9-clap-host --plugin FILE --info
//   zt9-clap-host --plugin FILE --state STATE.json [--rate HZ] [--block N] [--seconds S]
//                 [--note SECONDS:KEY] [--save-state OUT.json]
//   zt9-clap-host --plugin FILE --state STATE.json --latency      note-to-sound latency at each Lead
//   zt9-clap-host --plugin FILE --state STATE.json --bench        process() cost per 256-frame block
//   zt9-clap-host --plugin FILE [--state STATE.json] --stress N   N instances made, run and destroyed
#include "host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zt9::clap_host;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the parsed command line. A flag that isn't given keeps its default: one second at 48000 Hz
// in blocks of 512. With no mode flag set and `stress` at 0, `main` ends up in `run`.
struct Options {
    std::string plugin, state, save_state;
    bool info = false, latency = false, bench = false;
    int stress = 0;
    double rate = 48000, seconds = 1.0;
    uint32_t block = 512;
    std::vector<std::pair<double, int>> notes;  // (seconds, key), key < 0: note-off of -key
};

// Returns 2, so a calling script can tell a bad command line from a failure while loading or
// running, which gives 1.
int usage() {
    std::fputs("usage: zt9-clap-host --plugin FILE [--info | --latency | --bench | --stress N] [--state FILE]\n"
               "       [--rate HZ] [--block N] [--seconds S] [--note SECONDS:KEY] [--off SECONDS:KEY]"
               " [--save-state FILE]\n",
               stderr);
    return 2;
}

// Makes an instance and restores the state before anything activates it. The error is printed
// here, so on null the callers just return 1. `read_file` turns an unreadable file into empty
// text, so it is then `load_state` that decides the outcome.
std::unique_ptr<Instance> make(Library& lib, Host& host, const Options& o) {
    auto in = Instance::create(lib, host);
    if (!in) {
        fmt::print(stderr, "error: {}\n", in.error());
        return nullptr;
    }
    if (!o.state.empty() && !(*in)->load_state(read_file(o.state))) {
        fmt::print(stderr, "error: the plugin refused the state {}\n", o.state);
        return nullptr;
    }
    return std::move(*in);
}

// Prints the descriptor straight from the factory, which needs no instance, then creates one for
// ports, parameters and latency, because those tables take a plugin pointer.
int info(Library& lib, Host& host) {
    const clap_plugin_descriptor_t* d = lib.factory->get_plugin_descriptor(lib.factory, 0);
    fmt::print("plugins {}\n", lib.factory->get_plugin_count(lib.factory));
    fmt::print("plugin {} \"{}\" vendor \"{}\" version {}\n", d->id, d->name, d->vendor, d->version);
    fmt::print("clap {}.{}.{}\n", d->clap_version.major, d->clap_version.minor, d->clap_version.revision);
    std::string features;
    // The feature list ends with a null pointer, not a count. The space goes in front of the
    // second and later words, so there is none at either end.
    for (auto f = d->features; f && *f; ++f) features += std::string(features.empty() ? "" : " ") + *f;
    fmt::print("features {}\n", features);
    auto in = Instance::create(lib, host);
    if (!in) return fmt::print(stderr, "error: {}\n", in.error()), 1;
    Instance& i = **in;
    const clap_plugin_t* p = i.plugin;
    fmt::print("audio inputs {} audio outputs {}", i.audio_ports->count(p, true), i.audio_ports->count(p, false));
    clap_audio_port_info_t a{};
    if (i.audio_ports->get(p, 0, false, &a))
        fmt::print(": \"{}\" {} channels {}", a.name, a.channel_count, a.port_type ? a.port_type : "");
    fmt::print("\nnote inputs {} note outputs {}", i.note_ports->count(p, true), i.note_ports->count(p, false));
    clap_note_port_info_t n{};
    if (i.note_ports->get(p, 0, true, &n))
        fmt::print(": \"{}\" dialects {} preferred {}", n.name, n.supported_dialects, n.preferred_dialect);
    uint32_t count = i.params->count(p);
    fmt::print("\nparams {}\n", count);
    for (uint32_t k = 0; k < count; ++k) {
        clap_param_info_t pi{};
        i.params->get_info(p, k, &pi);
        double v = 0;
        i.params->get_value(p, pi.id, &v);
        fmt::print("param {} \"{}\" {}..{} default {} flags {:#x} value \"{}\"\n", pi.id, pi.name, pi.min_value,
                   pi.max_value, pi.default_value, pi.flags, i.param_text(pi.id, v));
    }
    fmt::print("gui {}\n", p->get_extension(p, CLAP_EXT_GUI) ? "yes" : "none");
    // Latency is asked for after activation, once the plugin knows the rate and the block size.
    if (i.activate(48000, 512)) fmt::print("latency at 48000 Hz, blocks of 512: {}\n", i.latency->get(p));
    return 0;
}

// The first sample index at or after `from` whose magnitude passes `level`.
std::optional<uint64_t> first_sound(const std::vector<float>& s, uint64_t from, float level) {
    // The comparison is strict, so a sample exactly at `level` is skipped. A `from` past the end
    // runs no iteration and gives nullopt.
    for (uint64_t i = from; i < s.size(); ++i)
        if (std::fabs(s[i]) > level) return i;
    return std::nullopt;
}

// Plays the requested notes in real time, gathers the left channel in `out`, then measures it on
// the main thread. `play` joins its audio thread before it returns, so `out` needs no lock.
int run(Library& lib, Host& host, const Options& o) {
    auto in = make(lib, host, o);
    if (!in || !in->activate(o.rate, o.block)) return 1;
    // Rounds up so that the last part of the time is played too: 1.0 s at 48000 Hz in blocks of
    // 512 is 93.75, hence 94 blocks or 48128 samples.
    uint64_t blocks = uint64_t(std::ceil(o.seconds * o.rate / o.block));
    std::vector<float> out;
    play(host, *in, o.rate, o.block, blocks, [&](uint64_t b, EventList& ev) {
        for (auto [t, key] : o.notes) {
            // Splits a time into block and offset: 0.5 s at 48000 Hz is sample 24000, which with
            // blocks of 512 is block 46, offset 448.
            uint64_t at = uint64_t(t * o.rate);
            if (at / o.block == b) ev.note(uint32_t(at % o.block), key >= 0, int16_t(std::abs(key)), 0.8);
        }
        // This callback runs before block b is processed, so `left` still holds block b - 1. Block
        // 0 has nothing before it, and the final block is appended after `play` returns.
        if (b > 0) out.insert(out.end(), in->left.begin(), in->left.begin() + o.block);
    });
    out.insert(out.end(), in->left.begin(), in->left.begin() + o.block);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    float tail = 0;
    // The `min` keeps the unsigned subtraction from wrapping when less than 0.2 s was played. With
    // 48128 samples at 48000 Hz the tail starts at 48128 - 9600 = 38528.
    for (std::size_t i = out.size() - std::min<std::size_t>(out.size(), std::size_t(0.2 * o.rate)); i < out.size(); ++i)
        tail = std::max(tail, std::fabs(out[i]));
    fmt::print("rate {} block {} blocks {} peak {:.3f} last 0.2 s peak {:.3f} latency {}\n", o.rate, o.block, blocks,
               peak, tail, in->latency->get(in->plugin));
    // The search starts at the note's own sample, so a note struck while an earlier one still
    // sounds can report a delay near 0.
    for (auto [t, key] : o.notes)
        if (key >= 0)
            if (auto s = first_sound(out, uint64_t(t * o.rate), 0.1f))
                fmt::print("note {} at {:.3f} s sounds after {} samples\n", key, t, *s - uint64_t(t * o.rate));
    in->deactivate();
    if (!o.save_state.empty()) {
        auto s = in->save_state();
        if (!s) return fmt::print(stderr, "error: the plugin saved no state\n"), 1;
        std::ofstream(o.save_state) << *s;
    }
    // `log` is shared with the host's callbacks and guarded by `log_mutex`, so it is held for the
    // whole loop.
    std::lock_guard lock(host.log_mutex);
    for (const std::string& line : host.log) fmt::print("plugin log: {}\n", line);
    return 0;
}

// Measures each setting on a fresh instance, so no voice or state carries over from the one
// before.
int latency(Library& lib, Host& host, const Options& o) {
    // The position in this table is also the value sent to the "Lead" parameter: 0 is Safe, 2 is
    // Lowest.
    static const char* const LEADS[] = {"Safe", "Low", "Lowest"};
    for (int lead = 0; lead < 3; ++lead) {
        auto in = make(lib, host, o);
        if (!in) return 1;
        // No audio runs yet, so the value goes in through `flush` instead of `process`, and before
        // `activate`, so the plugin starts with it. A plugin without such a parameter is measured
        // as it is.
        if (auto id = in->param_id("Lead")) {
            EventList ev;
            ev.param(0, *id, lead);
            in->params->flush(in->plugin, ev.list(), nullptr);
        }
        if (!in->activate(o.rate, o.block)) return 1;
        // After a second of booting, three notes a quarter second apart, each
        // at the start of a block; the median of their delays.
        const uint64_t boot = uint64_t(1.0 * o.rate / o.block), gap = uint64_t(0.25 * o.rate / o.block);
        // At 48000 Hz and blocks of 512, `boot` is 93 and `gap` is 23, so this is 93 + 3 * 23 =
        // 162.
        const uint64_t blocks = boot + 3 * gap;
        std::vector<float> out;
        // The output is copied one block late, so one extra block is played to get the last wanted
        // one into `out`.
        play(host, *in, o.rate, o.block, blocks + 1, [&](uint64_t b, EventList& ev) {
            // With those numbers the notes start at blocks 93, 116 and 139; `b < blocks` stops a
            // fourth at 162. Each is released 11 blocks after its start.
            if (b >= boot && (b - boot) % gap == 0 && b < blocks) ev.note(0, true, 60, 0.8);
            if (b >= boot && (b - boot) % gap == gap / 2) ev.note(0, false, 60, 0.0);
            if (b > 0) out.insert(out.end(), in->left.begin(), in->left.begin() + o.block);
        });
        std::vector<uint64_t> delays;
        for (uint64_t k = 0; k < 3; ++k) {
            uint64_t at = (boot + k * gap) * o.block;
            // A sound counts only within half a gap of its note, here 23 * 512 / 2 = 5888 samples.
            // Anything later is treated as no answer to this note.
            if (auto s = first_sound(out, at, 0.1f); s && *s < at + gap * o.block / 2) delays.push_back(*s - at);
        }
        uint32_t reported = in->latency->get(in->plugin);
        if (delays.empty()) {
            fmt::print("lead {}: no sound (reported latency {})\n", LEADS[lead], reported);
            continue;
        }
        std::sort(delays.begin(), delays.end());
        // With three delays this is the middle one; with two, index 1 picks the larger.
        uint64_t d = delays[delays.size() / 2];
        fmt::print("lead {}: note-to-sound {} samples = {:.1f} ms at {} Hz, blocks of {} (reported latency {})\n",
                   LEADS[lead], d, 1000.0 * double(d) / o.rate, o.rate, o.block, reported);
    }
    return 0;
}

// Times `process` alone in blocks fixed at 256 frames, whatever `--block` says. It has its own
// loop because the clock must be read directly around the call.
int bench(Library& lib, Host& host, const Options& o) {
    auto in = make(lib, host, o);
    if (!in || !in->activate(o.rate, 256)) return 1;
    uint64_t blocks = uint64_t(o.seconds * o.rate / 256);
    std::vector<double> costs;
    // Reserving up front keeps `push_back` from reallocating on the audio thread between
    // measurements.
    costs.reserve(blocks);
    std::thread audio([&] {
        in->start_processing();
        auto t0 = Clock::now();
        EventList ev;
        for (uint64_t b = 0; b < blocks; ++b) {
            ev.clear();
            // Each cycle of 200 blocks holds a note for 100 of them, so the figures cover both
            // sounding and released stretches. At 48000 Hz a cycle lasts about 1.07 s.
            if (b % 200 == 20) ev.note(0, true, 60, 0.8);
            if (b % 200 == 120) ev.note(0, false, 60, 0.0);
            auto a = Clock::now();
            in->process(256, ev);
            costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
            // The deadline is counted from `t0`, not from the previous wake-up, so late wake-ups
            // don't add up. At 48000 Hz the blocks are due 5.33 ms apart.
            std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(double((b + 1) * 256) / o.rate)));
        }
        in->stop_processing();
    });
    audio.join();
    std::vector<double> sorted = costs;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double c : costs) mean += c;
    mean /= double(std::max<std::size_t>(costs.size(), 1));
    // For 187 blocks the median is sorted index 93 and the 99% figure index 187 * 99 / 100 = 185,
    // one below the maximum.
    fmt::print("process() per 256-frame block at {} Hz over {} blocks: mean {:.2f} us, median {:.2f} us, "
               "99% {:.2f} us, max {:.2f} us\n",
               o.rate, costs.size(), mean, sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
               sorted.back());
    return 0;
}

// Repeats the whole life of an instance while varying rate, run length and block size with k, so a
// given count repeats the same sequence of cases.
int stress(Library& lib, Host& host, const Options& o) {
    for (int k = 0; k < o.stress; ++k) {
        auto in = make(lib, host, o);
        if (!in) return 1;
        double rate = k % 2 ? 44100 : 48000;
        if (!in->activate(rate, 256)) return 1;
        // Every third instance goes while its machine thread is still booting.
        uint64_t blocks = k % 3 == 0 ? 1 : 8;
        std::thread audio([&] {
            host.audio_thread.store(std::this_thread::get_id());
            in->start_processing();
            EventList ev;
            for (uint64_t b = 0; b < blocks; ++b) {
                ev.clear();
                // Only the runs of eight blocks get this far. The key moves through 60 to 71 with
                // k.
                if (b == 2) ev.note(10, true, 60 + k % 12, 0.7);
                // Alternates 256 and 100 frames: a block may be shorter than the size given to
                // `activate`, but not longer.
                in->process(b % 2 ? 100 : 256, ev);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            in->stop_processing();
        });
        audio.join();
        // The saved text is thrown away; the call is there to exercise saving on an instance that
        // has just run and is still activated.
        if (k % 5 == 0) (void)in->save_state();
    }
    fmt::print("stress: {} instances made, run and destroyed\n", o.stress);
    return 0;
}

}  // namespace

// Parses, loads the library, then picks one mode. `lib` and `host` outlive the instances, which
// are locals of the mode functions.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps `i` onto the value so the loop doesn't read it as a flag. At the end of the
        // arguments it gives null, and the flag falls through to `usage`.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--info") o.info = true;
        else if (a == "--latency") o.latency = true;
        else if (a == "--bench") o.bench = true;
        else if ((a == "--plugin" || a == "--state" || a == "--save-state" || a == "--rate" || a == "--block" ||
                  a == "--seconds" || a == "--note" || a == "--off" || a == "--stress") &&
                 (v = value())) {
            std::string s = v;
            // The `std::sto...` conversions throw on text that isn't a number or is out of range;
            // both end in the usage message.
            try {
                if (a == "--plugin") o.plugin = s;
                else if (a == "--state") o.state = s;
                else if (a == "--save-state") o.save_state = s;
                else if (a == "--rate") o.rate = std::stod(s);
                else if (a == "--block") o.block = uint32_t(std::stoul(s));
                else if (a == "--seconds") o.seconds = std::stod(s);
                else if (a == "--stress") o.stress = std::stoi(s);
                else {
                    // "0.5:60" gives the pair (0.5, 60) for `--note` and (0.5, -60) for `--off`.
                    auto c = s.find(':');
                    if (c == std::string::npos) return usage();
                    int key = std::stoi(s.substr(c + 1));
                    o.notes.emplace_back(std::stod(s.substr(0, c)), a == "--note" ? key : -key);
                }
            } catch (const std::exception&) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    // Written as `!(o.rate > 0)` so that a NaN rate is refused as well. A block of 0 would be a
    // divisor later.
    if (o.plugin.empty() || o.block == 0 || !(o.rate > 0)) return usage();
    auto lib = Library::open(o.plugin);
    if (!lib) return fmt::print(stderr, "error: {}\n", lib.error()), 1;
    Host host;
    // The first mode that is set wins, so `--info` together with `--bench` only prints the
    // information.
    if (o.info) return info(**lib, host);
    if (o.latency) return latency(**lib, host, o);
    if (o.bench) return bench(**lib, host, o);
    if (o.stress) return stress(**lib, host, o);
    return run(**lib, host, o);
}
