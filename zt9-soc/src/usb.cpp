// The USB device controller's registers and the host's side of the cable:
// attach, bus reset, enumeration on endpoint 0 and the per-frame exchange.

#include "zt9/soc/usb.hpp"

#include "zt9/core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zt9::soc::usb {

namespace {

// Word indices into regs, as read and write derive them from the address: byte offsets 0, 4, 8 and
// 0x18.
constexpr uint32_t IDX_CONTROL = 0;
constexpr uint32_t IDX_COMMAND = 1;
constexpr uint32_t IDX_EP0_LEN = 2;
constexpr uint32_t IDX_EP0_BUF = 6;

// Gives 0 instead of reading past the end, so a short descriptor yields a zero field.
uint16_t le16(std::span<const uint8_t> d, std::size_t at) {
    return at + 2 <= d.size() ? uint16_t(d[at] | d[at + 1] << 8) : 0;
}

}  // namespace

std::string_view stage_name(Stage s) {
    switch (s) {
    case Stage::Setup: return "Setup";
    case Stage::DataIn: return "DataIn";
    case Stage::DataOut: return "DataOut";
    case Stage::StatusOut: return "StatusOut";
    case Stage::StatusIn: return "StatusIn";
    }
    return "Setup";
}

// Lays out the 8 setup bytes with 16-bit fields low byte first: type 0x80, request 6, value
// 0x0100, index 0, length 64 becomes 80 06 00 01 00 00 40 00. The length also becomes expected,
// the cap on the data that control collects.
Ctl Ctl::make(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
              std::vector<uint8_t> out) {
    Ctl c;
    c.setup = {type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
               uint8_t(length), uint8_t(length >> 8)};
    c.expected = length;
    c.out = std::move(out);
    return c;
}

std::string hex_list(std::span<const uint8_t> bytes) {
    std::string s = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("{:02x}", bytes[i]);
    }
    s += ']';
    return s;
}

// Any malformed or overflowing text gives the fallback, never a partial number. A plain "0" is
// valid and is raised to one cycle by sie_cost_for.
uint64_t parse_sie_ns(const char* text) {
    constexpr uint64_t fallback = 1000;
    if (!text) return fallback;
    std::string_view s(text);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return fallback;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fallback;
        unsigned d = unsigned(c - '0');
        // Tested before the multiplication, because afterwards the overflow could no longer be
        // seen.
        if (v > (UINT64_MAX - d) / 10) return fallback;
        v = v * 10 + d;
    }
    return v;
}

// Converts nanoseconds to clock cycles, rounding down but to no less than 1: 48 MHz and 1000 ns
// give 48.
uint64_t sie_cost_for(uint64_t clock_hz, uint64_t ns) {
    uint64_t c = clock_hz * ns / 1'000'000'000;  // the product wraps as the chip's counter would
    return c ? c : 1;
}

// ------------------------------------------------------------------ attachment

void Usb::plug(uint64_t clock_hz) {
    // The environment is read at each plug, which includes the one made by after_chip_reset.
    sie_cost = sie_cost_for(clock_hz, parse_sie_ns(std::getenv("ZT9_USB_SIE_NS")));
    plugged = true;
    trace = std::getenv("ZT9_USB_TRACE") != nullptr;
}

// Builds the successor from a fresh Usb, so registers, endpoints, host state and queues fall back
// to their defaults and enumeration starts over. Only the fields copied here outlive the reset; a
// new field that must survive has to be added. The old object gives up its samples and should not
// be used afterwards.
Usb Usb::after_chip_reset(uint64_t clock_hz) && {
    Usb u;
    u.wanted_rate = wanted_rate;
    u.samples = std::move(samples);
    u.stream_rate = stream_rate;
    u.iso_packets = iso_packets;
    u.iso_empty = iso_empty;
    u.iso_underruns = iso_underruns;
    if (plugged) u.plug(clock_hz);
    return u;
}

void Usb::log(std::string_view text) const {
    if (trace) fmt::print(stderr, "usb {:6}: {}\n", ms, text);
}

// ------------------------------------------------------------------ registers

bool Usb::pending() const {
    // A flag counts only where the enable bit in the same position is set.
    return (in_flags & in_enables) || (out_flags & out_enables) || (bus_flags & bus_enables);
}

std::array<bool, 2> Usb::irq_lines() const {
    const uint32_t c = regs[IDX_CONTROL];
    const bool on = plugged && (c & ctl::ENABLE);
    return {on && (c & ctl::FRAME_IE) && (c & ctl::FRAME_FLAG), on && (c & ctl::EVENT_IE) && pending()};
}

uint32_t Usb::read(uint32_t addr, uint64_t now) const {
    const uint32_t i = (addr & 0x3F) >> 2;
    if (i == IDX_CONTROL) {
        uint32_t v = regs[0];
        // PENDING is worked out at each read; write masks it out of the stored value.
        if ((v & ctl::ENABLE) && plugged && pending()) v |= ctl::PENDING;
        return v;
    }
    if (i == IDX_COMMAND) {
        // The mask drops the data byte last written, so the low byte reads 0 until the access has
        // finished at sie_ready; then the result and DONE appear together.
        uint32_t v = command & 0xFF7F00;
        if (plugged && (regs[0] & ctl::ENABLE) && now >= sie_ready) v |= sie::DONE | sie_result;
        return v;
    }
    return regs[i];
}

void Usb::write(uint32_t addr, uint32_t value, uint64_t now) {
    const uint32_t i = (addr & 0x3F) >> 2;
    if (i == IDX_CONTROL) {
        // Software can clear the frame flag through FRAME_CLEAR but cannot set it: the bit in
        // value is ignored and the stored one carried over.
        uint32_t frame = regs[0] & ctl::FRAME_FLAG;
        if (value & ctl::FRAME_CLEAR) frame = 0;
        regs[0] = (value & ~(ctl::FRAME_CLEAR | ctl::FRAME_FLAG | ctl::PENDING)) | frame;
        // Clearing ENABLE also drops the device address, flags and endpoint state.
        if (!(value & ctl::ENABLE)) reset_sie();
        return;
    }
    if (i == IDX_COMMAND) {
        command = value;
        // While unplugged or disabled the command is merely remembered: no access runs and
        // sie_ready does not move.
        if (!plugged || !(regs[0] & ctl::ENABLE)) return;
        const uint8_t reg = uint8_t((value >> 8) & 0x3F);
        ++sie_accesses;
        if (value & sie::READ) {
            // The access takes effect at once and sie_cost only delays when its result shows.
            // Flags that clear on reading are therefore gone from this moment, not from when the
            // result is collected.
            sie_result = sie_read(reg);
        } else {
            sie_write(reg, uint8_t(value));
            sie_result = 0;
        }
        sie_ready = now + sie_cost;
        return;
    }
    regs[i] = value;
}

// Shared by the disable path in write and the bus reset in frame_ref. The interrupt enables, the
// frame number and regs are left alone, as is the host's own state such as host_address and
// transfer.
void Usb::reset_sie() {
    function_address = 0;
    power = 0;
    in_flags = 0;
    out_flags = 0;
    bus_flags = 0;
    index = 0;
    ep = {};
}

uint8_t Usb::sie_read(uint8_t reg) {
    // index holds up to 15; the modulo keeps the access inside the five endpoints.
    const Endpoint& e = ep[index % 5];
    // Returns one byte of the flags and clears just that byte: with flags 0x0103 and shift 0 it
    // returns 0x03 and leaves 0x0100.
    auto take = [](auto& flags, unsigned shift) {
        uint8_t v = uint8_t(flags >> shift);
        flags = decltype(+flags)(flags & ~(0xFFu << shift));
        return v;
    };
    switch (reg) {
    case sie::ADDR: return function_address;
    case sie::POWER: return power;
    case 0x02: return take(in_flags, 0);
    case 0x03: return take(in_flags, 8);
    case 0x04: return take(out_flags, 0);
    case 0x05: return take(out_flags, 8);
    case 0x06: {
        uint8_t v = bus_flags;
        bus_flags = 0;
        return v;
    }
    case 0x07: return uint8_t(in_enables);
    case 0x08: return uint8_t(in_enables >> 8);
    case 0x09: return uint8_t(out_enables);
    case 0x0A: return uint8_t(out_enables >> 8);
    case 0x0B: return bus_enables;
    case 0x0C: return uint8_t(frame_number);
    case 0x0D: return uint8_t((frame_number >> 8) & 7);
    case sie::INDEX: return index;
    case sie::IN_MAXP: return e.in_maxp;
    case sie::STATUS:
        // Endpoint 0 has its own bit layout here: a received packet together with a sent stall
        // reads 0x05, for example.
        if (index == 0)
            return uint8_t(e.received | e.send_ready << 1 | e.stall_sent << 2 | e.setup_end << 4);
        return uint8_t(e.send_ready | e.underrun << 2 | e.send_stall << 4 | e.stall_sent << 5);
    case sie::IN_CTL2: return e.in_ctl2;
    case sie::OUT_MAXP: return e.out_maxp;
    case sie::OUT_STATUS: return uint8_t(e.received | e.send_stall << 5 | e.stall_sent << 6);
    case sie::OUT_CTL2: return e.out_ctl2;
    case 0x16: return uint8_t(e.count);
    case 0x17: return uint8_t(e.count >> 8);
    default: return 0;
    }
}

void Usb::sie_write(uint8_t reg, uint8_t d) {
    const unsigned n = index % 5;
    Endpoint& e = ep[n];
    switch (reg) {
    case sie::ADDR: function_address = d & 0x7F; return;
    case sie::POWER: power = d; return;
    case 0x07: in_enables = uint16_t((in_enables & 0xFF00) | d); return;
    case 0x08: in_enables = uint16_t((in_enables & 0x00FF) | d << 8); return;
    case 0x09: out_enables = uint16_t((out_enables & 0xFF00) | d); return;
    case 0x0A: out_enables = uint16_t((out_enables & 0x00FF) | d << 8); return;
    case 0x0B: bus_enables = d; return;
    case sie::INDEX: index = d & 0x0F; return;
    case sie::IN_MAXP: e.in_maxp = d; return;
    case sie::STATUS:
        if (n == 0) {
            // On endpoint 0 most bits act when written as 1 and leave the state alone when 0. The
            // exception is 0x04, where a 0 clears stall_sent. Writing 0x4A releases the received
            // packet, offers a reply and marks it as the last, all in one access.
            if (d & 0x40) e.received = false;
            if (d & 0x80) e.setup_end = false;
            if (d & 0x20) e.send_stall = true;
            if (d & 0x08) e.data_end = true;
            if (d & 0x02) e.send_ready = true;
            if (!(d & 0x04)) e.stall_sent = false;
        } else {
            // Discarding a waiting packet wins over offering one when both bits are set; with
            // neither, send_ready stays as it is.
            if (d & 0x08)
                e.send_ready = false;
            else if (d & 0x01)
                e.send_ready = true;
            // Follows the written bit both ways, unlike endpoint 0, where a write can only set it.
            // The two status bits below are cleared by writing 0, so software must write 1 to keep
            // them.
            e.send_stall = d & 0x10;
            if (!(d & 0x20)) e.stall_sent = false;
            if (!(d & 0x04)) e.underrun = false;
        }
        return;
    case sie::IN_CTL2: e.in_ctl2 = d; return;
    case sie::OUT_MAXP: e.out_maxp = d; return;
    case sie::OUT_STATUS:
        // The packet is kept only if bit 0x01 is written back without 0x10: 0x01 keeps it, while
        // 0x00 and 0x11 free the buffer for the next one.
        if (!((d & 0x01) && !(d & 0x10))) e.received = false;
        e.send_stall = d & 0x20;
        if (!(d & 0x40)) e.stall_sent = false;
        return;
    case sie::OUT_CTL2: e.out_ctl2 = d; return;
    default: return;
    }
}

uint32_t Usb::in_length(unsigned n) const {
    // The register words are not evenly spaced: endpoint 4 has its three words at 13 to 15, after
    // those of the others. n must be 0 to 4 in all three lookups.
    static constexpr std::array<uint8_t, 5> at{2, 3, 4, 5, 13};
    return regs[at[n]];
}
uint32_t Usb::in_buffer(unsigned n) const {
    static constexpr std::array<uint8_t, 5> at{6, 7, 9, 11, 14};
    return regs[at[n]];
}
uint32_t Usb::out_buffer(unsigned n) const {
    // Endpoint 0 has a single buffer for both directions, hence the same word 6 as in in_buffer.
    static constexpr std::array<uint8_t, 5> at{6, 8, 10, 12, 15};
    return regs[at[n]];
}

// ------------------------------------------------------------------ transactions

InResult Usb::dev_in(DmaRef dma, uint8_t address, uint8_t n) {
    if (!answers(address)) return {InKind::NoAnswer, {}};
    auto fetch = [&](uint32_t base, uint32_t len) {
        std::vector<uint8_t> d(len);
        for (uint32_t k = 0; k < len; ++k) d[k] = dma.dma_read8(base + k);
        return d;
    };
    if (n == 0) {
        Endpoint& e = ep[0];
        // A stall on endpoint 0 is used up by one answer and raises a flag. On the other endpoints
        // below it holds until software clears send_stall, and raises none.
        if (e.send_stall) {
            e.send_stall = false;
            e.stall_sent = true;
            in_flags |= 1;
            return {InKind::Stall, {}};
        }
        if (!e.send_ready) return {InKind::Nak, {}};
        // The length register is cut to 10 bits and then to the 64-byte packet limit, so a value
        // of 100 sends 64 bytes.
        auto d = fetch(regs[IDX_EP0_BUF], std::min<uint32_t>(regs[IDX_EP0_LEN] & 0x3FF, 64));
        e.send_ready = false;
        in_flags |= 1;
        return {InKind::Data, std::move(d)};
    }
    if (n > 4 || (regs[0] & ctl::not_ready(n))) return {InKind::Nak, {}};
    Endpoint& e = ep[n];
    if (!e.iso() && e.send_stall) {
        e.stall_sent = true;
        return {InKind::Stall, {}};
    }
    if (e.send_ready) {
        uint32_t len = in_length(n) & 0x3FF;
        // Isochronous packets may use the full 10-bit length, up to 1023 bytes; the others stop at
        // 64.
        if (!e.iso()) len = std::min<uint32_t>(len, 64);
        auto d = fetch(in_buffer(n), len);
        e.send_ready = false;
        in_flags |= uint16_t(1u << n);
        return {InKind::Data, std::move(d)};
    }
    // Isochronous transfers have no handshake, so a missing packet turns into empty data plus an
    // underrun mark instead of a NAK.
    if (e.iso()) {
        e.underrun = true;
        ++iso_underruns;
        return {InKind::Data, {}};
    }
    return {InKind::Nak, {}};
}

// Advances the current request as far as the device allows and returns Running, Done with the
// data, or an error text. The request is dropped before Done or an error is returned, so the
// caller can start the next one straight away.
ControlResult Usb::control(DmaRef dma) {
    if (!transfer) return Running{};
    Ctl& t = *transfer;
    Endpoint& e0 = ep[0];
    auto stalled = [&]() -> ControlResult {
        e0.send_stall = false;
        e0.stall_sent = true;
        in_flags |= 1;
        // Built before the reset, because t refers into transfer.
        std::string msg = fmt::format("request {:04x} stalled in {}", t.code(), stage_name(t.stage));
        transfer.reset();
        return msg;
    };
    auto advance = [&](Stage next) {
        t.stage = next;
        t.retries = 0;
    };
    // Whether the device is not ready for the stage yet (a NAK).
    auto waits = [&e0](Stage s) {
        switch (s) {
        case Stage::DataIn: return !e0.send_ready;
        case Stage::DataOut: return e0.received;
        case Stage::StatusOut: return e0.send_ready;
        // The status stage needs both: data_end set, and the setup or data packet released by
        // software.
        case Stage::StatusIn: return !e0.data_end || e0.received;
        case Stage::Setup: return false;
        }
        return false;
    };
    // Several stages can pass in one call: the last DataIn packet clears send_ready, which lets
    // StatusOut complete right after it. The bound keeps one call finite.
    for (int step = 0; step < 8; ++step) {
        // A device at another address is treated like a NAK, so it gets the same retries; absent
        // only alters the final message.
        t.absent = !answers(host_address);
        bool nak = t.absent;
        // Setup is exempt from stall and NAK: it is accepted at any time, and the fresh endpoint
        // it installs wipes an old stall.
        if (!nak && t.stage != Stage::Setup) {
            if (e0.send_stall) return stalled();
            nak = waits(t.stage);
        }
        if (!nak) {
            switch (t.stage) {
            case Stage::Setup: {
                const uint32_t buf = regs[IDX_EP0_BUF];
                for (uint32_t k = 0; k < 8; ++k) dma.dma_write8(buf + k, t.setup[k]);
                // If the previous request was still open, setup_end tells software that it was cut
                // short. It has to be computed before e0 is overwritten.
                const bool open = e0.send_ready || e0.received;
                Endpoint fresh;
                fresh.setup_end = e0.setup_end || open;
                fresh.received = true;
                fresh.count = 8;
                e0 = fresh;
                in_flags |= 1;
                // A zero length goes straight to StatusIn, whatever the direction bit says.
                // Otherwise bit 7 of the request type picks DataIn.
                advance(t.length() == 0 ? Stage::StatusIn
                        : (t.request_type() & 0x80) ? Stage::DataIn
                                                    : Stage::DataOut);
                break;
            }
            case Stage::DataIn: {
                const uint32_t len = std::min<uint32_t>(regs[IDX_EP0_LEN] & 0x3FF, 64);
                const uint32_t buf = regs[IDX_EP0_BUF];
                for (uint32_t k = 0; k < len; ++k) t.in.push_back(dma.dma_read8(buf + k));
                e0.send_ready = false;
                in_flags |= 1;
                // A full packet short of the expected size means more follows; a shorter one ends
                // the data early. With 255 expected, packets of 64 and 20 finish at 84 bytes.
                if (len == 64 && t.in.size() < t.expected) {
                    advance(Stage::DataIn);
                } else {
                    if (t.in.size() > t.expected) t.in.resize(t.expected);
                    advance(Stage::StatusOut);
                }
                break;
            }
            case Stage::DataOut: {
                const uint32_t buf = regs[IDX_EP0_BUF];
                for (std::size_t k = 0; k < t.out.size(); ++k) dma.dma_write8(buf + uint32_t(k), t.out[k]);
                e0.received = true;
                e0.count = uint16_t(t.out.size());
                in_flags |= 1;
                advance(Stage::StatusIn);
                break;
            }
            case Stage::StatusOut: {
                e0.data_end = false;
                in_flags |= 1;
                log(fmt::format("{:04x} done: {} bytes", t.code(), t.in.size()));
                // The data is moved out first, since the reset destroys t.
                Done d{std::move(t.in)};
                transfer.reset();
                return d;
            }
            case Stage::StatusIn: {
                e0.data_end = false;
                in_flags |= 1;
                log(fmt::format("{:04x} done", t.code()));
                transfer.reset();
                return Done{};
            }
            }
        }
        if (nak) {
            // Counts the calls in a row that ended waiting in this stage; advance sets it back to
            // 0, so each stage and each DataIn packet has its own limit.
            if (++t.retries > RETRY_LIMIT) {
                std::string msg = fmt::format("request {:04x}: no answer in {} for 5 s{}", t.code(),
                                              stage_name(t.stage), t.absent ? " (not at its address)" : "");
                transfer.reset();
                return msg;
            }
            return Running{};
        }
    }
    return Running{};
}

// ------------------------------------------------------------------ enumeration

void Usb::start_step(uint8_t step) {
    // Only queues the request; enumerate runs it from the next frame on. The order is: device
    // descriptor at address 0, set address, full device descriptor, configuration header, whole
    // configuration, language list, product string, set configuration. Later steps use data stored
    // by earlier ones, so the order matters.
    state.kind = HostState::Enumerating;
    state.step = step;
    switch (step) {
    case 0: transfer = Ctl::make(0x80, 6, 0x0100, 0, 64); break;
    case 1: transfer = Ctl::make(0x00, 5, DEVICE_ADDRESS, 0, 0); break;
    case 2: transfer = Ctl::make(0x80, 6, 0x0100, 0, 18); break;
    case 3: transfer = Ctl::make(0x80, 6, 0x0200, 0, 9); break;
    // Bytes 2 and 3 of the header fetched in step 3 hold the total length, which sizes this second
    // request.
    case 4: transfer = Ctl::make(0x80, 6, 0x0200, 0, le16(config_descriptor, 2)); break;
    case 5: transfer = Ctl::make(0x80, 6, 0x0300, 0, 255); break;
    case 6: {
        const uint8_t idx = device_descriptor.size() > 15 ? device_descriptor[15] : 0;
        transfer = Ctl::make(0x80, 6, uint16_t(0x0300 + idx), language, 255);
        break;
    }
    default: {
        const uint8_t value = config_descriptor.size() > 5 ? config_descriptor[5] : 0;
        // Any larger step number is folded to 7, the state in which enumerate ends in configured.
        state.step = 7;
        transfer = Ctl::make(0x00, 9, value, 0, 0);
        break;
    }
    }
}

void Usb::fail(std::string message) {
    log("enumeration failed: " + message);
    // Copied here because the text is still needed for the state below, which takes it over.
    // frame_ref leaves Failed only when the device disconnects.
    events.emplace_back(UsbEvent::Failed{message});
    state = HostState{HostState::Failed, 0, 0, std::move(message)};
    transfer.reset();
}

void Usb::enumerate(DmaRef dma) {
    ControlResult r = control(dma);
    if (auto* err = std::get_if<std::string>(&r)) return fail(std::move(*err));
    auto* done = std::get_if<Done>(&r);
    if (!done) return;
    std::vector<uint8_t>& d = done->data;
    auto config_ok = [&] { return d.size() >= 9 && d[1] == 2; };
    switch (state.step) {
    case 0:
        // The first 8 bytes are enough here; step 2 insists on all 18, which is what makes the
        // access to byte 15 in step 4 valid.
        if (d.size() < 8 || d[1] != 1) return fail("device descriptor: " + hex_list(d));
        return start_step(1);
    // Changed only once the request is complete, because its status stage still takes place at
    // address 0.
    case 1: host_address = DEVICE_ADDRESS; return start_step(2);
    case 2:
        if (d.size() < 18) return fail(fmt::format("device descriptor: {} bytes", d.size()));
        device_descriptor = std::move(d);
        return start_step(3);
    case 3:
        if (!config_ok()) return fail("configuration descriptor: " + hex_list(d));
        config_descriptor = std::move(d);
        return start_step(4);
    case 4:
        if (!config_ok()) return fail("configuration descriptor: " + hex_list(d));
        config_descriptor = std::move(d);
        // Index 0 means there is no product string, so steps 5 and 6 are skipped and product stays
        // empty from the bus reset.
        return start_step(device_descriptor[15] == 0 ? 7 : 5);
    case 5:
        // A reply too short to hold a language falls back to 0x0409, US English.
        language = d.size() > 3 ? uint16_t(d[2] | d[3] << 8) : 0x0409;
        return start_step(6);
    case 6: {
        // Each unit of 2 bytes (a final single byte too) gives the character of
        // its first byte, U+0000..U+00FF.
        product.clear();
        for (std::size_t k = 2; k < d.size(); k += 2) {
            const uint8_t c = d[k];
            if (c < 0x80) {
                product += char(c);
            } else {
                // Two-byte UTF-8: 0xE9 becomes C3 A9.
                product += char(0xC0 | c >> 6);
                product += char(0x80 | (c & 0x3F));
            }
        }
        return start_step(7);
    }
    default: return configured();
    }
}

// Walks the descriptors by their length byte. in_midi is decided anew at each interface (class 1,
// subclass 3), so an endpoint counts only when it follows a MIDI interface. An address left at 0
// means that direction was not found.
MidiEndpoints find_midi(std::span<const uint8_t> c) {
    MidiEndpoints m;
    bool in_midi = false;
    std::size_t off = 0;
    while (off + 2 <= c.size()) {
        const uint8_t len = c[off], type = c[off + 1];
        // A length below 2 could not even cover its own header, and a length of 0 would loop
        // forever.
        if (len < 2) break;
        if (type == 4 && off + 7 <= c.size()) {
            in_midi = c[off + 5] == 1 && c[off + 6] == 3;
        } else if (type == 5 && in_midi && off + 4 <= c.size() && (c[off + 3] & 3) == 2) {
            // Each direction takes the first bulk endpoint of its own direction.
            const uint8_t addr = c[off + 2];
            if (addr & 0x80) {
                if (!m.in) m.in = addr;
            } else if (!m.out) {
                m.out = addr;
            }
        }
        off += len;
    }
    return m;
}

// Reached when the last enumeration step completes. Audio setup starts only if a rate was asked
// for and the device offers a stream; otherwise audio_phase stays 0.
void Usb::configured() {
    const MidiEndpoints m = find_midi(config_descriptor);
    midi_in_ep = m.in;
    midi_out_ep = m.out;
    stream = find_audio(config_descriptor);
    audio_phase = 0;
    const uint16_t vid = le16(device_descriptor, 8), pid = le16(device_descriptor, 10);
    log(fmt::format("configured: {} {:04x}:{:04x}, MIDI OUT ep {} IN ep {}", core::quoted(product), vid, pid,
                    midi_out_ep, midi_in_ep & 0x0F));
    events.emplace_back(UsbEvent::Configured{product, vid, pid});
    state = HostState{HostState::Configured, 0, 0, {}};
    transfer.reset();
    if (wanted_rate && stream) {
        std::string rates = "[";
        for (std::size_t k = 0; k < stream->rates.size(); ++k)
            rates += (k ? ", " : "") + std::to_string(stream->rates[k]);
        rates += ']';
        log(fmt::format("audio: IF {} alt {} ep {:#04x}, {} ch x {} B, {} Hz", stream->interface, stream->alternate,
                        stream->endpoint, stream->channels, stream->subframe_size, rates));
        audio_phase = 1;
        audio_control(1);
    }
}

// ------------------------------------------------------------------ one frame

void Usb::frame_ref(DmaRef dma, bool pull_up) {
    // ms counts calls, one per frame, whether or not a device is connected. The due times in state
    // are in the same unit: bus reset comes 100 frames after attach, and the first request is
    // queued 20 frames later.
    ++ms;
    const bool connected = pull_up && plugged && (regs[0] & ctl::BUS_ON);
    if (!connected) {
        if (state.kind != HostState::Idle) {
            log("device gone");
            // Detached is reported only once the bus reset has been reached; a device that leaves
            // earlier is just logged.
            if (state.kind != HostState::Attached) events.emplace_back(UsbEvent::Detached{});
        }
        // Back to Idle, so a device that returns goes through attach, reset and enumeration again.
        // Queued MIDI for the old one is discarded.
        state = HostState{};
        transfer.reset();
        to_device.clear();
        audio_phase = 0;
        return;
    }
    // An 11-bit counter: 0x7FF is followed by 0.
    frame_number = (frame_number + 1) & 0x7FF;
    regs[0] |= ctl::FRAME_FLAG;
    switch (state.kind) {
    case HostState::Idle:
        log("pull-up: device attached");
        state = HostState{HostState::Attached, ms + 100, 0, {}};
        return;
    case HostState::Attached:
        if (ms < state.due) return;
        log("bus reset");
        reset_sie();
        host_address = 0;
        // Must come after reset_sie, which clears bus_flags; the other way round software would
        // not see the reset. The host address goes to 0 to match the device address cleared there.
        bus_flags = BUS_RESET;
        product.clear();
        state = HostState{HostState::Reset, ms + 20, 0, {}};
        return;
    case HostState::Reset:
        if (ms < state.due) return;
        start_step(0);
        return;
    case HostState::Enumerating: return enumerate(dma);
    case HostState::Configured: return exchange(dma);
    case HostState::Failed: return;
    }
}

void Usb::midi_out(DmaRef dma) {
    if (!midi_out_ep || to_device.empty()) return;
    const unsigned n = midi_out_ep & 0x0F;
    // Endpoint 0 is the control pipe: only a malformed descriptor names it.
    if (n == 0 || n > 4 || !answers(host_address) || (regs[0] & ctl::not_ready(n))) return;
    Endpoint& e = ep[n];
    // The events stay queued while the endpoint stalls, and go out once software lifts it.
    if (e.send_stall) {
        e.stall_sent = true;
        return;
    }
    // Software has not released the previous packet yet. Writing now would overwrite its buffer,
    // so the events wait for a later frame.
    if (e.received) return;
    // At most 16 events of 4 bytes, which fills one 64-byte packet; the rest follow in later
    // frames.
    const std::size_t count = std::min<std::size_t>(16, to_device.size());
    std::vector<uint8_t> bytes;
    bytes.reserve(count * 4);
    for (std::size_t k = 0; k < count; ++k) bytes.insert(bytes.end(), to_device[k].begin(), to_device[k].end());
    const uint32_t buf = out_buffer(n);
    for (std::size_t k = 0; k < bytes.size(); ++k) dma.dma_write8(buf + uint32_t(k), bytes[k]);
    e.count = uint16_t(bytes.size());
    e.received = true;
    out_flags |= uint16_t(1u << n);
    to_device.erase(to_device.begin(), to_device.begin() + std::ptrdiff_t(count));
    ++midi_out_count;
    log("OUT " + hex_list(bytes));
}

void Usb::exchange(DmaRef dma) {
    midi_out(dma);
    if (const unsigned n = midi_in_ep & 0x0F; midi_in_ep && n != 0) {
        InResult r = dev_in(dma, host_address, uint8_t(n));
        if (r.kind == InKind::Data) {
            ++midi_in_count;
            log("IN " + hex_list(r.data));
            // Splits the packet into 4-byte events and drops an incomplete tail: 10 bytes give two
            // events.
            for (std::size_t k = 0; k + 4 <= r.data.size(); k += 4)
                from_device.push_back({r.data[k], r.data[k + 1], r.data[k + 2], r.data[k + 3]});
        }
    }
    audio_step(dma);
}

}  // namespace zt9::soc::usb
