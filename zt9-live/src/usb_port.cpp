/*
 * Brackets a headless run with an optional recording of the device's USB audio. Arming asks the
 * host for a sample rate before the run; saving turns the samples the host collected into bytes in
 * a file and reports the counts. Neither does anything unless ZT9_USB_WAV is set, and arming needs
 * the cable in place, so plug_usb comes first.
 */
#include "usb_port.hpp"

#include "machine.hpp"
#include "numparse.hpp"
#include "report.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace zt9::live {

void plug_usb(Machine& m) { m.machine.soc.usb_plug(); }

void usb_audio_arm(Machine& m) {
    if (!env_present("ZT9_USB_WAV")) return;
    soc::usb::Usb& usb = m.machine.soc.usb;
    if (!usb.plugged) return;
    uint32_t rate = 44100;
    // A rate that is unset or does not parse leaves 44100.
    if (auto r = env_text("ZT9_USB_RATE"))
        if (auto n = num::parse_u32(*r)) rate = *n;
    usb.wanted_rate = rate;
}

void usb_audio_save(Machine& m) {
    auto file = env_text("ZT9_USB_WAV");
    if (!file) return;
    const soc::usb::Usb& usb = m.machine.soc.usb;
    if (!usb.plugged) {
        say(fmt::format("usb audio: no USB cable (--usb); nothing -> {}", *file));
        return;
    }
    if (!usb.stream) {
        say(fmt::format("usb audio: the device has no audio streaming interface; nothing -> {}", *file));
        return;
    }
    if (usb.stream->subframe_size != 2)
        say(fmt::format("usb audio: {}-byte samples are not decoded (16-bit only); nothing recorded",
                        usb.stream->subframe_size));
    std::vector<uint8_t> bytes;
    bytes.reserve(usb.samples.size() * 2);
    // Low byte first, whatever the byte order of the computer: -2 is 0xFFFE and is stored as FE
    // FF.
    for (int16_t s : usb.samples) {
        bytes.push_back(uint8_t(uint16_t(s)));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    std::FILE* f = std::fopen(file->c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::string line = fmt::format("usb audio: {}: cannot be written\n", *file);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    say(fmt::format("usb audio: {} ch at {} Hz, {} samples in {} packets ({} empty, {} of them underruns) -> {}",
                    usb.stream->channels, usb.stream_rate, usb.samples.size(), usb.iso_packets, usb.iso_empty,
                    usb.iso_underruns, *file));
}

}  // namespace zt9::live
