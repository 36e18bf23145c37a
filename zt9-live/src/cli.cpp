#include "cli.hpp"

#include "audio_rtaudio.hpp"
#include "devices.hpp"
#include "headless.hpp"
#include "machine.hpp"
#include "opts.hpp"
#include "midi_rtmidi.hpp"
#include "report.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace zt9::live {

namespace {

void put(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// The live run with a window, sound and MIDI: the firmware, the audio output, the controller
// profile and the MIDI inputs; the window is not built in yet.
int live_run(const Opts& opts) {
    auto m = Machine::create(opts);
    if (!m) {
        put(stderr, load_error(opts, m.error()) + "\n");
        if (!opts.any_arguments) put(stderr, "(no firmware given)\n" + std::string(USAGE) + "\n");
        return 1;
    }
    auto audio = std::make_shared<AudioRing>();
    if (opts.exclusive) progress("--exclusive: Windows only; the default output it is");
    std::unique_ptr<AudioHost> audio_host = rtaudio_host();
    std::unique_ptr<MidiSystem> midi = rtmidi_system();
    auto devices = open_devices(opts, m->kpx(), {audio_host.get(), midi.get()}, audio,
                                [](const soc::periph::Action&) {}, [](const std::string& l) { progress(l); });
    if (auto* e = std::get_if<std::string>(&devices)) {
        progress("--map: " + *e);
        return 2;
    }
    progress("window: no window system in this build");
    return 0;
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
    auto parsed = parse_command_line(args, &build_stale);
    if (auto* e = std::get_if<Exit>(&parsed)) {
        // The run's own output goes through `say`; a refusal only on standard error.
        if (!e->out.empty()) {
            std::string out = e->out;
            if (out.ends_with('\n')) out.pop_back();
            say(out);
        }
        put(stderr, e->err);
        return e->status;
    }
    const Opts& opts = std::get<Opts>(parsed);
    if (opts.shot) {
        shot(opts, *opts.shot, opts.theme);
        return 0;
    }
    if (opts.bench) {
        if (env_text("ZT9_BENCH_THREAD")) {
            std::exception_ptr failure;
            Opts copy = opts;
            std::thread t([&failure, copy] {
                try {
                    bench(copy, *copy.bench, copy.theme);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            t.join();
            if (failure) std::rethrow_exception(failure);
        } else {
            bench(opts, *opts.bench, opts.theme);
        }
        return 0;
    }
    return live_run(opts);
}

}  // namespace zt9::live
