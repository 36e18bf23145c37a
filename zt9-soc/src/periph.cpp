/*
 * Keeps the simulated time of the peripherals and raises their interrupts. Timers, ADC, audio,
 * MIDI and scheduled inputs hold absolute deadlines in clock units, with NEVER for none. advance()
 * moves time on and returns at once while now is before the cached deadline; otherwise it serves
 * what is due and caches next_event() again. Register reads work counts out from now instead of
 * stepping them, and register writes change the state that advance() uses. Pending flags are
 * gathered per core by pending_irq_for(). Scheduled actions move keys, encoders and analog inputs,
 * which the GPIO and ADC registers then show.
 */
#include "zt9/soc/periph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zt9::soc::periph {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr uint64_t TIMER_HZ = 24'000'000;  // timers 0-4
constexpr uint64_t T5_HZ = 6'000'000;

// Timer clock dividers by prescaler index (control bits 4-7).
constexpr std::array<uint64_t, 16> PRESCALE = {1,   4,    16,   64,    2,   8,    32,   128,
                                               256, 1024, 4096, 16384, 512, 2048, 8192, 32768};

// NEVER is both the largest time and the mark for "not armed". A delay too long to represent
// therefore never fires, where a wrapped sum would land in the past and fire at once.
constexpr uint64_t sat(u128 v) { return v >= NEVER ? NEVER : static_cast<uint64_t>(v); }
constexpr uint64_t add_sat(uint64_t a, uint64_t b) { return a > NEVER - b ? NEVER : a + b; }
// floor(a x b / c) for c > 0, saturated.
constexpr uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c) {
    // The product is formed in 128 bits and divided before it is narrowed, so two large 64-bit
    // factors lose nothing on the way.
    return sat(static_cast<u128>(a) * b / c);
}
constexpr uint64_t at_least_1(uint64_t v) { return v ? v : 1; }

bool due(uint64_t deadline, uint64_t now) { return deadline != NEVER && now >= deadline; }

// Encoder lines of the ZT-9 matrix word: on row line `row`, bit `bit` is
// closed while the encoder's phase A (phase 1 or 2) or B (phase 2 or 3) is on.
struct EncoderLine {
    uint8_t row, bit, encoder;
    bool phase_b;
};
constexpr std::array<EncoderLine, 14> ENCODER_LINES = {{
    {0, 0, 0, false}, {0, 5, 6, false}, {1, 0, 0, true}, {1, 5, 6, true}, {2, 0, 1, false},
    {3, 0, 1, true},  {4, 0, 5, false}, {5, 0, 5, true}, {6, 0, 4, false}, {7, 0, 4, true},
    {8, 0, 3, false}, {8, 1, 2, false}, {9, 0, 3, true}, {9, 1, 2, true},
}};

// Phases 0, 1, 2, 3 give A/B as off/off, on/off, on/on, off/on. One line changes per step, and the
// order of the changes tells the direction.
bool phase_on(uint8_t phase, bool phase_b) {
    phase &= 3;
    return phase_b ? (phase == 2 || phase == 3) : (phase == 1 || phase == 2);
}

// Tie order of sources of equal priority.
constexpr std::array<uint8_t, 22> IRQ_ORDER = {
    irq::FAULT, irq::TIMER5, irq::TICK, irq::SPI1, irq::ADC, irq::SERIAL_OUT, irq::MIDI, 8,
    9,          4,           5,         6,         7,        irq::AUDIO,      120,       121,
    122,        123,         124,       125,       126,      127};

bool adc_quiet_from_env() {
    // The variable is looked up once per process, on the first call; changing it later has no
    // effect on Periph objects built afterwards.
    static const bool quiet = std::getenv("ZT9_ADC_QUIET") != nullptr;
    return quiet;
}

}  // namespace

Periph::Periph() {
    channels.fill(512);
    channels[3] = 640;
    channels[4] = 900;
    adc_quiet = adc_quiet_from_env();
}

// ---------------------------------------------------------------- time

uint64_t Periph::cycle() const { return std::max<uint64_t>(1, now / at_least_1(units_per_cycle)); }

uint64_t Periph::from_us(uint64_t microseconds) const { return mul_div(clk(), microseconds, 1'000'000); }

// Converts a period in 6 MHz ticks to clock units: a period of 6000 is 1 ms, or clk() / 1000.
// Period 0 counts as 1 and the result is at least 1, so that a reload moves the deadline forward.
uint64_t Periph::t5_interval() const {
    return at_least_1(mul_div(std::max<uint32_t>(t5.period, 1), clk(), T5_HZ));
}

uint64_t Periph::tick_period() const { return at_least_1(clk() / 100); }

// The length counts 4-byte words, two to a frame, and anything under 3 is taken as one frame. A
// frame lasts 544 / 512 / 46875 s, so a length of 256 means 128 frames and 136 / 46875 s, about
// 2.9 ms.
uint64_t Periph::audio_interval() const {
    uint64_t m = audio.length >= 3 ? audio.length : 2;
    uint64_t frames = audio.length < 3 ? 1 : m / 2;
    u128 ticks = static_cast<u128>(frames) * clk() * 544 / 512;
    return at_least_1(sat(ticks / 46875));
}

// Ten bits for each byte at 31250 bits per second, which is 320 µs.
uint64_t Periph::midi_frame() const { return at_least_1(mul_div(clk(), 10, 31250)); }

// Has to cover every deadline that advance() serves. One left out would not wake the slow path and
// would wait until some other event came due. Only the front of the action queue is looked at,
// because schedule() keeps it sorted.
uint64_t Periph::next_event() const {
    uint64_t e = NEVER;
    auto take = [&](uint64_t d) { e = std::min(e, d); };
    take(t5.deadline);
    take(audio.deadline);
    take(tick.deadline);
    take(spi1_done);
    take(serial_out_done);
    take(adc.deadline);
    take(midi.next_arrival);
    take(midi.idle_deadline);
    take(usb_frame);
    take(one_shot);
    for (const Timer& t : timers) take(t.deadline);
    if (!queue.empty()) take(queue.front().at);
    for (const Encoder& enc : encoders)
        if (enc.steps != 0) take(enc.next);
    return e;
}

PeriphEvents Periph::advance(uint64_t n) {
    PeriphEvents ev;
    now = add_sat(now, n);
    // The fast path trusts the cached deadline alone. Code that arms something earlier must lower
    // the cache too; setting it to 0 sends the next call through the full check.
    if (now < deadline) return ev;

    if (due(t5.deadline, now)) {
        t5.pending = true;
        uint64_t d = t5_interval();
        t5.last = t5.deadline;
        // Reloading from the old deadline, not from now, keeps late calls from adding drift. If a
        // whole period was missed as well, the matches merge into one and the phase restarts: with
        // interval 100 and deadline 1000, now 1030 gives 1100, but now 1250 gives 1350.
        t5.deadline = add_sat(t5.deadline, d);
        if (t5.deadline <= now) {
            t5.last = now;
            t5.deadline = add_sat(now, d);
        }
    }
    if (due(serial_out_done, now)) {
        serial_out_pending = true;
        serial_out_done = NEVER;
    }
    if (due(spi1_done, now)) {
        spi1_pending = true;
        spi1_done = NEVER;
    }
    if (due(adc.deadline, now)) {
        adc.deadline = NEVER;
        adc.done = true;
        // The interrupt line follows bit 5 of the control value at the moment the conversion ends,
        // while done is set either way.
        adc.line = (adc.control >> 5) & 1;
    }
    for (Timer& t : timers)
        if (due(t.deadline, now)) timer_match(t);
    if (due(tick.deadline, now)) {
        tick.pending = true;
        uint64_t p = tick_period();
        tick.last = tick.deadline;
        tick.deadline = add_sat(tick.deadline, p);
        // Unlike timer 5, last stays at the old deadline here even when periods were missed. The
        // count register copes with that by capping the elapsed time at one period.
        if (tick.deadline <= now) tick.deadline = add_sat(now, p);
    }
    if (due(audio.deadline, now)) {
        uint32_t m = audio.length >= 3 ? audio.length : 2;
        ev.audio_half = true;
        // Reports the half that was current up to this deadline, before the flip below. With m =
        // 128, half 0 is at the buffer's start and half 1 is 512 bytes further on.
        ev.audio_addr = audio.buffer + audio.half * m * 4;
        ev.audio_count = m;
        if (audio.enables & 0x00F) audio.status |= 0x10;
        if (audio.enables & 0x0F0) audio.status |= 0x20;
        if (audio.enables & 0xF00) audio.status |= 0x40;
        audio.status |= 0x80;
        audio.half ^= 1;
        // There is no jump to now: after a long step the new deadline may already be past,
        // next_event() returns it, and the next advance() reports the following half. Each call
        // reports at most one half, and none is skipped.
        audio.deadline = add_sat(audio.deadline, audio_interval());
        ++audio.halves;
    }
    if (due(midi.next_arrival, now)) midi_arrival(ev);
    if (due(usb_frame, now)) {
        ev.usb_frame = true;
        uint64_t p = at_least_1(usb_period);
        usb_frame = add_sat(usb_frame, p);
        if (usb_frame <= now) usb_frame = add_sat(now, p);
    }
    if (due(one_shot, now)) {
        ev.one_shot = true;
        one_shot = NEVER;
    }
    // Tested after midi_arrival(), so that a byte received at this same moment first pushes the
    // idle deadline on.
    if (due(midi.idle_deadline, now)) {
        midi.idle_deadline = NEVER;
        if (midi.control & 1) {
            midi.idle_flag = true;
            midi_line();
        }
    }
    step_encoders();
    while (!queue.empty() && queue.front().at <= now) {
        // The action is copied because pop_front() destroys the queue entry it came from.
        Action a = queue.front().action;
        queue.pop_front();
        apply(a);
    }
    deadline = next_event();
    return ev;
}

uint64_t Periph::idle() {
    if (!time_jumps || any_pending()) return now;
    uint64_t e = next_event();
    // Stops one unit short of the event, so that the event still comes due inside advance(). With
    // now 1000 and the next event at 5000, time becomes 4999 and 3999 units are counted as
    // skipped. A gap of one unit leaves nothing to skip.
    if (e != NEVER && e > now && e - now > 1) {
        idle_skipped += e - 1 - now;
        now = e - 1;
        drop();
    }
    return now;
}

uint32_t Periph::read_t4_count() {
    if ((t4.control & 1) == 0) return 0;
    if (time_jumps && core1_reading) {
        if (now == t4_core1_last) {
            if (t4_core1_same < std::numeric_limits<uint32_t>::max()) ++t4_core1_same;
        } else {
            t4_core1_same = 0;
        }
        t4_core1_last = now;
        // Core 1 is only flagged as polling; time is not moved for it. The first read at a new
        // time sets the run to 0, so the third read at that same time raises the flag.
        if (t4_core1_same > 1) core1_polls = true;
    } else if (time_jumps && !core0_in_handler) {
        // A time before the last read (time put back by a trial run) counts as far.
        if (now < t4_last || now - t4_last > 63) {
            t4_polls = 0;
        } else {
            if (t4_polls < std::numeric_limits<uint32_t>::max()) ++t4_polls;
            if (t4_polls > 1) {
                // Once core 0 has made two more reads, each within 63 units of the one before, the
                // loop is taken as waiting and time jumps. The jump ends before the next event and
                // is also held under 20 µs, which bounds how far a loop waiting for a certain
                // count can overshoot it.
                uint64_t e = std::min(next_event(), add_sat(now, clk() / 50'000));
                if (e > now && e - now > 1) {
                    idle_skipped += e - 1 - now;
                    now = e - 1;
                    drop();
                }
            }
        }
        // Taken after the jump, so the skipped time does not count as a gap and the run of polls
        // goes on.
        t4_last = now;
    }
    uint64_t since = now >= t4.start ? now - t4.start : 0;
    return static_cast<uint32_t>(static_cast<u128>(since) * TIMER_HZ / clk());
}

// ---------------------------------------------------------------- timers 0..3

uint32_t Periph::timer_count(const Timer& t) const {
    if (!t.running) return t.base;
    uint64_t since = now >= t.start ? now - t.start : 0;
    u128 elapsed = static_cast<u128>(since) * TIMER_HZ /
                   (static_cast<u128>(clk()) * PRESCALE[(t.control >> 4) & 15]);
    // After a match, start stays put and offset takes the ticks already used up. With period 1000
    // and a start from 0, the first match sets offset to 1000, so 1250 elapsed ticks read as 250.
    // Keeping one start avoids adding up a rounding error per period.
    return t.base + static_cast<uint32_t>(elapsed) - static_cast<uint32_t>(t.offset);
}

uint64_t Periph::timer_time(const Timer& t, uint64_t ticks) const {
    u128 scaled = static_cast<u128>(ticks) * PRESCALE[(t.control >> 4) & 15];  // below 2^80
    // Tests by division whether the product below would pass 128 bits; such a time is too far off
    // to happen.
    if (scaled != 0 && static_cast<u128>(clk()) > ~static_cast<u128>(0) / scaled) return NEVER;
    u128 product = scaled * clk();
    // Rounds up so that timer_count() has really reached the target at the deadline. At 100 units
    // per µs, one undivided tick is 4.17 units: at 4 the count is still 0, at 5 it is 1.
    u128 units = product / TIMER_HZ + (product % TIMER_HZ != 0 ? 1 : 0);
    return add_sat(t.start, sat(units));
}

void Periph::timer_fold(Timer& t) {
    // Saves the running count before something it depends on changes. timer_stop() does not do
    // this itself, so a caller that wants to keep the count folds first.
    if (t.running) t.base = timer_count(t);
}

void Periph::timer_restart(Timer& t) {
    t.start = now;
    t.offset = 0;
    // The target is the number of ticks still to go: period 1000 with base 400 gives 600. A base
    // at or past the period matches after one tick instead of running on through the 32-bit range.
    t.target = t.base < t.period ? t.period - t.base : 1;
    t.deadline = timer_time(t, t.target);
    t.running = true;
}

void Periph::timer_stop(Timer& t) {
    t.running = false;
    t.deadline = NEVER;
}

void Periph::timer_match(Timer& t) {
    t.pending = true;
    t.base = 0;
    t.offset = t.target;
    t.target = add_sat(t.target, std::max<uint32_t>(t.period, 1));
    t.deadline = timer_time(t, t.target);
    // Even the next match is already past, so time moved by more than a period. The missed matches
    // share the one pending flag and the count starts again from now.
    if (now >= t.deadline) {
        if (t.period != 0 && (t.control & 3) != 0) {
            t.start = now;
            t.offset = 0;
            t.target = t.period;
            t.deadline = timer_time(t, t.target);
        } else {
            timer_stop(t);
        }
    }
}

void Periph::timer_write(unsigned k, unsigned reg, uint32_t value) {
    Timer& t = timers[k];
    switch (reg) {
    case 0: {
        if (value & (1u << 14)) t.pending = false;
        uint32_t control = value & ~0xC000u;
        // A write that only acknowledges through bit 14 ends here, so clearing the interrupt does
        // not disturb the count or its phase.
        if (control == t.control) return;
        // Must come before the new control value is stored, because the elapsed ticks have to be
        // worked out with the old prescaler.
        timer_fold(t);
        t.control = control;
        if ((control & 3) != 0 && t.period != 0)
            timer_restart(t);
        else
            timer_stop(t);
        return;
    }
    case 4:
        t.base = value;
        if ((t.control & 3) != 0 && t.period != 0)
            timer_restart(t);
        else
            timer_stop(t);
        return;
    case 8:
        timer_fold(t);
        t.period = value;
        if (value != 0 && (t.control & 3) != 0)
            timer_restart(t);
        else
            timer_stop(t);
        return;
    }
}

// ---------------------------------------------------------------- interrupts

bool Periph::enabled(unsigned core, unsigned source) const {
    if (source >= 256) return false;
    const auto& bank = enables[core == 0 ? 0 : 1];
    // Each source has four bits, eight sources to a word: the lowest is the enable and the upper
    // three are the priority. Source 13 is in word 1, with its enable at bit 20 and its priority
    // in bits 21 to 23.
    return (bank[source / 8] >> (4 * (source % 8))) & 1;
}

uint8_t Periph::priority(unsigned core, unsigned source) const {
    if (source >= 256) return 0;
    const auto& bank = enables[core == 0 ? 0 : 1];
    return static_cast<uint8_t>((bank[source / 8] >> (4 * (source % 8) + 1)) & 7);
}

// Follows the status bits directly, so the interrupt stays pending until software clears them
// through 0x12E08 or drops control bit 11.
bool Periph::audio_irq() const { return (audio.status & 0xF0) != 0 && (audio.control & (1u << 11)); }

bool Periph::source_pending(unsigned source) const {
    switch (source) {
    case irq::FAULT: return fault_pending;
    case irq::TICK: return tick.pending;
    case 4: case 5: case 6: case 7: return timers[source - 4].pending;
    case 8: case 9: return usb_lines[source - 8];
    case irq::AUDIO: return audio_irq();
    case irq::SPI1: return spi1_pending;
    case irq::MIDI: return midi.line;
    case irq::ADC: return adc.line;
    case irq::SERIAL_OUT: return serial_out_pending;
    case irq::TIMER5: return t5.pending;
    default:
        if (source >= irq::SOFT0 && source < irq::SOFT0 + 8) return (soft >> (source - irq::SOFT0)) & 1;
        return false;
    }
}

std::optional<IrqChoice> Periph::pending_irq_for(unsigned core) const {
    // Nothing pending is the common case, and cheap to see.
    if (!any_pending()) return std::nullopt;
    std::optional<IrqChoice> best;
    for (uint8_t s : IRQ_ORDER) {
        // A fault is offered to core 0 only, whatever core 1 has enabled.
        if (s == irq::FAULT && core != 0) continue;
        if (!source_pending(s) || !enabled(core, s)) continue;
        uint8_t p = priority(core, s);
        // The strict comparison keeps the earlier entry of IRQ_ORDER on a tie: if TIMER5 and TICK
        // both have priority 3, TIMER5 is chosen.
        if (!best || p > best->priority) best = IrqChoice{s, p};
    }
    return best;
}

// ---------------------------------------------------------------- MIDI receiver

void Periph::midi_line() {
    // The line is derived from the flags and their enable bits, not latched, so this has to run
    // after a change to either.
    uint32_t c = midi.control;
    midi.line = (((c >> 3) & 1) && midi.threshold_flag) || (((c >> 5) & 1) && midi.idle_flag) ||
                (((c >> 2) & 1) && midi.transmit_flag);
}

void Periph::midi_arrival(PeriphEvents& ev) {
    if (midi.queue.empty()) {
        midi.next_arrival = NEVER;
        return;
    }
    uint8_t byte = midi.queue.front();
    midi.queue.pop_front();
    // Counted from the previous arrival, not from now, so queued bytes keep their spacing of one
    // frame even when advance() is called late.
    midi.next_arrival = midi.queue.empty() ? NEVER : add_sat(midi.next_arrival, midi_frame());
    // With an end below the start the subtraction wraps to a huge number, which the upper limit in
    // the test below then rejects. Without a usable buffer the byte is still consumed, and counted
    // as dropped.
    uint32_t size = midi.dma_end - midi.dma_start;
    if ((midi.control & 1) && (midi.control & 0x40) && size >= 1 && size <= 65536) {
        // A buffer made smaller under a running receiver keeps the index inside it.
        midi.write_index %= size;
        ev.midi_byte = true;
        ev.midi_addr = midi.dma_start + midi.write_index;
        ev.midi_value = byte;
        midi.write_index = (midi.write_index + 1) % size;
        if (midi.received < std::numeric_limits<uint32_t>::max()) ++midi.received;
        if (midi.threshold != 0 && midi.received >= midi.threshold) midi.threshold_flag = true;
        // The timeout is in 48 MHz ticks, so 48000 means 1 ms, but it is never shorter than one
        // frame. Each received byte sets the deadline anew, so the idle flag needs a real gap
        // after the last one.
        uint64_t idle = std::max(mul_div(midi.timeout, clk(), 48'000'000), midi_frame());
        midi.idle_deadline = add_sat(now, at_least_1(idle));
        midi_line();
    } else {
        ++midi.dropped;
    }
}

// ---------------------------------------------------------------- inputs

float Periph::pressure(unsigned index) const {
    if (index >= ZT9_CONTROLS) return 0.0f;
    const Ramp& r = ramps[index];
    if (r.duration == 0 || now >= add_sat(r.start, r.duration)) return r.to;
    // Time can be put back to before the ramp began; the share is then 0 instead of an unsigned
    // difference that wraps.
    uint64_t t = std::max(now, r.start);
    double share = static_cast<double>(t - r.start) / static_cast<double>(r.duration);
    return static_cast<float>(r.from + (static_cast<double>(r.to) - r.from) * share);
}

void Periph::apply_key(unsigned index, uint8_t state) {
    if (index >= ZT9_CONTROLS) return;
    bool down = state != 0;
    if (down == key_down[index]) return;
    // The ramp starts from the pressure of this moment, so a key released halfway through its
    // press falls from there without a jump. A repeated state has already returned above and does
    // not restart the ramp.
    Ramp r{now, 0, pressure(index), 0.0f};
    if (!down) {
        r.duration = from_us(8000);
    } else if (index < 14) {
        r.duration = from_us(1500);
        r.to = 1.0f;
    } else {
        r.duration = from_us(1500);
        // Velocity 127 gives full pressure 1.0 and velocity 64 gives about 0.67; even the softest
        // hit stays above 0.33.
        r.to = static_cast<float>(0.33 + 0.67 * velocity / 127.0);
    }
    ramps[index] = r;
    key_down[index] = down;
}

void Periph::apply(const Action& action) {
    drop();
    switch (action.kind) {
    case Action::Kind::Key:
        if (kpx_board)
            panel.key(action.index, static_cast<uint8_t>(action.value), now, clk());
        else
            apply_key(action.index, static_cast<uint8_t>(action.value));
        return;
    case Action::Kind::Encoder: {
        unsigned count = kpx_board ? 8 : 7;
        if (action.index >= count) return;
        Encoder& e = encoders[action.index];
        // One click is four phase steps, with the sign turned round: 2 clicks add -8, which
        // step_encoders() works back to 0. The sum is made in 64 bits and then clamped, so many
        // queued clicks cannot overflow.
        int64_t steps = int64_t{e.steps} - int64_t{action.clicks()} * 4;
        e.steps = static_cast<int32_t>(std::clamp<int64_t>(steps, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max()));
        e.next = now;
        return;
    }
    case Action::Kind::Analog:
        if (kpx_board)
            panel.set_analog(action.index, action.value);
        else if (action.index < ADC_CHANNELS)
            channels[action.index] = std::min<uint16_t>(action.value, 1023);
        return;
    case Action::Kind::Midi:
        if (midi.queue.size() >= MIDI_QUEUE_LIMIT) {
            ++midi.dropped;
            return;
        }
        // The first byte needs a full frame to arrive. Later ones only join the queue, since
        // midi_arrival() sets the next arrival as it takes each byte out.
        if (midi.queue.empty()) midi.next_arrival = std::min(midi.next_arrival, add_sat(now, midi_frame()));
        midi.queue.push_back(action.byte());
        return;
    case Action::Kind::KeyDelay:
        panel.key_delay_us = action.word;
        return;
    case Action::Kind::Velocity:
        velocity = static_cast<uint8_t>(std::clamp<unsigned>(action.index, 1, 127));
        return;
    case Action::Kind::Pressure: {
        unsigned k = action.index;
        // Only a held key from index 14 up takes a pressure change; on a released one the new ramp
        // would make it read as pressed.
        if (kpx_board || k < 14 || k >= ZT9_CONTROLS || !key_down[k]) return;
        unsigned v = std::clamp<unsigned>(action.value, 1, 127);
        ramps[k] = Ramp{now, from_us(20000), pressure(k), static_cast<float>(0.33 + 0.67 * v / 127.0)};
        return;
    }
    }
}

void Periph::schedule(uint64_t at, const Action& action) {
    // upper_bound places a new action behind those with the same time, so actions for one moment
    // are applied in the order they were scheduled.
    auto it = std::upper_bound(queue.begin(), queue.end(), at,
                               [](uint64_t t, const Queued& q) { return t < q.at; });
    queue.insert(it, Queued{at, action});
    drop();
}

void Periph::step_encoders() {
    // A step lasts 4 ms on the KPX board and 2 ms otherwise, so a click of four steps takes about
    // 16 or 8 ms. An encoder makes at most one step per call, so a long time jump does not hide a
    // phase from the scan.
    uint64_t step = at_least_1(kpx_board ? clk() / 250 : clk() / 500);
    for (Encoder& e : encoders) {
        if (e.steps == 0 || e.next > now) continue;
        if (e.steps > 0) {
            e.phase = (e.phase + 1) & 3;
            --e.steps;
        } else {
            e.phase = (e.phase + 3) & 3;
            ++e.steps;
        }
        e.next = add_sat(now, step);
    }
}

uint32_t Periph::closed_rows() const {
    uint32_t m = 0;
    for (std::size_t r = 0; r < leds::ROW_LINES; ++r) {
        // A row is selected by a 0 in the latch. Several rows may be selected at once, and their
        // closed contacts are then ORed together.
        if ((gpio.row_latch >> r) & 1) continue;
        for (std::size_t c = 0; c < leds::COLUMNS; ++c) {
            int8_t k = leds::POSITIONS[r][c];
            if (k != leds::NO_CONTROL && key_down[static_cast<std::size_t>(k)]) m |= 1u << (c + 1);
        }
        for (const EncoderLine& l : ENCODER_LINES)
            if (l.row == r && phase_on(encoders[l.encoder].phase, l.phase_b)) m |= 1u << l.bit;
    }
    return m;
}

std::optional<uint16_t> Periph::row_reading(unsigned channel) {
    if (channel > 1) return std::nullopt;
    const std::size_t column = channel == 0 ? 2 : 3;  // columns 3 and 4
    const unsigned pin = channel == 0 ? 7 : 8;         // port A bits 7 and 8
    double source;
    if ((gpio.direction >> pin) & 1) {
        // An input pin without its pull-up has no source for the divider, so the caller falls back
        // to the stored channel value.
        if (((gpio.pull_up >> pin) & 1) == 0) return std::nullopt;
        source = 10000;
    } else if (((gpio.port_a >> pin) & 1) == 0) {
        return 0;
    } else {
        bool hi = (gpio.drive_hi >> pin) & 1;
        bool lo = (gpio.drive_lo >> pin) & 1;
        source = hi ? (lo ? 35 : 51) : (lo ? 132 : 312);
    }
    double v = 1023;
    for (std::size_t r = 0; r < leds::ROW_LINES; ++r) {
        if ((gpio.row_latch >> r) & 1) continue;
        int8_t k = leds::POSITIONS[r][column];
        if (k == leds::NO_CONTROL) continue;
        double p = pressure(static_cast<unsigned>(k));
        double reading = 1023;
        if (p > 0.001) {
            double t = 100 * std::pow(std::min(p, 1.0), -3.06);
            // A voltage divider in which t falls as pressure rises. At full pressure t is 100, so
            // the pull-up source of 10000 reads about 194 and a source of 51 reads about 740. An
            // untouched key stays at 1023.
            reading = 837 * t / (source + t) + 186;
        }
        // The selected rows share the column, and the lowest reading, from the strongest pull,
        // wins.
        v = std::min(v, reading);
    }
    // Gives a repeatable jitter of -1, 0 or 1. The state moves on even when the jitter is not
    // applied, and an open column keeps a steady 1023.
    noise = noise * 1103515245u + 12345u;
    int n = static_cast<int>((noise >> 16) % 3) - 1;
    if (!adc_quiet && v < 1023) v += n;
    return static_cast<uint16_t>(std::clamp(std::round(v), 0.0, 1023.0));
}

uint32_t Periph::kpx_pa_in() const {
    std::array<uint8_t, kpx::ENCODER_COUNT> phases{};
    for (std::size_t i = 0; i < phases.size(); ++i) phases[i] = encoders[i].phase;
    return kpx::pa_in(gpio.port_a, panel.rows(now, phases));
}

uint32_t Periph::kpx_ph_in() const {
    std::array<uint8_t, kpx::ENCODER_COUNT> phases{};
    for (std::size_t i = 0; i < phases.size(); ++i) phases[i] = encoders[i].phase;
    return kpx::ph_in(gpio.port_h, panel.rows(now, phases));
}

// ---------------------------------------------------------------- ADC and GPIO

void Periph::adc_write(uint32_t value) {
    adc.control = value;
    if ((value & 0x40) == 0) return;
    // Bit 6 without bit 4 acknowledges: it clears done and lowers the line without starting a
    // conversion.
    if ((value & 0x10) == 0) {
        adc.done = false;
        if (adc.line) {
            adc.line = false;
            drop();
        }
        return;
    }
    unsigned channel = (value >> 8) & 15;
    if (kpx_board) {
        std::optional<uint16_t> in = panel.adc_input(channel);
        adc.result = in ? *in : channels[channel];
        adc.done = false;
        adc.line = false;
        // The input was sampled just above, at the start; done is set only after 40 µs, when
        // advance() reaches this deadline. The other board finishes its conversion within the
        // write itself.
        adc.deadline = add_sat(now, at_least_1(clk() / 25'000));
        return;
    }
    std::optional<uint16_t> r = row_reading(channel);
    adc.result = r ? *r : channels[channel];
    adc.done = true;
    bool line = (value >> 5) & 1;
    if (line != adc.line) {
        adc.line = line;
        drop();
    }
}

void Periph::gpio_write(uint32_t addr, uint32_t value) {
    switch (addr) {
    case 0x50000: {
        uint32_t old = gpio.port_a;
        auto rose = [&](unsigned bit) { return !((old >> bit) & 1) && ((value >> bit) & 1); };
        if (kpx_board) {
            gpio.port_a = value;
            if (rose(1)) panel.latch();
            return;
        }
        // The time up to now has to be credited with the old pin state, so this comes before the
        // port or the row latch changes.
        leds.credit(now, drive());
        gpio.port_a = value;
        // The shift comes before the latch: a write that raises bits 3 and 1 together latches the
        // bit it has just shifted in. Only rising edges count, so writing the same value again
        // does nothing.
        if (rose(3)) gpio.row_shift = static_cast<uint16_t>((gpio.row_shift << 1) | ((value >> 4) & 1));
        if (rose(1)) gpio.row_latch = gpio.row_shift;
        return;
    }
    case 0x501C0:
        if (!kpx_board) leds.credit(now, drive());
        gpio.port_h = value;
        return;
    case 0x50008: gpio.direction = value; return;
    case 0x50010: gpio.pull_up = value; return;
    case 0x50018: gpio.drive_lo = value; return;
    case 0x5001C: gpio.drive_hi = value; return;
    }
}

// On the matrix board this has the effect of eight clocks on port A bit 3, highest bit first. The
// rows change only when bit 1 latches them.
void Periph::shift_in(uint8_t byte) {
    if (kpx_board)
        panel.shift_in(byte);
    else
        gpio.row_shift = static_cast<uint16_t>((gpio.row_shift << 8) | byte);
}

leds::Drive Periph::drive() const {
    return leds::Drive{leds::columns_of(gpio.port_a, gpio.port_h), gpio.row_latch};
}

leds::Levels Periph::led_peek() { return leds.peek(now, drive()); }

leds::Levels Periph::led_shown() { return leds.shown(now, drive(), clk()); }

// ---------------------------------------------------------------- the SoC's deadlines

void Periph::set_spi1_done(uint64_t at) {
    // Storing the time is not enough, because advance() first looks at the cached deadline alone;
    // lower() has to be given the new time too.
    spi1_done = at;
    lower(at);
}

void Periph::set_serial_out_done(uint64_t at) {
    serial_out_done = at;
    lower(at);
}

void Periph::set_one_shot(uint64_t at) {
    one_shot = at;
    lower(at);
}

void Periph::set_usb_frame(uint64_t at, uint64_t period) {
    usb_frame = at;
    usb_period = period;
    lower(at);
}

// ---------------------------------------------------------------- registers

std::optional<uint32_t> Periph::read(uint32_t addr) {
    if (addr & 3) return std::nullopt;
    if (addr >= 0x10400 && addr < 0x10800) {
        const Timer& t = timers[(addr - 0x10400) >> 8];
        switch (addr & 0xFF) {
        case 0: return t.control | (uint32_t{t.pending} << 15);
        case 4: return timer_count(t);
        case 8: return t.period;
        }
        return std::nullopt;
    }
    if (addr >= 0x1EEF300 && addr < 0x1EEF380) return enables[0][(addr - 0x1EEF300) / 4];
    if (addr >= 0x1EEF500 && addr < 0x1EEF580) return enables[1][(addr - 0x1EEF500) / 4];
    switch (addr) {
    case 0x10800: return t4.control;
    case 0x10804: return read_t4_count();
    case 0x10808: return t4.compare;
    case 0x10900: return t5.control | (uint32_t{t5.pending} << 15);
    case 0x10904: {
        if ((t5.control & 1) == 0 || t5.deadline == NEVER) return 0;
        uint64_t since = now >= t5.last ? now - t5.last : 0;
        u128 ticks = static_cast<u128>(since) * T5_HZ / clk();
        // The remainder keeps the count within the current period even if more than one has passed
        // since last, or the period was shortened meanwhile.
        return static_cast<uint32_t>(ticks % std::max<uint32_t>(t5.period, 1));
    }
    case 0x10908: return t5.period;
    case 0x1EEF2EC: return tick.control | (uint32_t{tick.pending} << 7);
    case 0x1EEF2F0: {
        if ((tick.control & 1) == 0) return 0;
        uint64_t p = tick_period();
        // Capped at one period, so a late reload shows at most full_scale. Half a period with
        // full_scale 1000 reads as 500.
        uint64_t since = std::min(now >= tick.last ? now - tick.last : 0, p);
        return static_cast<uint32_t>(static_cast<u128>(since) * tick.full_scale / p);
    }
    case 0x1EEF2F4: return tick.full_scale;
    case 0x1EEF3A0: return soft;
    case 0x1EEF3A4: return 0;
    case 0x12100:
        return (midi.control & 0x37F) | (uint32_t{midi.idle_flag} << 11) |
               (uint32_t{midi.threshold_flag} << 14) | (uint32_t{midi.transmit_flag} << 15);
    case 0x12110: return midi.timeout;
    case 0x1211C: return midi.dma_start;
    case 0x12120: return midi.dma_end;
    case 0x12124: return midi.threshold;
    case 0x12128: return midi.count_latch;
    case 0x12E00: return audio.control | (audio.half << 15);
    case 0x12E04: return audio.enables;
    case 0x12E08: return audio.status;
    case 0x12E0C: return audio.byte;
    case 0x12E1C: return audio.buffer;
    case 0x12E20: return audio.length;
    case 0x13100: return (adc.control & ~0x80u) | (uint32_t{adc.done} << 7);
    case 0x13104: return adc.result;
    case 0x50000: return gpio.port_a;
    case 0x50004: {
        if (kpx_board) return kpx_pa_in();
        uint32_t m = closed_rows();
        // Contacts read active low: a closed one clears its bit. Matrix bit 0 appears at port bit
        // 1 and bits 1 to 4 at port bits 5 to 8, so matrix bit 3 alone gives 0xFF7F.
        uint32_t low = 0xFFFF;
        if (m & 1) low &= ~1u;
        for (unsigned c = 1; c <= 4; ++c)
            if ((m >> c) & 1) low &= ~(1u << (4 + c));
        return (gpio.port_a & 0xFFFF0000u) | low;
    }
    case 0x50044:
        if (kpx_board) return std::nullopt;
        return (closed_rows() >> 5) & 1 ? 0xFF7Fu : 0xFFFFu;
    case 0x501C0: return gpio.port_h;
    case 0x501C4:
        if (kpx_board) return kpx_ph_in();
        return std::nullopt;
    }
    return std::nullopt;
}

bool Periph::write(uint32_t addr, uint32_t value) {
    bool gpio_addr = addr >= 0x50000 && addr < 0x50200;
    bool adc_addr = addr >= 0x13100 && addr < 0x13120;
    // These writes do not call drop() here. On the matrix board adc_write() calls it itself when
    // the line changes; on the KPX board it sets a deadline without doing so, which is why that
    // case is left out.
    bool keeps = addr == 0x10808 || addr == 0x10904 || (gpio_addr && addr != 0x500C0) ||
                 (adc_addr && !kpx_board);
    if (!keeps) drop();
    if (addr & 3) return false;

    if (addr >= 0x10400 && addr < 0x10800) {
        unsigned reg = addr & 0xFF;
        if (reg != 0 && reg != 4 && reg != 8) return false;
        timer_write((addr - 0x10400) >> 8, reg, value);
        return true;
    }
    if (addr >= 0x1EEF300 && addr < 0x1EEF380) {
        enables[0][(addr - 0x1EEF300) / 4] = value;
        return true;
    }
    if (addr >= 0x1EEF500 && addr < 0x1EEF580) {
        enables[1][(addr - 0x1EEF500) / 4] = value;
        return true;
    }
    if (gpio_addr) {
        gpio_write(addr, value);
        // read() has no case for the direction, pull-up and drive registers, so false leaves their
        // values to the generic store although gpio_write() has acted on them.
        return addr == 0x50000 || addr == 0x501C0;
    }
    switch (addr) {
    case 0x10800: {
        bool rising = !(t4.control & 1) && (value & 1);
        t4.control = value & ~(1u << 14);
        if (rising) t4.start = now;
        return true;
    }
    case 0x10804: t4.start = now; return true;
    case 0x10808: t4.compare = value; return true;
    case 0x10900: {
        if (value & (1u << 14)) t5.pending = false;
        bool was = t5.control & 1;
        t5.control = value & ~0xC000u;
        if ((t5.control & 1) == 0) {
            t5.deadline = NEVER;
        } else if (!was) {
            t5.last = now;
            t5.deadline = add_sat(now, t5_interval());
        }
        return true;
    }
    case 0x10904: return true;
    // The running deadline stays as it is; the new period takes effect at the next reload or
    // start.
    case 0x10908: t5.period = value; return true;
    case 0x1EEF2EC: {
        if (value & (1u << 6)) tick.pending = false;
        bool was = tick.control & 1;
        tick.control = value & 0x3F;
        if ((tick.control & 1) == 0) {
            tick.deadline = NEVER;
        } else if (!was) {
            tick.last = now;
            tick.deadline = add_sat(now, tick_period());
        }
        return true;
    }
    case 0x1EEF2F0:
        tick.last = now;
        if ((tick.control & 1) && tick.deadline != NEVER) tick.deadline = add_sat(now, tick_period());
        return true;
    case 0x1EEF2F4: tick.full_scale = value; return true;
    case 0x1EEF3A0: soft |= static_cast<uint8_t>(value); return true;
    // Setting and clearing have separate addresses, so one bit can change without a read first:
    // with soft at 0x05, writing 0x04 here leaves 0x01.
    case 0x1EEF3A4: soft &= static_cast<uint8_t>(~value); return true;
    case 0x12100:
        if (value & 0x80) {
            // Latching and zeroing in one write means that later bytes count towards the next
            // reading and the next threshold.
            midi.count_latch = midi.received;
            midi.received = 0;
        }
        // The flags are cleared through bits 10, 12 and 13 but read at bits 11, 14 and 15, so
        // writing a read value back clears none of them.
        if (value & 0x400) midi.idle_flag = false;
        if (value & 0x1000) midi.threshold_flag = false;
        if (value & 0x2000) midi.transmit_flag = false;
        midi.control = value & 0x37F;
        midi_line();
        return true;
    case 0x12108:
        midi.transmit_flag = true;
        midi_line();
        return false;  // the generic store keeps the byte
    case 0x12110: midi.timeout = value; return true;
    case 0x1211C:
        midi.dma_start = value;
        // The index belongs to the old buffer. Moving only the end keeps it, and midi_arrival()
        // wraps it into the new size.
        midi.write_index = 0;
        return true;
    case 0x12120: midi.dma_end = value; return true;
    case 0x12124: midi.threshold = static_cast<uint16_t>(value); return true;
    case 0x12E00: {
        bool was = audio.control & (1u << 11);
        audio.control = value & 0x7FFF;
        if ((audio.control & (1u << 11)) == 0) {
            audio.deadline = NEVER;
        } else if (!was) {
            // Only switching bit 11 on restarts at half 0; rewriting control while audio runs
            // leaves the half and its deadline alone.
            audio.half = 0;
            audio.deadline = add_sat(now, audio_interval());
        }
        return true;
    }
    case 0x12E04: audio.enables = static_cast<uint16_t>(value); return true;
    // Writing a 1 clears: bits 0 to 3 of the value clear status bits 4 to 7, so 0x8 removes 0x80
    // and leaves the others pending.
    case 0x12E08: audio.status &= ~((value & 0xF) << 4); return true;
    case 0x12E0C: audio.byte = static_cast<uint8_t>(value); return true;
    case 0x12E1C: audio.buffer = value; return true;
    case 0x12E20: audio.length = static_cast<uint16_t>(value); return true;
    case 0x13100: adc_write(value); return true;
    }
    return false;
}

// ---------------------------------------------------------------- chip reset

void Periph::chip_reset() {
    if (!kpx_board) leds.credit(now, drive());  // the lit time up to the reset still counts
    // Only chip state is reset. Time, held keys, encoder positions, analog channels and scheduled
    // actions belong to the world outside and carry on.
    timers = {};
    t4 = {};
    t5 = {};
    tick = {};
    enables = {};
    soft = 0;
    fault_pending = false;
    usb_lines = {};
    spi1_pending = false;
    serial_out_pending = false;
    audio = {};
    // Bytes still on their way come from outside the chip and outlive the reset. The queue and
    // next_arrival are carried over together, since waiting bytes need an arrival time to be taken
    // out.
    MidiRx fresh;
    fresh.queue = std::move(midi.queue);
    fresh.next_arrival = midi.next_arrival;
    fresh.dropped = midi.dropped;
    midi = std::move(fresh);
    adc = {};
    gpio = {};
    drop();
}

}  // namespace zt9::soc::periph
