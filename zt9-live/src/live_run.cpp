/*
 * Builds the machine and its devices on the calling thread, then moves the whole emulation context
 * into a second thread while the window callback keeps the first. From that move on the two sides
 * meet through the shared pointers in LiveRun, which is why it is filled beforehand. Shutdown has
 * a fixed order: the quit flag, the join, then the leftover recording.
 */
#include "live_run.hpp"

#include "audio_rtaudio.hpp"
#include "cli.hpp"
#include "devices.hpp"
#include "emu_thread.hpp"
#include "machine.hpp"
#include "midi_rtmidi.hpp"
#include "remote.hpp"
#include "report.hpp"
#include "usb_bridge.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace zt9::live {

// Status 1 means the machine could not be loaded and 2 a bad --map; a recording that fails to
// finish, or an exception in the emulation thread, is only reported and still gives 0.
int live_run(const Opts& opts, const std::function<void(const LiveRun&)>& window) {
    auto m = Machine::create(opts);
    if (!m) {
        progress(load_error(opts, m.error()));
        if (!opts.any_arguments) progress("(no firmware given)\n" + std::string(USAGE));
        return 1;
    }
    EmulationContext ctx(std::move(*m));
    const bool kpx = ctx.machine.kpx();
    if (opts.exclusive) progress("--exclusive: Windows only; the default output it is");

    std::unique_ptr<AudioHost> audio_host = rtaudio_host();
    std::unique_ptr<MidiSystem> midi = rtmidi_system();
    auto report = [](const std::string& l) { progress(l); };
    // The device callback keeps its own pointer to the channel, since ctx is moved away below
    // while the devices live on.
    auto actions = ctx.actions;
    auto opened = open_devices(opts, kpx, {audio_host.get(), midi.get()}, ctx.audio,
                               [actions](const soc::periph::Action& a) { actions->send(a); }, report);
    if (auto* e = std::get_if<std::string>(&opened)) {
        progress("--map: " + *e);
        return 2;
    }
    Devices& devices = std::get<Devices>(opened);

    ctx.latency_ms = opts.latency_ms;
    ctx.flash_path = opts.flash;
    ctx.usb = opts.usb;
    ctx.audio_out = devices.stream != nullptr;
    if (opts.usb) {
        // The ports belong to the emulation thread; the virtual input's callback reaches the
        // thread's channel only while the thread still has it.
        auto ports = std::make_shared<UsbPorts>();
        std::weak_ptr<Channel<std::vector<uint8_t>>> channel = ctx.usb_midi_in;
        UsbMidiSender to_device = [channel](std::vector<uint8_t> b) {
            if (auto c = channel.lock()) c->send(std::move(b));
        };
        MidiSystem* system = midi.get();
        ctx.usb_bridge = [ports, system, to_device, report](EmulationContext& c) {
            usb_bridge_step(
                c.machine.machine.soc.usb, [&c] { return c.usb_midi_in->try_recv(); }, *ports, *system, to_device,
                report);
        };
        ctx.usb_close = [ports] { ports->close(); };
    }

    remote::attach(opts, ctx);
    // The MASTER value is copied here, while the machine still belongs to this thread.
    LiveRun run{ctx.actions, devices.ctl, ctx.status,    ctx.audio, ctx.quit,
                ctx.lcd,     ctx.leds,    ctx.pads,      ctx.recording,
                ctx.machine.machine.soc.periph.channels[4], kpx, ctx.audio_out};
    std::thread emulation([c = std::move(ctx)]() mutable {
        // A std::exception leaving the thread function would end the process through
        // std::terminate, so it becomes a progress line.
        try {
            emulation_thread(std::move(c));
        } catch (const std::exception& e) {
            progress(std::string("emulation: ") + e.what());
        }
    });
    window(run);
    run.quit->store(true);
    emulation.join();
    // A recording still running when the window closed.
    std::optional<wav::Wav> recording;
    {
        // The exchange empties the shared slot, and the lock is released before finish() runs.
        std::lock_guard g(run.recording->mutex);
        recording = std::exchange(run.recording->value, std::nullopt);
    }
    if (recording) {
        auto r = std::move(*recording).finish();
        progress(r ? "recorded " + r->string() : "recording: " + r.error());
    }
    return 0;
}

}  // namespace zt9::live
