// The chip's peripheral block: emulated time and everything that turns time
// into events.
//
// `Periph` keeps the time base (`now`, counted in the chip's time units, and
// `clock`, the units per second; with one unit per cycle these are CPU cycles),
// six timers, the 10 ms system tick, the pacing of the audio output DMA and of
// the DIN MIDI receiver, the encoder stepping, the time-ordered input queue, the
// key matrix, the ADC, and the interrupt sources with their per-core enable and
// priority words. It owns the ZT-9's LED accounting (`leds::Leds`) and the
// KPX-37's panel (`kpx::Panel`) and connects them to the GPIO ports.
//
// The `Soc` owns one, routes the block's register addresses to `read` and
// `write`, moves it on with `advance` and acts on the returned `PeriphEvents`,
// and asks `pending_irq_for` which interrupt each core should take. It starts
// no thread and takes no lock.
//
// Every division by `clock` treats a clock of 0 as 1, and every product with a
// value the firmware or the host chose is taken in 128 bits and saturated, so
// no register value can wrap a deadline into the past.
#pragma once

#include "zt9/soc/action.hpp"
#include "zt9/soc/kpx.hpp"
#include "zt9/soc/leds.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace zt9::soc::periph {

// An absent deadline.
inline constexpr uint64_t NEVER = ~uint64_t{0};

// Power-on cycle rate.
inline constexpr uint64_t POWER_ON_CLOCK = 240'000'000;

// Interrupt numbers of the block's sources.
namespace irq {
inline constexpr uint8_t FAULT = 1;       // bus or instruction fault of core 0
inline constexpr uint8_t TICK = 3;        // system tick
inline constexpr uint8_t TIMER0 = 4;      // timers 0-3: 4-7
inline constexpr uint8_t USB0 = 8;        // USB host lines: 8, 9
inline constexpr uint8_t AUDIO = 11;      // audio output DMA
inline constexpr uint8_t SPI1 = 16;       // transfer done on the serial port at 0x11D00
inline constexpr uint8_t MIDI = 20;       // MIDI receiver line
inline constexpr uint8_t ADC = 24;        // ADC conversion done
inline constexpr uint8_t SERIAL_OUT = 37; // transfer done on the block at 0x11E00
inline constexpr uint8_t TIMER5 = 63;
inline constexpr uint8_t SOFT0 = 120;     // software interrupts 0-7: 120-127
}  // namespace irq

// What one `advance` reports to the SoC.
struct PeriphEvents {
    // A half of the audio output buffer is finished: its RAM address and its
    // number of 32-bit samples.
    bool audio_half = false;
    uint32_t audio_addr = 0;
    uint32_t audio_count = 0;
    // A received MIDI byte to be stored at that RAM address (receiver DMA).
    bool midi_byte = false;
    uint32_t midi_addr = 0;
    uint8_t midi_value = 0;
    // The periodic USB frame deadline passed.
    bool usb_frame = false;
    // The SoC's one-shot (watchdog) deadline passed.
    bool one_shot = false;

    friend bool operator==(const PeriphEvents&, const PeriphEvents&) = default;
};

// The interrupt a core should take.
struct IrqChoice {
    uint8_t source = 0;
    uint8_t priority = 0;
    friend bool operator==(const IrqChoice&, const IrqChoice&) = default;
};

// Timers 0..3 (0x10400 + 0x100 x k).
struct Timer {
    uint64_t start = 0;       // time at which the tick count was last restarted
    uint64_t offset = 0;      // ticks subtracted from the ticks elapsed since start
    uint64_t target = 0;      // ticks since start at which the next match falls
    uint64_t deadline = NEVER;
    uint32_t control = 0;     // bits 0-1 run mode, bits 4-7 prescaler index
    uint32_t period = 0;      // match value
    uint32_t base = 0;        // count at start
    bool running = false;
    bool pending = false;
};

// Timer 4 (0x10800): a free-running 24 MHz counter.
struct Timer4 {
    uint32_t control = 0;
    uint64_t start = 0;
    uint32_t compare = 0;     // stored and read back, no effect
};

// Timer 5 (0x10900): a 6 MHz periodic timer.
struct Timer5 {
    uint32_t control = 0;
    uint32_t period = 0;      // in 6 MHz ticks; 0 counts as 1
    uint64_t last = 0;        // start of the current period
    uint64_t deadline = NEVER;
    bool pending = false;
};

// The 10 ms system tick (0x1EEF2EC).
struct SysTick {
    uint32_t control = 0;     // 6 bits, bit 0 run
    uint64_t last = 0;
    uint64_t deadline = NEVER;
    uint32_t full_scale = 0;
    bool pending = false;
};

// The audio output DMA (0x12E00-0x12E20).
struct AudioDma {
    uint32_t control = 0;     // bit 11 run
    uint32_t half = 0;        // the half being played, 0 or 1
    uint16_t enables = 0;
    uint32_t status = 0;      // bits 4-7: finished-half flags
    uint8_t byte = 0;
    uint32_t buffer = 0;      // buffer address
    uint16_t length = 0;      // 32-bit samples per half
    uint64_t deadline = NEVER;
    uint64_t halves = 0;      // finished halves
};

// The DIN MIDI receiver: a UART at 31250 baud with receive DMA (0x12100-0x12128).
struct MidiRx {
    // Registers.
    uint32_t control = 0;
    bool idle_flag = false;
    bool threshold_flag = false;
    bool transmit_flag = false;
    uint32_t timeout = 0;     // idle timeout in 1/48 us
    uint32_t dma_start = 0;
    uint32_t dma_end = 0;
    uint16_t threshold = 0;
    uint32_t count_latch = 0;
    uint32_t write_index = 0;
    uint32_t received = 0;
    uint64_t idle_deadline = NEVER;
    bool line = false;
    // The bytes on their way (the world outside; a chip reset keeps them).
    std::deque<uint8_t> queue;
    uint64_t next_arrival = NEVER;
    uint64_t dropped = 0;
};

inline constexpr std::size_t MIDI_QUEUE_LIMIT = 3125;

// The ADC (0x13100, 0x13104).
struct Adc {
    uint32_t control = 0;
    bool done = false;
    uint16_t result = 0;
    bool line = false;
    uint64_t deadline = NEVER;  // KPX-37 conversion in flight
};

// GPIO registers the block keeps (0x50000-0x501FF).
struct Gpio {
    uint32_t port_a = 0;      // 0x50000 data
    uint32_t port_h = 0;      // 0x501C0 data
    uint32_t direction = 0;   // 0x50008: a set bit makes the pin an input
    uint32_t pull_up = 0;     // 0x50010
    uint32_t drive_lo = 0;    // 0x50018
    uint32_t drive_hi = 0;    // 0x5001C
    uint16_t row_shift = 0xFFFF;  // ZT-9 LED row shift register
    uint16_t row_latch = 0xFFFF;  // ZT-9 row latch: bit r = 0 makes row line r active
};

// One encoder's quadrature state.
struct Encoder {
    uint8_t phase = 0;        // 0..3
    int32_t steps = 0;        // counts still to make
    uint64_t next = 0;        // time of the next count
};

// A ZT-9 key's pressure ramp: the pressure at t is `to` when the duration is
// 0 or t >= start + duration, else from + (to - from) x (t - start) / duration
// (t before start counts as start).
struct Ramp {
    uint64_t start = 0;
    uint64_t duration = 0;
    float from = 0.0f;
    float to = 0.0f;
};

inline constexpr std::size_t ZT9_CONTROLS = 41;   // buttons 0-13, keys 14-40
inline constexpr std::size_t ENCODERS = 8;
inline constexpr std::size_t ADC_CHANNELS = 16;

struct Queued {
    uint64_t at = 0;
    Action action;
};

class Periph {
public:
    Periph();

    // ---- time base (the SoC and the run loops read and write these)
    uint64_t now = 0;
    uint64_t clock = POWER_ON_CLOCK;  // units per second
    uint64_t units_per_cycle = 1;     // 1, or 8 in measured mode
    // The cached next-event time: `advance` does nothing while `now` is below
    // it. 0 drops it (the next `advance` recomputes it; the run loops read a 0
    // as a request to end the current stretch).
    uint64_t deadline = 0;

    // ---- time jumps
    bool time_jumps = false;          // the machine's idle_skip option
    bool core0_in_handler = false;    // set by the machine before each interrupt check of core 0
    bool core1_reading = false;       // set by the SoC around each load of the second core
    bool core1_polls = false;         // set here, cleared by the machine
    uint64_t t4_core1_last = 0;       // time of the last timer-4 read by the second core
    uint32_t t4_core1_same = 0;       // its same-cycle count
    uint64_t t4_last = 0;             // time of the last timer-4 read
    uint32_t t4_polls = 0;            // its poll count
    uint64_t idle_skipped = 0;        // time that time jumps have skipped

    // ---- board
    bool kpx_board = false;           // false: the ZT-9

    // ---- timers and tick
    std::array<Timer, 4> timers{};
    Timer4 t4{};
    Timer5 t5{};
    SysTick tick{};

    // ---- interrupts
    // Enable and priority words: bank 0 for core 0 (0x1EEF300), bank 1 for
    // core 1 (0x1EEF500). Interrupt n is nibble n mod 8 of word n / 8: the
    // nibble's bit 0 enables it, its upper three bits are its priority.
    std::array<std::array<uint32_t, 32>, 2> enables{};
    uint8_t soft = 0;                 // software interrupts, bit k = interrupt 120 + k
    bool fault_pending = false;       // interrupt 1, set and cleared by the SoC
    std::array<bool, 2> usb_lines{};  // interrupts 8 and 9, the SoC's copy of the USB model's lines

    // ---- the SoC's block deadlines
    uint64_t spi1_done = NEVER;       // serial port at 0x11D00 (interrupt 16)
    bool spi1_pending = false;
    uint64_t serial_out_done = NEVER; // block at 0x11E00 (interrupt 37)
    bool serial_out_pending = false;
    uint64_t one_shot = NEVER;        // the watchdog
    uint64_t usb_frame = NEVER;       // periodic USB frame deadline
    uint64_t usb_period = 0;

    // ---- devices
    AudioDma audio{};
    MidiRx midi{};
    Adc adc{};
    Gpio gpio{};
    std::array<uint16_t, ADC_CHANNELS> channels{};  // ADC channel values
    bool adc_quiet = false;           // ZT9_ADC_QUIET: no noise on key readings
    uint32_t noise = 1;               // noise generator state

    // ---- the world outside (kept over a chip reset)
    std::array<bool, ZT9_CONTROLS> key_down{};
    std::array<Ramp, ZT9_CONTROLS> ramps{};
    uint8_t velocity = 100;           // velocity of the next ZT-9 key presses
    std::array<Encoder, ENCODERS> encoders{};
    std::deque<Queued> queue;         // queued inputs, in time order
    leds::Leds leds;                  // ZT-9 LED accounting
    kpx::Panel panel;                 // KPX-37 panel

    // ---- registers
    // The register's value, or nothing for an address this block does not
    // answer (the SoC's generic store answers then). A read of 0x10804 goes
    // through read_t4_count.
    std::optional<uint32_t> read(uint32_t addr);
    // True when the block handled the write (else the generic store keeps the
    // value). Drops the cached next-event time except for 0x10808, 0x10904, the
    // GPIO addresses other than 0x500C0 and, on the ZT-9, the ADC registers.
    bool write(uint32_t addr, uint32_t value);

    // ---- time
    // Adds n to now, processes every deadline that now reached and reports
    // what the SoC must do.
    PeriphEvents advance(uint64_t n);
    // The earliest deadline (NEVER when there is none).
    uint64_t next_event() const;
    // The wait-for-interrupt hook: with time jumps on and no source pending,
    // moves now to just before the next event. Returns the new now.
    uint64_t idle();
    // Timer 4's count; with time jumps on, repeated polling by core 0 outside
    // a handler moves now on, and same-instant polling by core 1 sets
    // core1_polls.
    uint32_t read_t4_count();
    // The cycle count that devices are handed: now in cycles, at least 1.
    uint64_t cycle() const;

    // ---- interrupts
    // The interrupt the core (0, else 1) should take: the highest-priority
    // enabled pending source, ties going by the chip's fixed order.
    std::optional<IrqChoice> pending_irq_for(unsigned core) const;
    // Whether the source's pending flag is set (enables not looked at).
    bool source_pending(unsigned source) const;
    // Whether any source's pending flag is set (enables not looked at). Inline: run loops ask it
    // before every instruction.
    bool any_pending() const {
        if (fault_pending | tick.pending | t5.pending | spi1_pending | serial_out_pending | midi.line | adc.line |
            usb_lines[0] | usb_lines[1] | (soft != 0) | ((audio.status & 0xF0) != 0))
            return true;
        for (const Timer& t : timers)
            if (t.pending) return true;
        return false;
    }
    bool enabled(unsigned core, unsigned source) const;
    uint8_t priority(unsigned core, unsigned source) const;

    // ---- inputs
    // Carries the action out now.
    void apply(const Action& action);
    // Queues the action for time `at`, after every entry at or before that time.
    void schedule(uint64_t at, const Action& action);
    // The ZT-9 matrix word (bits 0-5) for the active row lines.
    uint32_t closed_rows() const;
    // The ZT-9 key-pressure reading (0..1023) of an ADC channel, or nothing
    // when the channel does not read the matrix. Steps the noise generator.
    std::optional<uint16_t> row_reading(unsigned channel);
    // The pressure (0..1) of ZT-9 control `index` now.
    float pressure(unsigned index) const;
    // KPX-37 GPIO input words (0x50004, 0x501C4).
    uint32_t kpx_pa_in() const;
    uint32_t kpx_ph_in() const;

    // ---- the SoC's side
    // One byte from the serial port at 0x11E00 into the shift register: the
    // ZT-9's row shift register (most significant bit first) or the KPX-37's
    // shift chain.
    void shift_in(uint8_t byte);
    // The ZT-9 LED drive state: driven columns and the row latch.
    leds::Drive drive() const;
    // Sets a deadline of the SoC's blocks and lowers the cached next-event
    // time to it.
    void set_spi1_done(uint64_t at);
    void set_serial_out_done(uint64_t at);
    void set_one_shot(uint64_t at);
    void set_usb_frame(uint64_t at, uint64_t period);
    // ZT-9 LED levels (credited up to now): lit shares since the last look,
    // and the smoothed levels that start a new look period.
    leds::Levels led_peek();
    leds::Levels led_shown();

    // Power-on state of the registers, keeping time and the world outside:
    // now, clock, queued MIDI bytes and inputs, keys, velocity, ADC channel
    // values, encoders, LED accounts, the panel, the board flag, the USB frame
    // deadline and the SoC's block deadlines.
    void chip_reset();

private:
    uint64_t clk() const { return clock ? clock : 1; }
    void drop() { deadline = 0; }
    void lower(uint64_t at) { deadline = at < deadline ? at : deadline; }

    // Timers 0..3.
    uint32_t timer_count(const Timer& t) const;
    uint64_t timer_time(const Timer& t, uint64_t ticks) const;
    void timer_fold(Timer& t);
    void timer_restart(Timer& t);
    void timer_stop(Timer& t);
    void timer_write(unsigned k, unsigned reg, uint32_t value);
    void timer_match(Timer& t);
    uint64_t t5_interval() const;
    uint64_t tick_period() const;
    uint64_t audio_interval() const;
    uint64_t midi_frame() const;

    bool audio_irq() const;
    void midi_line();
    void midi_arrival(PeriphEvents& ev);
    void adc_write(uint32_t value);
    void gpio_write(uint32_t addr, uint32_t value);
    void step_encoders();
    void apply_key(unsigned index, uint8_t state);
    uint64_t from_us(uint64_t microseconds) const;
};

}  // namespace zt9::soc::periph
