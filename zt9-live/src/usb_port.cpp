#include "usb_port.hpp"

#include "machine.hpp"
#include "report.hpp"

#include <fmt/format.h>

namespace zt9::live {

bool plug_usb(Machine& m) {
    soc::Soc& soc = m.machine.soc;
    uint64_t period = soc.periph.clock / 1000;
    if (period == 0) period = 1;
    soc.periph.set_usb_frame(soc.periph.now + period, period);
    soc.periph.deadline = 0;
    return true;
}

void usb_audio_arm(Machine&) {
    // The host model's wanted rate is set here once the chip has its USB host.
}

void usb_audio_save(Machine& m) {
    auto file = env_text("ZT9_USB_WAV");
    if (!file) return;
    if (!m.usb_plugged) {
        say(fmt::format("usb audio: no USB cable (--usb); nothing -> {}", *file));
        return;
    }
    say(fmt::format("usb audio: the device has no audio streaming interface; nothing -> {}", *file));
}

}  // namespace zt9::live
