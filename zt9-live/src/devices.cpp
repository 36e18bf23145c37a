/*
 * Opens the devices of a live run in an order set by what each step needs. The port names come
 * before the profile choice that uses them, and the controller record before the inputs whose
 * callbacks share it.
 */
#include "devices.hpp"

#include "profile_choice.hpp"

namespace zt9::live {

std::variant<Devices, std::string> open_devices(const Opts& opts, bool kpx, DeviceLibraries libs,
                                                std::shared_ptr<AudioQueue> audio, ActionSink actions,
                                                const Lines& report) {
    Devices d;
    d.audio = std::move(audio);
    if (!opts.headless && libs.audio) d.stream = open_output(*libs.audio, opts.buffer, d.audio, report);

    std::vector<std::string> ports;
    const bool midi = !opts.headless && opts.midi != "none" && libs.midi;
    if (midi) {
        if (auto client = libs.midi->input_client("zt9-live")) ports = midi_input_names(**client, opts.midi);
    }
    auto choice = choose_profile(opts.map, ports, kpx, report);
    // Returning here destroys d, and with it an audio stream already opened.
    if (auto* e = std::get_if<std::string>(&choice)) return *e;
    Choice& c = std::get<Choice>(choice);
    d.ctl = std::make_shared<ctl::Ctl>(std::move(c.profile), opts.midi_ch, c.auto_map, opts.midi_log);
    // Messages may arrive from here on, so this comes last.
    if (midi) d.inputs = midi_inputs(*libs.midi, opts.midi, d.ctl, std::move(actions), report);
    return d;
}

}  // namespace zt9::live
