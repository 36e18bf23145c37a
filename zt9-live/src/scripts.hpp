// Scripted input of the headless runs: panel input from ZT9_BENCH_KEYS and USB MIDI messages
// from ZT9_USB_SEND, each item at an emulated time in milliseconds.
#pragma once

#include "zt9/soc/action.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt9::live {

class Machine;

// The actions of a key script, in item order, with their times in ms. Bad items are skipped.
std::vector<std::pair<uint64_t, soc::periph::Action>> parse_bench_keys(std::string_view script, bool kpx37);

// ZT9_BENCH_KEYS (or the file after '@') into the machine's timed input queue, which is then in
// time order. False when the variable is not set.
bool script_keys(Machine& m);

// The microseconds between a KPX-37 key's two contacts for a velocity.
uint32_t key_delay_us(uint8_t velocity);

struct UsbScriptEntry {
    uint64_t ms = 0;
    std::vector<uint8_t> bytes;
    friend bool operator==(const UsbScriptEntry&, const UsbScriptEntry&) = default;
};

// A USB MIDI script: "MS:HEX" items separated by ';', in time order.
std::deque<UsbScriptEntry> parse_usb_script(std::string_view text);
// ZT9_USB_SEND (or the file after '@').
std::deque<UsbScriptEntry> usb_script();

}  // namespace zt9::live
