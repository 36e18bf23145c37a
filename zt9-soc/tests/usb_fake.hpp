// Test aids for the USB host model: a byte memory as the controller's DMA
// view, descriptor builders, and a scripted fake device that plays the
// firmware's side of the cable through the controller's registers only.
// Free of the test framework, so that the fuzz entry drives it too.
#pragma once

#include "zt9/soc/usb.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt9::soc::usb::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t CLOCK = 240'000'000;
inline constexpr uint64_t FRAME_CYCLES = CLOCK / 1000;

// A RAM of `size` bytes at `base`; accesses outside are counted and read as 0.
struct Mem {
    uint32_t base = 0x1C00000;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x4000, 0);
    uint64_t outside = 0;
    uint8_t dma_read8(uint32_t a) {
        uint32_t o = a - base;
        if (o < bytes.size()) return bytes[o];
        ++outside;
        return 0;
    }
    void dma_write8(uint32_t a, uint8_t v) {
        uint32_t o = a - base;
        if (o < bytes.size())
            bytes[o] = v;
        else
            ++outside;
    }
};
static_assert(Dma<Mem>);

// ---------------------------------------------------------------- descriptors

inline Bytes device_descriptor(uint16_t vid, uint16_t pid, uint8_t product_index, uint8_t max_packet = 64) {
    return {18,   1, 0x00, 0x02, 0, 0, 0, max_packet, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8),
            0x00, 1, 1,    product_index, 0, 1};
}

inline Bytes string_descriptor(std::string_view text) {
    Bytes d{uint8_t(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(uint8_t(c));
        d.push_back(0);
    }
    return d;
}

inline Bytes interface(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls, uint8_t sub) {
    return {9, 4, number, alt, endpoints, cls, sub, 0, 0};
}
inline Bytes endpoint(uint8_t address, uint8_t attributes, uint16_t max_packet) {
    return {7, 5, address, attributes, uint8_t(max_packet), uint8_t(max_packet >> 8), 1};
}
// A type I format descriptor with a list of rates.
inline Bytes format_list(uint8_t channels, uint8_t subframe, std::vector<uint32_t> rates) {
    Bytes d{uint8_t(8 + 3 * rates.size()), 0x24, 2, 1, channels, subframe, uint8_t(subframe * 8), uint8_t(rates.size())};
    for (uint32_t r : rates) d.insert(d.end(), {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)});
    return d;
}
inline Bytes format_range(uint8_t channels, uint8_t subframe, uint32_t lo, uint32_t hi) {
    return {14, 0x24, 2, 1, channels, subframe, uint8_t(subframe * 8), 0, uint8_t(lo), uint8_t(lo >> 8),
            uint8_t(lo >> 16), uint8_t(hi), uint8_t(hi >> 8), uint8_t(hi >> 16)};
}
inline Bytes class_endpoint(bool frequency_control) { return {7, 0x25, 1, uint8_t(frequency_control), 0, 0, 0}; }

// A configuration descriptor: its head (value 1) and the given pieces.
inline Bytes configuration(std::vector<Bytes> pieces, uint8_t value = 1) {
    Bytes d{9, 2, 0, 0, 0, value, 0, 0x80, 50};
    for (auto& p : pieces) d.insert(d.end(), p.begin(), p.end());
    d[2] = uint8_t(d.size());
    d[3] = uint8_t(d.size() >> 8);
    return d;
}

// The MIDI interface: bulk OUT endpoint 2 and bulk IN endpoint 1.
inline std::vector<Bytes> midi_interface(uint8_t number = 1) {
    return {interface(number, 0, 2, 1, 3), {7, 0x24, 1, 0, 1, 7, 0}, endpoint(0x02, 2, 64), {5, 0x25, 1, 1, 1},
            endpoint(0x81, 2, 64), {5, 0x25, 1, 1, 3}};
}

// Audio control interface 0, streaming interface 2 with an empty alternate 0 and
// alternate 1 carrying the stream on isochronous IN endpoint 3, then the MIDI
// interface 3.
inline Bytes audio_config(Bytes format, bool class_ep = true, bool frequency_control = true,
                          uint16_t max_packet = 192) {
    std::vector<Bytes> pieces = {interface(0, 0, 0, 1, 1), interface(2, 0, 0, 1, 2), interface(2, 1, 1, 1, 2),
                                 {7, 0x24, 1, 1, 1, 1, 0}, format, endpoint(0x83, 5, max_packet)};
    if (class_ep) pieces.push_back(class_endpoint(frequency_control));
    for (auto& p : midi_interface(3)) pieces.push_back(p);
    return configuration(pieces);
}

// ---------------------------------------------------------------- the fake device

// Plays the firmware's USB stack through the registers: between frames,
// `poll` does what an interrupt handler would (bus reset, endpoint 0 requests,
// the MIDI and audio endpoints).
class FakeDevice {
public:
    // RAM layout of the endpoint buffers.
    static constexpr uint32_t EP0_BUF = 0x1C00100;
    static constexpr uint32_t EP1_IN = 0x1C00200, EP2_OUT = 0x1C00300, EP3_IN = 0x1C00400;

    Usb& usb;
    Mem& mem;
    uint64_t now = 1;

    // ---- the script
    Bytes device = device_descriptor(0x1234, 0x00AB, 2);
    Bytes config = configuration(midi_interface());
    std::map<uint8_t, Bytes> strings{{0, {4, 3, 0x09, 0x04}}, {2, string_descriptor("ZT-9 test")}};
    bool pull_up = true;
    int address_delay = 0;                  // extra polls before the new address is taken; < 0 never
    std::optional<uint16_t> stall_code;     // stall this request (type << 8 | request)
    std::optional<std::size_t> device_cut;  // answer GET_DESCRIPTOR(device) with at most this many bytes
    bool iso_in = false;                    // endpoint 3 is an isochronous IN endpoint
    std::deque<Bytes> midi_in;              // packets the device sends on endpoint 1
    std::deque<Bytes> audio;                // packets the device sends on endpoint 3

    // ---- what the device saw
    std::vector<Bytes> setups;              // every SETUP packet
    std::vector<Bytes> midi_out;            // what arrived on endpoint 2
    std::vector<Bytes> out_data;            // OUT data stages of endpoint 0
    int configuration_value = -1;
    int resets = 0;

    FakeDevice(Usb& u, Mem& m) : usb(u), mem(m) {}

    // Turns the controller on as a firmware's start-up does.
    void start() {
        usb.write(0x11800, ctl::BUS_ON | ctl::ENABLE | ctl::EVENT_IE, now);
        usb.write(0x11818, EP0_BUF, now);
        usb.write(0x1181C, EP1_IN, now);
        usb.write(0x11828, EP2_OUT, now);
        usb.write(0x1182C, EP3_IN, now);
        sie_write(0x07, 0x0F);  // IN-side enables
        sie_write(0x09, 0x04);  // OUT-side enable of endpoint 2
        sie_write(0x0B, BUS_RESET);
    }

    // SIE reads whose completion bit was wrong: set at once, or still clear
    // after the access's cost.
    int sie_faults = 0;

    uint8_t sie_read(uint8_t reg) {
        usb.write(0x11804, sie::read_cmd(reg), now);
        if (usb.read(0x11804, now) & sie::DONE) ++sie_faults;
        now += usb.sie_cost;
        uint32_t v = usb.read(0x11804, now);
        if (!(v & sie::DONE)) ++sie_faults;
        return uint8_t(v);
    }
    void sie_write(uint8_t reg, uint8_t data) {
        usb.write(0x11804, sie::write_cmd(reg, data), now);
        now += usb.sie_cost;
    }
    void select(uint8_t n) { sie_write(sie::INDEX, n); }

    // One millisecond: the host's frame, then the device's work.
    void frame() {
        now += FRAME_CYCLES;
        usb.frame(mem, pull_up);
        poll();
    }
    void frames(int n) {
        for (int k = 0; k < n; ++k) frame();
    }
    // Frames until the host reports an event (at most `limit`).
    std::optional<UsbEvent> run_until_event(int limit = 20000) {
        for (int k = 0; k < limit; ++k) {
            frame();
            if (!usb.events.empty()) {
                UsbEvent e = usb.events.front();
                usb.events.erase(usb.events.begin());
                return e;
            }
        }
        return std::nullopt;
    }

    void poll() {
        if (!(usb.regs[0] & ctl::ENABLE)) return;
        if (sie_read(sie::BUS_FLAGS) & BUS_RESET) {
            ++resets;
            ep0 = {};
            pending_address.reset();
        }
        sie_read(0x02);
        const uint8_t out = sie_read(0x04);
        if (pending_address && address_delay >= 0 && countdown-- <= 0) {
            sie_write(sie::ADDR, *pending_address);
            pending_address.reset();
        }
        poll_ep0();
        if (out & 0x04) take_midi_out();
        if (configuration_value > 0) {
            offer(1, EP1_IN, 0x1180C, midi_in);
            if (iso_in) offer(3, EP3_IN, 0x11814, audio);
        }
    }

private:
    struct Ep0 {
        Bytes pending;            // IN data still to send
        std::size_t sent = 0;
        bool sending = false;
        bool zlp = false;         // a zero-length packet ends the data
        bool expect_out = false;  // an OUT data stage is due
        Bytes setup;
    };
    Ep0 ep0;
    std::optional<uint8_t> pending_address;
    int countdown = 0;

    void poll_ep0() {
        select(0);
        const uint8_t st = sie_read(sie::STATUS);
        if (st & 0x10) sie_write(sie::STATUS, 0x80);  // setup end: a new SETUP replaced the open one
        if (st & 0x01) {
            usb.write(0x11808, 0, now);
            if (ep0.expect_out) {
                const std::size_t count = std::min<std::size_t>(64, sie_read(0x16));
                Bytes data(mem.bytes.begin() + (EP0_BUF - mem.base), mem.bytes.begin() + (EP0_BUF - mem.base) + count);
                out_data.push_back(data);
                ep0.expect_out = false;
                sie_write(sie::STATUS, 0x48);  // received off, data end
                return;
            }
            Bytes s(mem.bytes.begin() + (EP0_BUF - mem.base), mem.bytes.begin() + (EP0_BUF - mem.base) + 8);
            setups.push_back(s);
            ep0 = {};
            ep0.setup = s;
            return request(s);
        }
        if (ep0.sending && !(st & 0x02)) send_next(false);
    }

    void request(const Bytes& s) {
        const uint16_t code = uint16_t(s[0] << 8 | s[1]);
        const uint16_t value = uint16_t(s[2] | s[3] << 8), length = uint16_t(s[6] | s[7] << 8);
        if (stall_code && *stall_code == code) {
            sie_write(sie::STATUS, 0x60);  // received off, send stall
            return;
        }
        if (s[0] & 0x80) {
            Bytes data;
            if (s[1] == 6) {
                const uint8_t type = uint8_t(value >> 8), idx = uint8_t(value);
                if (type == 1) {
                    data = device;
                    if (device_cut && data.size() > *device_cut) data.resize(*device_cut);
                } else if (type == 2) {
                    data = config;
                } else if (type == 3 && strings.count(idx)) {
                    data = strings[idx];
                } else {
                    sie_write(sie::STATUS, 0x60);
                    return;
                }
            }
            if (data.size() > length) data.resize(length);
            ep0.pending = data;
            ep0.zlp = data.size() < length && data.size() % 64 == 0;
            ep0.sending = true;
            return send_next(true);
        }
        if (length) {
            ep0.expect_out = true;
            sie_write(sie::STATUS, 0x40);
            return;
        }
        if (s[1] == 5) {
            pending_address = uint8_t(value & 0x7F);
            countdown = address_delay;
        }
        if (s[1] == 9) configuration_value = value;
        if (s[1] == 9 && iso_in) {
            select(3);
            sie_write(sie::IN_CTL2, 0x40);
            select(0);
        }
        sie_write(sie::STATUS, 0x48);  // received off, data end
    }

    void send_next(bool first) {
        const std::size_t n = std::min<std::size_t>(64, ep0.pending.size() - ep0.sent);
        if (n == 0 && !first && !ep0.zlp) {
            ep0.sending = false;
            return;
        }
        for (std::size_t k = 0; k < n; ++k) mem.bytes[EP0_BUF - mem.base + k] = ep0.pending[ep0.sent + k];
        ep0.sent += n;
        usb.write(0x11808, uint32_t(n), now);
        const bool last = ep0.sent == ep0.pending.size() && (n < 64 || !ep0.zlp);
        if (n == 0) ep0.zlp = false;
        if (last) ep0.sending = false;
        sie_write(sie::STATUS, uint8_t(0x02 | (last ? 0x08 : 0) | (first ? 0x40 : 0)));
    }

    void take_midi_out() {
        select(2);
        const uint8_t count = sie_read(0x16);
        midi_out.emplace_back(mem.bytes.begin() + (EP2_OUT - mem.base),
                              mem.bytes.begin() + (EP2_OUT - mem.base) + count);
        sie_write(sie::OUT_STATUS, 0x00);  // received off
    }

    void offer(uint8_t n, uint32_t buf, uint32_t len_reg, std::deque<Bytes>& q) {
        if (q.empty()) return;
        select(n);
        if (sie_read(sie::STATUS) & 0x01) return;  // the last packet is still waiting
        const Bytes p = q.front();
        q.pop_front();
        for (std::size_t k = 0; k < p.size(); ++k) mem.bytes[buf - mem.base + k] = p[k];
        usb.write(len_reg, uint32_t(p.size()), now);
        sie_write(sie::STATUS, 0x01);
    }
};

// A plugged host with the fake device on its cable, the controller started.
struct Rig {
    Usb usb;
    Mem mem;
    FakeDevice dev{usb, mem};
    Rig() {
        usb.plug(CLOCK);
        dev.start();
    }
};

}  // namespace zt9::soc::usb::test
