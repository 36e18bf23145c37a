// The chip's USB device controller and the host at the other end of the cable.
//
// The firmware carries its own USB device stack. It sees a block of 32-bit
// registers at 0x11800-0x1183F, an internal register file (the SIE registers)
// that it reaches one byte at a time through the command register 0x11804,
// and endpoint buffers in its own RAM. `Usb` models that controller together
// with a host that notices the firmware's pull-up, resets the bus, enumerates
// and configures the device on endpoint 0, and then once a millisecond
// exchanges USB-MIDI event packets with the device's bulk endpoints and,
// when asked, reads its isochronous audio stream.
//
// The `Soc` owns one: it routes the register window here (`read`, `write`),
// calls `frame` once per millisecond with itself as the DMA view, and turns
// `irq_lines` into interrupts 8 and 9. Only an embedding program that wants a
// cable plugs the host in (`plug`); an unplugged `Usb` keeps its registers as
// plain storage and never completes an SIE access.
//
// The embedding program reaches the host between slices, on the machine's
// thread: `midi_send` / `midi_take` for MIDI, `take_events` for what the host
// saw, `wanted_rate` and the sample list for USB audio.
//
// Tracing (`ZT9_USB_TRACE` present when plugged) writes "usb {:6}: {}" lines
// to standard error.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zt9::soc::usb {

inline constexpr uint32_t BASE = 0x11800;
inline constexpr uint32_t LAST = 0x1183F;

// Control word bits (0x11800).
namespace ctl {
inline constexpr uint32_t BUS_ON = 1u << 0;
inline constexpr uint32_t ENABLE = 1u << 2;
inline constexpr uint32_t FRAME_IE = 1u << 10;
inline constexpr uint32_t EVENT_IE = 1u << 11;
inline constexpr uint32_t FRAME_CLEAR = 1u << 12;
inline constexpr uint32_t FRAME_FLAG = 1u << 13;
inline constexpr uint32_t PENDING = 1u << 14;
// Bit 19 + n: endpoint n (1..4) answers NAK.
constexpr uint32_t not_ready(unsigned n) { return 1u << (19 + n); }
}  // namespace ctl

// SIE register numbers.
namespace sie {
inline constexpr uint8_t ADDR = 0x00, POWER = 0x01, IN_FLAGS = 0x02, OUT_FLAGS = 0x04, BUS_FLAGS = 0x06;
inline constexpr uint8_t IN_IE = 0x07, OUT_IE = 0x09, BUS_IE = 0x0B, FRAME = 0x0C, INDEX = 0x0E;
inline constexpr uint8_t IN_MAXP = 0x10, STATUS = 0x11, IN_CTL2 = 0x12, OUT_MAXP = 0x13, OUT_STATUS = 0x14;
inline constexpr uint8_t OUT_CTL2 = 0x15, COUNT = 0x16;
// Command word: register number in bits 8-13, bit 14 read, data in bits 0-7.
inline constexpr uint32_t READ = 1u << 14;
inline constexpr uint32_t DONE = 1u << 15;
constexpr uint32_t read_cmd(uint8_t reg) { return READ | uint32_t{reg} << 8; }
constexpr uint32_t write_cmd(uint8_t reg, uint8_t data) { return uint32_t{reg} << 8 | data; }
}  // namespace sie

// Bus flag of a bus reset.
inline constexpr uint8_t BUS_RESET = 4;
// Attempts at one stage of a control transfer before it is given up (1 a frame).
inline constexpr uint32_t RETRY_LIMIT = 5000;
// Address the host gives the device.
inline constexpr uint8_t DEVICE_ADDRESS = 9;
// What a device's system-exclusive message may grow to while it is received;
// bytes beyond it are dropped (the message still ends when its end arrives).
inline constexpr std::size_t SYSEX_LIMIT = 1u << 20;

// The chip's byte view of its memory, as the controller's DMA reaches it.
template <class D>
concept Dma = requires(D& d, uint32_t a, uint8_t b) {
    { d.dma_read8(a) } -> std::convertible_to<uint8_t>;
    d.dma_write8(a, b);
};

// A reference to any `Dma`, so that the host's body is compiled once.
class DmaRef {
public:
    template <Dma D>
        requires(!std::same_as<D, DmaRef>)
    DmaRef(D& d)  // NOLINT: converts from every Dma
        : obj_(&d),
          rd_([](void* o, uint32_t a) { return uint8_t(static_cast<D*>(o)->dma_read8(a)); }),
          wr_([](void* o, uint32_t a, uint8_t v) { static_cast<D*>(o)->dma_write8(a, v); }) {}
    uint8_t dma_read8(uint32_t a) const { return rd_(obj_, a); }
    void dma_write8(uint32_t a, uint8_t v) const { wr_(obj_, a, v); }

private:
    void* obj_;
    uint8_t (*rd_)(void*, uint32_t);
    void (*wr_)(void*, uint32_t, uint8_t);
};

// ------------------------------------------------------------------ what the host reports

class UsbEvent {
public:
    // A device that had been reset or enumerated went away.
    struct Detached {
        bool operator==(const Detached&) const = default;
    };
    // Enumeration finished.
    struct Configured {
        std::string product;  // UTF-8; the device's characters are U+0000..U+00FF
        uint16_t vid = 0;
        uint16_t pid = 0;
        bool operator==(const Configured&) const = default;
    };
    // Enumeration failed with that message.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    using Kind = std::variant<Detached, Configured, Failed>;

    UsbEvent(Detached e) : kind_(e) {}
    UsbEvent(Configured e) : kind_(std::move(e)) {}
    UsbEvent(Failed e) : kind_(std::move(e)) {}

    const Kind& kind() const { return kind_; }
    template <class T>
    const T* get_if() const { return std::get_if<T>(&kind_); }

    // `Detached`, `Configured { product: "P", vid: 4660, pid: 171 }`,
    // `Failed("text")`: texts quoted and escaped, numbers in decimal.
    std::string debug() const;

    bool operator==(const UsbEvent&) const = default;

private:
    Kind kind_;
};

// ------------------------------------------------------------------ host records

enum class Stage : uint8_t { Setup, DataIn, DataOut, StatusOut, StatusIn };
std::string_view stage_name(Stage s);

struct HostState {
    enum Kind : uint8_t { Idle, Attached, Reset, Enumerating, Configured, Failed };
    Kind kind = Idle;
    uint64_t due = 0;     // Attached, Reset: the millisecond it moves on
    uint8_t step = 0;     // Enumerating: 0..7
    std::string message;  // Failed
};

// A control transfer in progress.
struct Ctl {
    std::array<uint8_t, 8> setup{};
    uint64_t expected = 0;       // the SETUP length
    std::vector<uint8_t> in;     // IN data read so far
    std::vector<uint8_t> out;    // data to send
    uint32_t retries = 0;
    bool absent = false;         // the last attempt found no device at the address
    Stage stage = Stage::Setup;

    uint8_t request_type() const { return setup[0]; }
    uint16_t length() const { return uint16_t(setup[6] | setup[7] << 8); }
    // (request type << 8) | request, as messages name it.
    uint16_t code() const { return uint16_t(setup[0] << 8 | setup[1]); }
    static Ctl make(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                    std::vector<uint8_t> out = {});
};

// What `Usb::control` gives.
struct Done {
    std::vector<uint8_t> data;
};
struct Running {};
using ControlResult = std::variant<Running, Done, std::string>;

// What `Usb::dev_in` gives.
enum class InKind : uint8_t { Data, Nak, Stall, NoAnswer };
struct InResult {
    InKind kind = InKind::NoAnswer;
    std::vector<uint8_t> data;
};

// One endpoint's record; the flags hold 0 or 1.
struct Endpoint {
    uint16_t count = 0;
    uint8_t in_maxp = 0, out_maxp = 0;
    uint8_t in_ctl2 = 0, out_ctl2 = 0;  // bit 6 of in_ctl2: an isochronous IN endpoint
    bool send_ready = false;
    bool received = false;
    bool data_end = false;
    bool send_stall = false;
    bool stall_sent = false;
    bool setup_end = false;
    bool underrun = false;
    bool iso() const { return in_ctl2 & 0x40; }
    bool operator==(const Endpoint&) const = default;
};

// A device's isochronous audio IN stream.
struct AudioStream {
    std::vector<uint32_t> rates;  // discrete sampling frequencies
    bool continuous = false;      // a range instead of a list
    uint32_t minimum = 0, maximum = 0;
    uint16_t max_packet = 0;
    bool frequency_control = false;  // the device takes SET_CUR of the sampling frequency
    uint8_t interface = 0, alternate = 0;
    uint8_t endpoint = 0;         // with bit 7; 0 while none was seen
    uint8_t channels = 0;
    uint8_t subframe_size = 0;    // bytes per sample

    bool offers(uint32_t rate) const;
    // The rate the stream runs at when the device is not asked for one: the
    // first listed, else the range minimum, else 0.
    uint32_t default_rate() const;
    bool operator==(const AudioStream&) const = default;
};

// The first audio-streaming alternate setting with an isochronous IN endpoint,
// its class-specific endpoint descriptor and no isochronous OUT endpoint.
std::optional<AudioStream> find_audio(std::span<const uint8_t> config);

// The MIDI-streaming interface's bulk endpoints (addresses, 0 = none).
struct MidiEndpoints {
    uint8_t in = 0;
    uint8_t out = 0;
};
MidiEndpoints find_midi(std::span<const uint8_t> config);

// The value of ZT9_USB_SIE_NS: a decimal u64 (one leading "+" allowed); absent,
// empty, any other character or an overflow give 1000.
uint64_t parse_sie_ns(const char* text);
// Cycles one SIE access takes: clock x ns / 10^9 (product modulo 2^64), at least 1.
uint64_t sie_cost_for(uint64_t clock_hz, uint64_t ns);

// "[0a, ff]".
std::string hex_list(std::span<const uint8_t> bytes);

// ------------------------------------------------------------------ the controller and host

using Packet = std::array<uint8_t, 4>;

class Usb {
public:
    // ---- attachment
    bool plugged = false;
    bool trace = false;
    uint64_t sie_cost = 1;

    // ---- controller
    std::array<uint32_t, 16> regs{};  // word i at 0x11800 + 4 i; regs[0] is the control word
    uint32_t command = 0;             // last value written to 0x11804
    uint8_t sie_result = 0;
    uint64_t sie_ready = 0;

    // ---- SIE registers
    uint8_t function_address = 0;
    uint8_t power = 0;
    uint16_t in_flags = 0, out_flags = 0;
    uint8_t bus_flags = 0;
    uint16_t in_enables = 0, out_enables = 0;
    uint8_t bus_enables = 0;
    uint8_t index = 0;
    std::array<Endpoint, 5> ep{};
    uint16_t frame_number = 0;

    // ---- host
    uint8_t host_address = 0;
    HostState state;
    std::optional<Ctl> transfer;
    std::vector<uint8_t> device_descriptor;
    std::vector<uint8_t> config_descriptor;
    std::string product;              // UTF-8
    uint16_t language = 0;
    uint8_t midi_in_ep = 0, midi_out_ep = 0;
    uint64_t ms = 0;                  // frames since creation

    // ---- queues
    std::deque<Packet> to_device;     // filled by the embedding program (midi_send)
    std::deque<Packet> from_device;   // emptied by the embedding program (midi_take)
    std::vector<uint8_t> sysex;       // the system-exclusive message being received
    std::vector<UsbEvent> events;

    // ---- audio
    std::optional<uint32_t> wanted_rate;
    std::optional<AudioStream> stream;
    uint8_t audio_phase = 0;          // 0 off, 1 SET_INTERFACE, 2 SET_CUR, 3 streaming
    uint32_t stream_rate = 0;
    std::vector<int16_t> samples;

    // ---- counters
    uint64_t sie_accesses = 0;
    uint64_t midi_out_count = 0;      // MIDI OUT transactions delivered
    uint64_t midi_in_count = 0;       // MIDI IN transactions with data
    uint64_t iso_packets = 0, iso_empty = 0, iso_underruns = 0;

    // Plugs the host in: SIE cost from ZT9_USB_SIE_NS, trace from ZT9_USB_TRACE.
    void plug(uint64_t clock_hz);

    // What a chip reset leaves: a fresh host that keeps the wanted audio rate,
    // the sample list, the stream rate and the isochronous counters, plugged
    // again with `clock_hz` when this one was plugged.
    Usb after_chip_reset(uint64_t clock_hz) &&;

    // ---- registers (32-bit; `now` is the cycle count)
    uint32_t read(uint32_t addr, uint64_t now) const;
    void write(uint32_t addr, uint32_t value, uint64_t now);
    // (frame line, event line).
    std::array<bool, 2> irq_lines() const;

    // ---- one millisecond of the host
    template <Dma D>
    void frame(D& dma, bool pull_up) {
        frame_ref(DmaRef(dma), pull_up);
    }
    void frame_ref(DmaRef dma, bool pull_up);

    // ---- the pieces of a frame
    ControlResult control(DmaRef dma);
    InResult dev_in(DmaRef dma, uint8_t address, uint8_t n);
    void start_step(uint8_t step);
    void fail(std::string message);
    void log(std::string_view text) const;
    void audio_control(uint8_t phase);
    void audio_frame(std::span<const uint8_t> data);

    // ---- MIDI, for the embedding program
    // One MIDI message into USB-MIDI event packets on cable 0, appended to
    // `to_device`.
    void midi_send(std::span<const uint8_t> message);
    // Empties `from_device` into complete MIDI messages, in the order their
    // last packet arrived; an unfinished system-exclusive message waits in
    // `sysex`.
    std::vector<std::vector<uint8_t>> midi_take();
    // The events seen since the last call.
    std::vector<UsbEvent> take_events() { return std::exchange(events, {}); }

    // Whether the device answers at `address` now.
    bool answers(uint8_t address) const {
        return plugged && (regs[0] & ctl::ENABLE) && function_address == address;
    }

private:
    bool pending() const;
    uint8_t sie_read(uint8_t reg);
    void sie_write(uint8_t reg, uint8_t data);
    void reset_sie();
    void enumerate(DmaRef dma);
    void configured();
    void exchange(DmaRef dma);
    void audio_step(DmaRef dma);
    void midi_out(DmaRef dma);
    uint32_t in_length(unsigned n) const;
    uint32_t in_buffer(unsigned n) const;
    uint32_t out_buffer(unsigned n) const;
};

}  // namespace zt9::soc::usb
