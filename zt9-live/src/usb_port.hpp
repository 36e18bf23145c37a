// The emulated USB cable of --usb and what the headless runs record of the device's USB audio.
// The chip's USB host model plugs in here.
#pragma once

namespace zt9::live {

class Machine;

// Plugs the cable: the host on it, USB frames every millisecond of emulated time from now, and
// the devices brought up to date by the first slice.
void plug_usb(Machine& m);

// ZT9_USB_WAV: arms the host's recording of the device's audio stream (before the machine runs),
// and writes it or says why there is nothing (at the end of the run).
void usb_audio_arm(Machine& m);
void usb_audio_save(Machine& m);

}  // namespace zt9::live
