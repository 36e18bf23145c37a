/*
 * Runs the two cores of the chip against its devices. Machine::run_slice gives cpu0 a budget
 * through run_blocks, then gives cpu1 the time that passed, and more when cpu0 waits for it.
 * run_blocks alternates device updates, interrupt entry, the idle-loop skipper and stretches of
 * instructions. The skipper runs the code on a ProbeBus whose effects can be undone, and jumps
 * whole loop periods once the state repeats. core1_quiet tells it how far it may go past a slice
 * without cpu1 noticing; the LoopSkip record is what they share.
 */
#include "zt9/soc/machine.hpp"

#include "zt9/core/fastloop.hpp"
#include "zt9/core/interp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zt9::soc::machine {

using core::Cpu;
using core::CoreError;

static_assert(core::ClockBus<Soc>);
static_assert(core::ClockBus<Core1Bus>);

namespace {

__extension__ typedef unsigned __int128 u128;

uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Chip time in whole milliseconds.
uint64_t time_ms(const Soc& soc) {
    // A clock of 0 counts as 1 to avoid the division by zero; the product is 128 bits wide because
    // now * 1000 can pass 64 bits.
    uint64_t clock = soc.periph.clock ? soc.periph.clock : 1;
    return static_cast<uint64_t>(static_cast<u128>(soc.periph.now) * 1000 / clock);
}

bool dual_trace() {
    static const bool on = std::getenv("ZT9_DUAL_TRACE") != nullptr;
    return on;
}

std::string fault_text(const CoreError& e, uint32_t pc) { return fmt::format("{} at pc {:#010x}", e.debug(), pc); }

bool in_main(const Soc& soc, uint32_t a, uint64_t width) {
    // The offset wraps in 32 bits for addresses below MAIN_BASE and is then widened, so that off +
    // width cannot wrap. A 4-byte access that starts 2 bytes before the end is outside.
    uint64_t off = uint32_t(a - MAIN_BASE);
    return off + width <= soc.main.size();
}

// The byte at `a` in main RAM, RAM2 or RAM3 (in this order); none elsewhere.
std::optional<uint8_t> ram_byte(const Soc& soc, uint32_t a) {
    if (a - MAIN_BASE < soc.main.size()) return soc.main.bytes[a - MAIN_BASE];
    if (a - RAM2_BASE < soc.ram2.size()) return soc.ram2.bytes[a - RAM2_BASE];
    if (a - RAM3_BASE < soc.ram3.size()) return soc.ram3.bytes[a - RAM3_BASE];
    return std::nullopt;
}

// ---------------------------------------------------------------- core state saves

// Everything of a core that running it changes, apart from its caches.
struct CoreSave {
    std::optional<uint8_t> loop_reg;
    std::vector<core::Redirect> redirects;
    std::vector<uint8_t> nesting;
    std::array<uint32_t, 16> r{};
    uint64_t executed = 0;
    std::optional<std::string_view> slow_record;
    uint64_t machine_word = 0;
    std::optional<core::HeldPair> held_pair;
    uint32_t pc = 0, sp = 0, ssp = 0, usp = 0, user_history = 0, rets = 0;
    uint32_t loop_start = 0, loop_end = 0, loop_count = 0, flags = 0;
    std::array<uint32_t, 7> sr{};
    uint32_t brk_pending = 0;
    bool user_stack = false, ie = false, nest_ok = false;
};

// Must list the same fields as CoreSave and restore(). A field that stepping changes but that is
// missing here would keep its value from an abandoned probe.
CoreSave save(const Cpu& c) {
    CoreSave s;
    s.loop_reg = c.loop_reg;
    s.redirects = c.redirects;
    s.nesting = c.nesting;
    s.r = c.r;
    s.executed = c.executed;
    s.slow_record = c.slow_record;
    s.machine_word = c.machine_word;
    s.held_pair = c.held_pair;
    s.pc = c.pc;
    s.sp = c.sp;
    s.ssp = c.ssp;
    s.usp = c.usp;
    s.user_history = c.user_history;
    s.rets = c.rets;
    s.loop_start = c.loop_start;
    s.loop_end = c.loop_end;
    s.loop_count = c.loop_count;
    s.flags = c.flags;
    s.sr = c.sr;
    s.brk_pending = c.brk_pending;
    s.user_stack = c.user_stack;
    s.ie = c.ie;
    s.nest_ok = c.nest_ok;
    return s;
}

void restore(Cpu& c, CoreSave&& s) {
    c.loop_reg = s.loop_reg;
    c.redirects = std::move(s.redirects);
    c.nesting = std::move(s.nesting);
    c.r = s.r;
    c.executed = s.executed;
    c.slow_record = s.slow_record;
    c.machine_word = s.machine_word;
    c.held_pair = std::move(s.held_pair);
    c.pc = s.pc;
    c.sp = s.sp;
    c.ssp = s.ssp;
    c.usp = s.usp;
    c.user_history = s.user_history;
    c.rets = s.rets;
    c.loop_start = s.loop_start;
    c.loop_end = s.loop_end;
    c.loop_count = s.loop_count;
    c.flags = s.flags;
    c.sr = s.sr;
    c.brk_pending = s.brk_pending;
    c.user_stack = s.user_stack;
    c.ie = s.ie;
    c.nest_ok = s.nest_ok;
}

// Puts back the old words of a store list, the last entry first.
void undo_stores(Soc& soc, const std::vector<std::pair<uint32_t, uint32_t>>& stores) {
    // With a word that went 5, 6, 7 the list holds 5 and then 6; going backwards writes 6 and then
    // 5, so the oldest value stands.
    for (auto it = stores.rbegin(); it != stores.rend(); ++it) {
        uint32_t off = it->first;
        for (uint32_t i = 0; i < 4 && off + uint64_t{i} < soc.main.size(); ++i)
            soc.main.bytes[off + i] = uint8_t(it->second >> (8 * i));
    }
}

// ---------------------------------------------------------------- cpu1's memory operations

// The store of `Core1Bus` (and of `QuietBus`): true when a chip reset is
// requested afterwards (the bus then stops).
bool core1_store8(Soc& soc, uint32_t a, uint8_t v) {
    uint32_t off = a - MAIN_BASE;
    if (off < soc.main.size())
        soc.main.write8(off, v);
    else
        soc.write8_slow(a, v);
    return soc.reset_pending;
}

bool core1_store16(Soc& soc, uint32_t a, uint16_t v) {
    uint32_t off = a - MAIN_BASE;
    // An odd address takes the slow path even in main RAM; in the measured mode it is reported as
    // misaligned first.
    if (a & 1) {
        if (soc.measured && off < soc.main.size()) soc.misaligned(2, a);
        soc.write16_slow(a, v);
    } else if (in_main(soc, a, 2)) {
        soc.main.write16(off, v);
    } else {
        soc.write16_slow(a, v);
    }
    return soc.reset_pending;
}

bool core1_store32(Soc& soc, uint32_t a, uint32_t v) {
    uint32_t off = a - MAIN_BASE;
    // In the measured mode a misaligned word store lands on the aligned word below: an offset of 6
    // writes the word at 4. Otherwise the store goes to the address as given.
    if (soc.measured && (a & 3) && in_main(soc, a & ~3u, 4)) {
        soc.misaligned(4, a);
        soc.main.write32(off & ~3u, v);
    } else if (in_main(soc, a, 4)) {
        soc.main.write32(off, v);
    } else {
        soc.write32_slow(a, v);
    }
    return soc.reset_pending;
}

uint32_t core1_fetch(Soc& soc, uint32_t a) {
    if (in_main(soc, a, 4)) return soc.main.read32(a - MAIN_BASE);
    // Reached in main RAM only when the four bytes run past its end, since the test above takes
    // misaligned fetches that fit.
    if (soc.measured && (a & 3) && in_main(soc, a & ~3u, 4)) {
        soc.misaligned(4, a);
        return soc.main.read32((a & ~3u) - MAIN_BASE);
    }
    uint32_t n = a - XIP_BASE;
    if (soc.xip_readable(n)) return soc.xip_read32(n);
    return soc.core1_read32(a);
}

// A data word as cpu1 reads its handler table: main RAM, the flash window
// (a cache miss charged to cpu1), anything else through the slow path.
uint32_t core1_table_word(Soc& soc, uint32_t a) {
    if (in_main(soc, a, 4)) return soc.main.read32(a - MAIN_BASE);
    uint32_t n = a - XIP_BASE;
    if (soc.xip_readable(n)) {
        soc.xip_touch(a, true);
        return soc.xip_read32(n);
    }
    return soc.read32_slow(a);
}

// ---------------------------------------------------------------- probe helpers

void put(PeriphKey& k, uint64_t v) {
    // Adding a value to periph_key may need a larger CAPACITY; the assert catches this in debug
    // builds alone.
    assert(k.size < PeriphKey::CAPACITY);
    k.words[k.size++] = v;
}

// Gathers the device state that must be equal for two visits of a loop to count as the same. The
// current time is left out, as it moves with each instruction and no visit would ever match.
// Device state that a loop can change without it showing here would let try_skip jump over real
// progress, so new state of that kind has to be added.
PeriphKey periph_key(const Soc& soc, const HwLock& lock) {
    const periph::Periph& p = soc.periph;
    PeriphKey k;
    for (const periph::Timer& t : p.timers) {
        put(k, t.start);
        put(k, t.offset);
        put(k, t.target);
        put(k, t.deadline);
        put(k, t.control);
        put(k, t.period);
        put(k, t.base);
        put(k, uint64_t{t.running} | uint64_t{t.pending} << 1);
    }
    put(k, p.t4.control);
    put(k, p.t4.start);
    put(k, p.t4.compare);
    put(k, p.t5.control);
    put(k, p.t5.period);
    put(k, p.t5.last);
    put(k, p.t5.deadline);
    put(k, p.t5.pending);
    put(k, p.tick.control);
    put(k, p.tick.last);
    put(k, p.tick.deadline);
    put(k, p.tick.full_scale);
    put(k, p.tick.pending);
    for (const auto& bank : p.enables)
        for (size_t i = 0; i < bank.size(); i += 2) put(k, uint64_t{bank[i]} | uint64_t{bank[i + 1]} << 32);
    put(k, uint64_t{p.soft} | uint64_t{p.fault_pending} << 8 | uint64_t{p.usb_lines[0]} << 9 |
               uint64_t{p.usb_lines[1]} << 10 | uint64_t{p.spi1_pending} << 11 |
               uint64_t{p.serial_out_pending} << 12);
    put(k, p.spi1_done);
    put(k, p.serial_out_done);
    put(k, p.one_shot);
    put(k, p.usb_frame);
    put(k, p.usb_period);
    put(k, p.audio.control);
    put(k, p.audio.half);
    put(k, p.audio.enables);
    put(k, p.audio.status);
    put(k, p.audio.byte);
    put(k, p.audio.buffer);
    put(k, p.audio.length);
    put(k, p.audio.deadline);
    put(k, p.audio.halves);
    const periph::MidiRx& m = p.midi;
    put(k, m.control);
    put(k, uint64_t{m.idle_flag} | uint64_t{m.threshold_flag} << 1 | uint64_t{m.transmit_flag} << 2 |
               uint64_t{m.line} << 3);
    put(k, m.timeout);
    put(k, m.dma_start);
    put(k, m.dma_end);
    put(k, m.threshold);
    put(k, m.count_latch);
    put(k, m.write_index);
    put(k, m.received);
    put(k, m.idle_deadline);
    put(k, m.queue.size());
    put(k, m.next_arrival);
    put(k, p.adc.control);
    put(k, uint64_t{p.adc.done} | uint64_t{p.adc.line} << 1);
    put(k, p.adc.result);
    put(k, p.adc.deadline);
    put(k, p.gpio.port_a);
    put(k, p.gpio.port_h);
    put(k, p.gpio.direction);
    put(k, p.gpio.pull_up);
    put(k, p.gpio.drive_lo);
    put(k, p.gpio.drive_hi);
    put(k, uint64_t{p.gpio.row_shift} | uint64_t{p.gpio.row_latch} << 16);
    put(k, p.noise);
    // Of the two queues the key holds the lengths, not the contents.
    put(k, p.queue.size());
    put(k, p.t4_last);
    put(k, p.t4_polls);
    put(k, p.core0_in_handler);
    put(k, soc.p33.control);
    put(k, soc.p33.data);
    put(k, uint64_t{soc.p33.count} | uint64_t{soc.p33.op} << 8 | uint64_t{soc.p33.address} << 16);
    put(k, soc.p33.writes);
    put(k, uint64_t{lock.held} | uint64_t{lock.owner} << 32);
    return k;
}

// The words of the P33 port and the ADC in the generic register store.
constexpr std::array<uint32_t, 4> PROBE_SFR = {0x13E08, 0x13E0C, 0x13100, 0x13104};

// Whether the stores since the matched visit have all been undone by the loop
// itself: every word stored to holds its oldest value again.
bool stores_undone(const Soc& soc, const std::vector<std::pair<uint32_t, uint32_t>>& stores, size_t from) {
    // The stable sort keeps the stores to one address in their order, so the first entry of each
    // group has the oldest value. A word that went 3, 4, 3 has entries 3 and 4; it is compared
    // with 3 and passes.
    std::vector<std::pair<uint32_t, uint32_t>> since(stores.begin() + ptrdiff_t(from), stores.end());
    std::stable_sort(since.begin(), since.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < since.size(); ++i) {
        if (i > 0 && since[i].first == since[i - 1].first) continue;
        if (soc.main.read32(since[i].first) != since[i].second) return false;
    }
    return true;
}

// The word at `a` as the chip shows it now, without side effects (for the
// recorded reads of cpu1's quiet loop: main RAM or the flash window).
std::optional<uint32_t> peek_word(const Soc& soc, uint32_t a) {
    // An offset below MAIN_BASE wraps and fails the compare. Device registers give no value, which
    // makes carried_holds refuse the record.
    if (a - MAIN_BASE < soc.main.size()) return soc.main.read32(a - MAIN_BASE);
    uint32_t n = a - XIP_BASE;
    if (soc.xip_readable(n)) return soc.xip_read32(n);
    return std::nullopt;
}

// cpu1's quiet record still holds for this probe: the chip's second-core
// flags are as they were, its recorded words read the same, and the probe
// stored to none of its RAM words.
bool carried_holds(const Soc& soc, const LoopSkip& ls) {
    if (ls.quiet_hold1 != soc.hold1 || ls.quiet_idle != soc.core1_idle ||
        ls.quiet_stopped != soc.core1_stop.has_value())
        return false;
    for (const auto& [addr, value] : ls.reg_reads) {
        auto now = peek_word(soc, addr);
        if (!now || *now != value) return false;
    }
    for (const auto& [off, value] : ls.ram_reads) {
        if (soc.main.read32(off) != value) return false;
        // A store counts against the record even when the word has its old value again: cpu1 could
        // have read the value in between.
        for (const auto& s : ls.stores)
            if (s.first == off) return false;
    }
    return true;
}

// These states belong to an instruction sequence that is under way. The probe neither starts in
// one nor takes a visit in one.
bool pending_fields_clear(const Cpu& c) {
    return c.redirects.empty() && !c.held_pair && c.brk_pending == 0 && c.loop_end == 0 && !c.left_window;
}

// cpu0's pc lies outside both PC windows while the check is armed, and it was
// inside them before (`outside_window` latches until the pc comes back).
bool window_stop(const Cpu& c) {
    if (!c.pc_windows || c.outside_window) return false;
    const auto& w = *c.pc_windows;
    bool in0 = c.pc >= w[0] && c.pc <= w[1];
    bool in1 = c.pc >= w[2] && c.pc <= w[3];
    return !in0 && !in1;
}

// The PC-window check of a stretch before each instruction: true when the pc
// has just left the windows (the single step of that instruction is owed,
// `left_window`); the latch clears once the pc is back inside.
bool window_leave(Cpu& c) {
    if (!c.pc_windows) return false;
    if (window_stop(c)) {
        // left_window is the note to run_blocks that one instruction outside the windows is still
        // to be run before the event is raised; outside_window stops the same excursion from being
        // reported twice.
        c.outside_window = true;
        c.left_window = true;
        return true;
    }
    const auto& w = *c.pc_windows;
    if ((c.pc >= w[0] && c.pc <= w[1]) || (c.pc >= w[2] && c.pc <= w[3])) c.outside_window = false;
    return false;
}

}  // namespace

// The status bit is set at each event, the exception just once and only while the FAULT source is
// enabled. A deadline of 0 is already past, so the next turn of run_blocks updates the devices at
// once.
void pc_window_event(Soc& soc) {
    soc.debug_status |= 0x10;
    if (!soc.pc_window_once && soc.periph.enabled(0, periph::irq::FAULT)) {
        soc.pc_window_once = true;
        soc.exception_pending = true;
        soc.periph.deadline = 0;
    }
}

namespace {

// A chip reset drops cpu1: what the skipper knew about it no longer holds.
void reset_chip(Cpu& cpu, Soc& soc) {
    // When chip_reset returns false, the skipper's record stays as it is.
    if (!soc.chip_reset(cpu)) return;
    LoopSkip& ls = loop_skip(soc);
    ls.carried = 0;
    ls.quiet_steps = 0;
    ls.ram_reads.clear();
    ls.reg_reads.clear();
    ls.overshoot = {};
    ls.next_probe = 0;
    ls.backoff = 0;
}

}  // namespace

// ---------------------------------------------------------------- options

uint64_t flaky_threshold(double rate) {
    // The threshold is the rate as a fraction of 2^64: 0.5 gives 9223372036854775808. Writing the
    // test as a negated compare also catches NaN, for which each ordered compare is false.
    if (!(rate > 0.0)) return 0;  // NaN, negative, 0
    if (rate >= 1.0) return ~uint64_t{0};
    long double t = static_cast<long double>(rate) * 18446744073709551616.0L;
    // A product that rounds up to 2^64 would not fit the cast below, so it is cut to the largest
    // value.
    if (t >= 18446744073709551615.0L) return ~uint64_t{0};
    return static_cast<uint64_t>(t);
}

// ---------------------------------------------------------------- loop skipper record

LoopSkip& loop_skip(Soc& soc) {
    // The record is made on first use and takes loop_skip_on at that moment. A later change of
    // that option does not reach it; Machine::start therefore sets enabled itself.
    if (!soc.loop_skip) {
        auto ls = std::make_shared<LoopSkip>();
        ls->enabled = soc.loop_skip_on;
        soc.loop_skip = ls;
    }
    return *static_cast<LoopSkip*>(soc.loop_skip.get());
}

// Works on a copy of the lock, so a trial leaves the chip's own lock alone. Finding it held by the
// other core spoils the trial, because that core does not run meanwhile and could not free it. A
// release by a core that does not own it changes nothing.
bool TrialLock::take_or_release(uint32_t core, bool take) {
    if (take) {
        if (lock.held && lock.owner != core) {
            spoiled = true;
            return false;
        }
        lock.held = 1;
        lock.owner = core;
        return true;
    }
    if (lock.held && lock.owner == core) lock.held = 0;
    return true;
}

// ---------------------------------------------------------------- ProbeBus

ProbeBus::ProbeBus(Soc& soc, std::vector<std::pair<uint32_t, uint32_t>>& stores)
    : soc(soc), stores(stores), lock{soc.lock, false} {}

void ProbeBus::sfr_keep() {
    // The first call keeps the values from before the probe; a second one would save words the
    // probe has already changed.
    if (sfr_undo) return;
    std::array<uint32_t, 4> v{};
    for (size_t i = 0; i < PROBE_SFR.size(); ++i) v[i] = soc.sfr_get(PROBE_SFR[i]);
    sfr_undo = v;
}

// Decides whether a store may go ahead and saves what is needed to undo it, so it must run before
// the write. Main RAM goes to the store list, the P33 port and the ADC words to their own copies;
// anything else spoils the probe.
bool ProbeBus::store(uint32_t addr, uint32_t width) {
    if (spoiled) return false;
    uint32_t off = addr - MAIN_BASE;
    if (in_main(soc, addr, width)) {
        // A store that crosses a word border touches two words: 4 bytes at offset 6 touch the
        // words at 4 and 8, and both old values are kept.
        uint32_t w0 = off & ~3u, w1 = (off + width - 1) & ~3u;
        if (soc.main.code_at(w0) || soc.main.code_at(w1)) {
            spoiled = true;
            return false;
        }
        stores.emplace_back(w0, soc.main.read32(w0));
        if (w1 != w0) stores.emplace_back(w1, soc.main.read32(w1));
        return true;
    }
    if (addr >= p33::CONTROL && uint64_t{addr} + width <= p33::DATA + 4) {
        if (!p33_undo) p33_undo = soc.p33;
        sfr_keep();
        return true;
    }
    uint32_t word = addr & ~3u;
    if ((word == 0x13100 || word == 0x13104) && (addr & 3) + width <= 4 && !soc.kpx) {
        sfr_keep();
        return true;
    }
    spoiled = true;
    return false;
}

// Main RAM, the flash window and registers that pure_read accepts may be read in a probe. Other
// reads could have effects that the undo does not cover, so they spoil it and the caller returns
// 0.
bool ProbeBus::readable(uint32_t a) {
    if (spoiled) return false;
    if (a - MAIN_BASE < soc.main.size()) return true;
    if (soc.xip_readable(a - XIP_BASE)) return true;
    uint32_t word = a & ~3u;
    if (word == 0x10804 || soc.pure_read(word)) return true;
    spoiled = true;
    return false;
}

uint8_t ProbeBus::read8(uint32_t a) { return readable(a) ? soc.read8(a) : 0; }
uint16_t ProbeBus::read16(uint32_t a) { return readable(a) ? soc.read16(a) : 0; }
uint32_t ProbeBus::read32(uint32_t a) { return readable(a) ? soc.read32(a) : 0; }

void ProbeBus::write8(uint32_t a, uint8_t v) {
    if (!store(a, 1)) return;
    if (in_main(soc, a, 1))
        soc.write8(a, v);
    else
        soc.write8_slow(a, v);
}
void ProbeBus::write16(uint32_t a, uint16_t v) {
    if (!store(a, 2)) return;
    if (in_main(soc, a, 2))
        soc.write16(a, v);
    else
        soc.write16_slow(a, v);
}
void ProbeBus::write32(uint32_t a, uint32_t v) {
    if (!store(a, 4)) return;
    if (in_main(soc, a, 4))
        soc.write32(a, v);
    else
        soc.write32_slow(a, v);
}

uint32_t ProbeBus::fetch32(uint32_t a) {
    if (spoiled) return 0;
    if (a - MAIN_BASE < soc.main.size() || soc.xip_readable(a - XIP_BASE)) return soc.fetch32(a);
    spoiled = true;
    return 0;
}

void ProbeBus::irq_window() {
    // A pending interrupt has to be entered by the run loop, which a probe cannot do.
    if (soc.periph.any_pending()) spoiled = true;
}

bool ProbeBus::hw_lock(uint32_t core, bool take) {
    if (spoiled) return false;
    bool ok = lock.take_or_release(core, take);
    if (lock.spoiled) spoiled = true;
    return ok;
}

bool ProbeBus::illegal(uint32_t) {
    // Reporting the instruction here could not be taken back; the probe is dropped and the
    // instruction runs again on the real bus.
    spoiled = true;
    return true;
}

void ProbeBus::idle(uint32_t) {
    // With time jumps on the chip would move time here; a probe cannot.
    if (soc.periph.time_jumps) spoiled = true;
}

// ---------------------------------------------------------------- interrupts

bool irq_ready(const Cpu& c, uint8_t level) {
    if (!c.ie) return false;
    // Bit 8 of SR_ICFG has to be set besides the core's own enable flag.
    if (((c.sr[core::SR_ICFG] >> 8) & 1) == 0) return false;
    if (c.loop_end != 0 || !c.redirects.empty()) return false;
    if (c.brk_pending != 0 || c.held_pair) return false;
    if (c.nesting.empty()) return true;
    // Inside a handler only a higher level gets in: at level 3 another 3 waits, while a 4 is
    // entered if nest_ok allows nesting.
    return level > c.nesting.back() && c.nest_ok;
}

// Runs between instructions of cpu0 and enters at most one interrupt. New window bounds are taken
// over first, with the latch cleared, since the old one says nothing about the new bounds.
void cpu0_between(Cpu& cpu, Soc& soc) {
    if (soc.pc_windows_changed) {
        soc.pc_windows_changed = false;
        cpu.pc_windows = soc.pc_windows();
        cpu.outside_window = false;
    }
    soc.periph.core0_in_handler = !cpu.nesting.empty();
    auto choice = soc.periph.pending_irq_for(0);
    if (!choice) return;
    if (!irq_ready(cpu, choice->priority)) return;
    uint32_t handler = soc.read32(IRQ_TABLE + 4 * uint32_t{choice->source});
    cpu.interrupt(handler, choice->priority);
    // The value set above was taken before the entry and is out of date now that a handler runs.
    soc.periph.core0_in_handler = true;
    // Entry uses up the pending fault; left set, it would be chosen again.
    if (choice->source == periph::irq::FAULT) soc.periph.fault_pending = false;
}

// ---------------------------------------------------------------- cpu0's stretch

namespace {

// A block the fast loop could not build (an instruction in it does not
// decode, perhaps not the first): the stretch ends there with what it ran,
// and the caller's single step runs the instruction at pc, or reports its
// fault at the faulting instruction itself.
uint32_t fast_fault_stop(const Cpu& cpu, uint64_t executed_before) {
    return uint32_t(cpu.executed - executed_before);
}

// While a pair is held, a redirect or a repeat loop is pending or a break is
// owed, no interrupt is entered. As the fast block loop does, a stretch in
// single steps ends after the instruction that ends that state when an
// interrupt source is pending, so that the run loop enters it at once.
bool careful_state(const Cpu& c) {
    return c.held_pair || !c.redirects.empty() || c.loop_end != 0 || c.brk_pending != 0;
}
bool ready_again(const Cpu& c, bool was_careful) {
    return was_careful && !c.held_pair && c.redirects.empty() && c.loop_end == 0;
}

// cpu0's stretch in single steps (every instruction through the slow path).
Stretch step_stretch0(Cpu& cpu, Soc& soc, uint32_t budget) {
    // The caller has already moved the clock for the first instruction, so the loop moves it
    // before each later one: n instructions add n - 1 here. Stopping at the deadline leaves the
    // clock moved for an instruction not yet run, which advance tells the caller.
    Stretch s;
    periph::Periph& p = soc.periph;
    while (s.executed < budget) {
        if (s.executed > 0) {
            ++p.now;
            if (p.now >= p.deadline) {
                s.advance = true;
                break;
            }
        }
        if (window_leave(cpu)) break;
        const bool was_careful = careful_state(cpu);
        auto r = core::step(cpu, soc);
        if (!r) {
            s.error = r.error();
            break;
        }
        ++s.executed;
        // Without this break the pending interrupt would wait for the end of the budget.
        if (ready_again(cpu, was_careful) && soc.irq_pending()) break;
    }
    return s;
}

}  // namespace

// The fast path does not hand an error on. It reports the number of instructions that ran before
// the fault, and the single step in run_blocks then meets the fault with the right pc.
Stretch run_stretch0(Cpu& cpu, Soc& soc, uint32_t budget) {
    if (cpu.force_slow) return step_stretch0(cpu, soc, budget);
    Stretch s;
    const uint64_t before = cpu.executed;
    core::StretchResult r = cpu.probe_pc != 0 ? core::run_stretch(cpu, soc, budget) : core::run_fast(cpu, soc, budget);
    if (r) {
        s.executed = r->count;
        s.advance = r->event_due;
    } else {
        s.executed = fast_fault_stop(cpu, before);
    }
    return s;
}

// ---------------------------------------------------------------- idle-loop probe

std::optional<uint64_t> try_skip(Cpu& cpu, Soc& soc, uint32_t remaining) {
    // Runs the code at pc on a ProbeBus until core, devices and memory are back in the state of an
    // earlier visit, then adds as many whole periods as fit before the next device event and the
    // budget. The state needs no change for this, since a whole period ends where it began.
    // Returns the instructions run and skipped, or nothing after putting the state back. When it
    // returns nothing, the caller has to run the code itself.
    LoopSkip& ls = loop_skip(soc);
    periph::Periph& p = soc.periph;
    // The jump counts one time unit for each instruction, which does not hold with the flash cache
    // or the measured costs. A requested release of cpu1 has to reach run_slice first.
    if (soc.xip_cache || soc.measured || !ls.enabled || soc.core1_release_requested) return std::nullopt;
    // carried is the extra budget that core1_quiet allows past this slice while cpu1 is quiet or
    // not running.
    uint64_t with_carried = std::min<uint64_t>(uint64_t{remaining} + ls.carried, 0xFFFFFFFFu);
    if (with_carried < 1024) return std::nullopt;
    if (p.any_pending()) return std::nullopt;
    if (p.now < ls.next_probe) return std::nullopt;
    if (!pending_fields_clear(cpu)) return std::nullopt;

    // Probing is paid from a credit that grows by 1 for each 2048 time units: 1,000,000 units give
    // 488. The compare covers a clock that is behind last_credit, and one call adds at most 65536.
    uint64_t gained = p.now >= ls.last_credit ? std::min<uint64_t>((p.now - ls.last_credit) >> 11, 65536) : 0;
    ls.credit = std::min<int64_t>(ls.credit + int64_t(gained), LoopSkip::CREDIT_MAX);
    ls.last_credit = p.now;
    if (ls.credit <= 0) return std::nullopt;
    // So close to an event there is little to win, so the next try waits until the event is due.
    if (p.deadline < p.now + 1024) {
        ls.next_probe = p.deadline;
        return std::nullopt;
    }

    // The probe.
    CoreSave saved = save(cpu);
    periph::Periph periph_saved = p;
    ls.stores.clear();
    ls.visits.clear();
    ++ls.probes;
    const uint32_t limit = uint32_t(std::min<uint64_t>(with_carried, 2048));
    const uint32_t head = cpu.pc;
    ProbeBus bus(soc, ls.stores);
    enum class End { Limit, Window, Deadline, Fail, Match } end;
    uint32_t index = 0;
    uint64_t formed = 0;
    // The latch is followed in a local copy and written to the core only on a match, so a failed
    // probe leaves the core's flag as it was.
    bool latch = cpu.outside_window;
    size_t matched = 0;
    for (;;) {
        // States are compared only at the pc where the probe began, so one full turn of the loop
        // lies between two visits.
        if (cpu.pc == head && pending_fields_clear(cpu)) {
            if (auto ps = cpu.plain_state()) {
                Visit v{*ps, periph_key(soc, bus.lock.lock), ls.stores.size(), bus.spoiled, index};
                bool qualified = false, seen = false;
                for (size_t i = 0; i < ls.visits.size(); ++i) {
                    const Visit& o = ls.visits[i];
                    // A state is compared through the core's plain state and the device key; main
                    // RAM is checked apart, by the store list.
                    if (o.spoiled || !(o.plain == v.plain) || !(o.periph == v.periph)) continue;
                    seen = true;
                    if (stores_undone(soc, ls.stores, o.stores)) {
                        matched = i;
                        qualified = true;
                    } else {
                        // Core and devices match but memory has moved on, as in a loop that writes
                        // a counter. The visit is replaced by the newer one, so that a loop which
                        // settles later can still match.
                        ls.visits[i] = std::move(v);
                    }
                    break;
                }
                if (qualified) {
                    end = End::Match;
                    break;
                }
                if (!seen) {
                    if (ls.visits.size() < LoopSkip::MAX_VISITS)
                        ls.visits.push_back(std::move(v));
                    else
                        ls.visits[formed % LoopSkip::MAX_VISITS] = std::move(v);
                }
                ++formed;
            }
        }
        if (index >= limit) {
            end = End::Limit;
            break;
        }
        if (cpu.pc_windows) {
            // As the stretch would see the windows: leaving them ends the probe.
            const auto& w = *cpu.pc_windows;
            bool inside = (cpu.pc >= w[0] && cpu.pc <= w[1]) || (cpu.pc >= w[2] && cpu.pc <= w[3]);
            if (inside) {
                latch = false;
            } else if (!latch) {
                end = End::Window;
                break;
            }
        }
        // The clock moves as in step_stretch0: not before the first instruction, whose unit
        // run_blocks has added.
        if (index > 0) {
            ++p.now;
            if (p.now >= p.deadline) {
                end = End::Deadline;
                break;
            }
        }
        auto r = core::step(cpu, bus);
        ++index;
        if (!r || bus.spoiled || p.any_pending() || soc.reset_pending) {
            end = End::Fail;
            break;
        }
    }

    const int shift = cpu.jit_on ? 4 : 2;
    if (end == End::Match) {
        // With index 30 and the matched visit at 10 the period is 20. If 1000 units are left
        // before the event, 50 periods fit; a budget of 700 allows (700 - 30) / 20 = 33, so 660
        // are skipped. The period is at least 1, as an instruction runs between two visits.
        uint64_t period = index - ls.visits[matched].index;
        // One unit is held back, so the jump ends before the deadline and the event is handled in
        // the normal way.
        uint64_t to_event = (p.deadline > p.now + 1 ? p.deadline - p.now - 1 : 0) / period;
        uint64_t limit_budget = remaining;
        // The extra budget counts only while the record of cpu1's loop still holds, which is
        // checked after the probe because its stores matter too.
        if (ls.carried != 0 && carried_holds(soc, ls)) limit_budget = uint64_t{remaining} + ls.carried;
        uint64_t in_budget = limit_budget > index ? (limit_budget - index) / period : 0;
        uint64_t skipped = period * std::min(to_event, in_budget);
        cpu.executed += skipped;
        p.now += skipped;
        // A jump earns back a share of what it skipped, less the steps the probe took: 660 skipped
        // and 30 run give 660 / 4 - 30 = 135 without the JIT. With it, interpreting costs more by
        // comparison and the share is a sixteenth.
        ls.credit = std::min<int64_t>(ls.credit + int64_t(skipped >> shift) - int64_t(index), LoopSkip::CREDIT_MAX);
        ++ls.loops_found;
        ls.skipped += skipped;
        // A probe of 30 steps has to skip 240 to count as worthwhile; then the next one may follow
        // at once.
        if (skipped >= 8 * uint64_t{index}) {
            ls.backoff = 0;
            ls.next_probe = 0;
        } else if (in_budget < to_event) {
            // The budget was the limit, so soon trying again would meet the same limit. The wait
            // doubles from 2048 up to 4194304 units.
            ls.backoff = std::min<uint64_t>(std::max<uint64_t>(2 * ls.backoff, 2048), 4194304);
            ls.next_probe = p.now + ls.backoff;
        } else {
            ls.next_probe = p.deadline;
        }
        // The probe took and released a copy of the lock; its final state becomes the real one.
        soc.lock = bus.lock.lock;
        cpu.outside_window = latch;
        return uint64_t{index} + skipped;
    }

    // Nothing skipped: undo everything the probe did.
    undo_stores(soc, ls.stores);
    if (bus.p33_undo) soc.p33 = *bus.p33_undo;
    if (bus.sfr_undo)
        for (size_t i = 0; i < PROBE_SFR.size(); ++i) soc.sfr_set(PROBE_SFR[i], (*bus.sfr_undo)[i]);
    restore(cpu, std::move(saved));
    p = std::move(periph_saved);
    // The probe begins with no reset pending, so one that is set now came from it.
    soc.reset_pending = false;
    // A failed probe costs its steps and earns nothing, which keeps code that never settles from
    // being probed all the time.
    ls.credit -= index;
    if (end == End::Deadline) {
        // Meeting an event says nothing against the loop, so the wait ends at that event and does
        // not grow.
        ls.next_probe = p.deadline;
    } else {
        ls.backoff = std::min<uint64_t>(std::max<uint64_t>(2 * ls.backoff, 2048), 4194304);
        ls.next_probe = p.now + ls.backoff;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- run_blocks

std::expected<uint32_t, std::string> run_blocks(Cpu& cpu, Soc& soc, uint32_t budget, bool& advance_first) {
    soc.take_boot(cpu);
    if (soc.reset_pending) {
        reset_chip(cpu, soc);
        return 0;
    }
    // advance_first carries one fact between calls: the last stretch has moved the clock for its
    // next instruction but stopped there for an event. The devices are then updated without moving
    // the clock again; otherwise that instruction would count twice.
    bool pass = advance_first;
    advance_first = false;
    LoopSkip& ls = loop_skip(soc);
    periph::Periph& p = soc.periph;
    uint64_t done = 0;
    uint64_t bound = budget;
    while (done < bound) {
        // 1. Devices up to date when due.
        if (pass) {
            soc.advance(0);
        } else {
            // This is the time unit of the next instruction; the stretch adds the units for those
            // after it.
            ++p.now;
            if (p.now >= p.deadline) soc.advance(0);
        }
        pass = false;
        // 2. A chip reset ends the call.
        if (soc.reset_pending) {
            reset_chip(cpu, soc);
            pass = false;
            break;
        }
        // 3. Interrupts.
        cpu0_between(cpu, soc);
        // 4. The idle-loop skipper.
        uint32_t remaining = uint32_t(std::min<uint64_t>(bound - done, 0xFFFFFFFFu));
        // Kept before try_skip because the overshoot below clears carried and still needs its
        // value.
        uint32_t carried_before = ls.carried;
        if (auto skipped = try_skip(cpu, soc, remaining)) {
            done += *skipped;
            if (done > bound) {
                // The skip went past this slice. With an excess of 2500, slices is 3 and part is
                // 2500 % 1024 = 452, so start lies 452 units before now, where the last slice
                // began. An exact multiple has part 0 and counts as a full 1024.
                uint64_t excess = done - bound;
                uint64_t part = excess % 1024;
                ls.overshoot.present = true;
                ls.overshoot.start = p.now - (part == 0 ? 1024 : part);
                ls.overshoot.slices = uint32_t((excess + 1023) / 1024);
                ls.overshoot.left_over = 0;
                ls.carried = 0;
                // The call may now run to the end of the slices it has begun plus one budget, but
                // not past what core1_quiet allowed.
                bound = std::min<uint64_t>(uint64_t{ls.overshoot.slices} * 1024 + budget,
                                           uint64_t{budget} + carried_before);
            }
            pass = false;
        } else {
            // 5. A stretch.
            Stretch s = run_stretch0(cpu, soc, remaining);
            if (s.error) return std::unexpected(fault_text(*s.error, cpu.pc));
            bool event = false;
            // Read now, since the stretch has set it when the pc left the windows.
            bool owed = cpu.left_window;
            if (s.executed > 0) {
                done += s.executed;
                pass = s.advance;
                if (owed) {
                    cpu.left_window = false;
                    // The instruction outside the windows runs before the event is raised, so the
                    // exception is taken after it.
                    if (auto r = core::step(cpu, soc); !r) return std::unexpected(fault_text(r.error(), cpu.pc));
                    done += 1;
                    event = true;
                }
            } else {
                // The stretch could not run its first instruction, or stopped at the window check
                // before it. One single step gives progress and reports a real fault; without it
                // the loop could stay here for good.
                if (auto r = core::step(cpu, soc); !r) return std::unexpected(fault_text(r.error(), cpu.pc));
                done += 1;
                pass = false;
                if (owed) {
                    cpu.left_window = false;
                    event = true;
                }
            }
            if (event) pc_window_event(soc);
        }
        // 8. The firmware released cpu1, stopped cpu0 or stopped the chip.
        if (soc.core1_release_requested || soc.hold0 || soc.run_state != 2) break;
    }
    // Tells the caller how much of the extended bound was not used, for example after a break.
    if (ls.overshoot.present) ls.overshoot.left_over = uint32_t(bound > done ? bound - done : 0);
    advance_first = pass;
    return uint32_t(std::min<uint64_t>(done, 0xFFFFFFFFu));
}

// ---------------------------------------------------------------- Core1Bus

uint32_t Core1Bus::read32(uint32_t a) {
    uint32_t v = soc.core1_read32(a);
    // A read that sets core1_polls ends the run, so that cpu1 does not spend its budget on
    // polling.
    if (soc.periph.core1_polls) stop();
    return v;
}

void Core1Bus::write8(uint32_t a, uint8_t v) {
    if (core1_store8(soc, a, v)) stop();
}
void Core1Bus::write16(uint32_t a, uint16_t v) {
    if (core1_store16(soc, a, v)) stop();
}
void Core1Bus::write32(uint32_t a, uint32_t v) {
    if (core1_store32(soc, a, v)) stop();
}

uint32_t Core1Bus::fetch32(uint32_t a) { return core1_fetch(soc, a); }

void Core1Bus::fetch_cost(uint32_t a) {
    // With the flash cache on, the word at a and the one after it are both touched, each on cpu1's
    // account; addresses outside the 16 MB flash window cost nothing here.
    if (!soc.xip_cache || a - XIP_BASE >= 0x1000000u) return;
    soc.xip_touch(a, true);
    soc.xip_touch(a + 4, true);
}

void Core1Bus::irq_window() {
    if (soc.periph.any_pending()) stop();
}

bool Core1Bus::hw_lock(uint32_t core, bool take) {
    HwLock& l = soc.lock;
    if (take) {
        if (l.held && l.owner != core) {
            // The record lets run_slice see that cpu0 waits for the lock and run cpu1 until it is
            // free.
            if (soc.wait_recording) soc.waits[core & 1] = WaitRecord{WaitRecord::LOCK, 0};
            return false;
        }
        l.held = 1;
        l.owner = core;
        return true;
    }
    if (l.held && l.owner == core) l.held = 0;
    // When cpu1 runs because cpu0 wants the lock, a release is the moment to stop; going on could
    // take it again before cpu0 has a chance.
    if (kind == WAIT_LOCK) stop();
    return true;
}

bool Core1Bus::illegal(uint32_t core) {
    soc.illegal(core);
    stop();
    return true;
}

void Core1Bus::idle(uint32_t) {
    // run_cpu1 keeps cpu1 asleep from here until an interrupt is pending for it.
    soc.core1_idle = true;
    stop();
}

void Core1Bus::charge(uint64_t cost) {
    // Costs gathered in core1_acc are added and cleared in one go, so each counts once.
    uint64_t c = cost + soc.core1_acc;
    soc.core1_acc = 0;
    used += c;
    left = sat_sub(left, c);
}

// ---------------------------------------------------------------- cpu1

std::optional<Cpu> released_cpu1(Soc& soc, uint64_t ram_size) {
    // Makes cpu1 when the firmware has asked for it, either through the request flag or by bit 3
    // of the word at 0x10008. The flag is used up here even when nothing else follows. A core that
    // was stopped by a fault stays stopped.
    if (soc.core1_stop) return std::nullopt;
    bool requested = soc.core1_release_requested;
    soc.core1_release_requested = false;
    if (!requested && (soc.read32_slow(0x10008) & 8) == 0) return std::nullopt;
    soc.core1_idle = false;
    uint32_t e = in_main(soc, CORE1_ENTRY_WORD, 4) ? soc.main.read32(CORE1_ENTRY_WORD - MAIN_BASE)
                                                   : soc.read32_slow(CORE1_ENTRY_WORD);
    if (dual_trace()) std::fputs(fmt::format("cpu1 released at {} ms (entry {:#010x})\n", time_ms(soc), e).c_str(), stderr);
    bool in_xip = (e & 0xFF000000u) == XIP_BASE;
    bool in_ram = e >= MAIN_BASE && uint64_t{e} < MAIN_BASE + ram_size;
    // An entry word that points neither into the flash window nor into main RAM is replaced by the
    // default entry.
    Cpu c(in_xip || in_ram ? e : CORE1_DEFAULT_ENTRY);
    c.cnum = 1;
    c.sp = CORE1_SP;
    c.usp = CORE1_USP;
    c.loop_skip = 1;
    return c;
}

namespace {

// cpu1's pass in single steps (every instruction through the slow path).
Stretch step_stretch1(Cpu& cpu, Core1Bus& bus, uint32_t span, const Core1Start* watch) {
    Stretch s;
    while (s.executed < span && bus.left > 0) {
        // Coming back to the start pc with the same registers means a full turn of a loop. The
        // test waits for the first instruction, since the core starts in just that state.
        if (watch && s.executed > 0 && cpu.pc == watch->pc && cpu.sp == watch->sp && cpu.r == watch->r) break;
        const bool was_careful = careful_state(cpu);
        auto r = core::step(cpu, bus);
        if (!r) {
            s.error = r.error();
            break;
        }
        ++s.executed;
        // The one cycle of the instruction that its charge leaves to the caller.
        if (cpu.timing) ++bus.used;
        // Each instruction takes one off the budget here, besides what charge() has taken for slow
        // accesses.
        bus.left = sat_sub(bus.left, 1);
        if (ready_again(cpu, was_careful) && bus.irq_pending()) break;
    }
    return s;
}

}  // namespace

// The budget of the bus is settled after the run, in cycles. As in run_stretch0, a fault shows as
// a short count, and with a count of 0 the caller's single step reports it.
Stretch run_stretch1(Cpu& cpu, Core1Bus& bus, uint32_t span, const Core1Start* watch) {
    if (cpu.force_slow) return step_stretch1(cpu, bus, span, watch);
    Stretch s;
    bus.clock = 0;
    const uint64_t before = cpu.executed;
    core::StretchResult r = watch ? core::run_stretch(cpu, bus, span) : core::run_fast(cpu, bus, span);
    s.executed = r ? r->count : fast_fault_stop(cpu, before);
    // The stretch's cycles come off the budget: those it counted, and the
    // first instruction's own (which the loop leaves to its caller).
    uint64_t cycles = bus.clock + (s.executed > 0 ? 1 : 0);
    bus.clock = 0;
    bus.left = sat_sub(bus.left, cycles);
    if (cpu.timing) bus.used += cycles;
    return s;
}

// Runs cpu1 in passes until the budget is used, until it repeats its start state, or until what
// cpu0 waits for has happened. The result is the time used, at most CORE1_CAP.
std::expected<uint64_t, std::string> run_cpu1_in(Cpu& cpu, Soc& soc, uint64_t budget, const Core1Start& start,
                                                 uint32_t kind, uint32_t addr) {
    const uint64_t cap = std::min(budget, CORE1_CAP);
    uint64_t remaining = cap;
    // Without a waiting cpu0, the first 512 units are watched closely for a return to the start
    // state, as an idle loop shows itself early. After that the state is compared just at the end
    // of each pass.
    uint64_t allowance = kind == WAIT_NONE ? 512 : 0;
    // A flag is looked at between passes, so shorter ones let cpu0 go on sooner after it is
    // cleared.
    const uint64_t pass_size = kind == WAIT_FLAG ? 64 : 256;
    if (budget == 0) return 0;
    bool whole = false;
    for (;;) {
        // 1. Interrupt entry.
        auto choice = soc.periph.pending_irq_for(1);
        bool pending = choice.has_value();
        if (choice && irq_ready(cpu, choice->priority)) {
            uint32_t handler = core1_table_word(soc, IRQ_TABLE + 4 * uint32_t{choice->source});
            cpu.interrupt(handler, choice->priority);
        }
        // 2. The span of the pass.
        uint64_t span;
        bool arm = false;
        if (allowance > 0 && cpu.jit_on && !pending && cpu.loop_skip != 0) {
            // The 64 above the allowance leave room for a loop turn that ends just past it.
            span = std::min(allowance, remaining) + 64;
            arm = true;
        } else if (allowance > 0) {
            // The block at pc up to the start pc (all of it when the start pc
            // lies elsewhere); one instruction without a block.
            span = 1;
            // This bus serves for looking up the block; no instruction runs on it.
            Core1Bus look(soc, kind, addr, 0);
            if (auto b = core::block_at(cpu, look, cpu.pc); b && b->block)
                span = std::max<uint32_t>(core::block_probe_span(cpu, *b->block, start.pc).first, 1);
        } else {
            span = std::min(pass_size, remaining);
        }
        Core1Bus bus(soc, kind, addr, std::max<uint64_t>(span, 64) + 1);
        // 3. Run.
        bool watched = arm || cpu.probe_pc != 0;
        if (arm) {
            cpu.probe_pc = start.pc;
            cpu.probe_touched = false;
        }
        Stretch s = run_stretch1(cpu, bus, uint32_t(span), watched ? &start : nullptr);
        if (watched) cpu.probe_pc = 0;
        if (s.error) return std::unexpected("cpu1: " + fault_text(*s.error, cpu.pc));
        uint64_t n = s.executed;
        if (n == 0) {
            if (auto r = core::step(cpu, bus); !r) return std::unexpected("cpu1: " + fault_text(r.error(), cpu.pc));
            if (cpu.timing) ++bus.used;
            n = 1;
        }
        // 4. Cost.
        uint64_t c;
        if (cpu.timing) {
            // At least 1 is charged, so that the remaining budget falls with each pass and the
            // loop ends.
            c = std::max<uint64_t>(bus.used + soc.core1_acc, 1);
            soc.core1_acc = 0;
            // A pass can overrun: with 256 left and a cost of 300, the 44 too many become a debt
            // that run_cpu1 takes from a later budget.
            if (c > remaining) soc.core1_debt += c - remaining;
        } else {
            c = n;
        }
        bool reached = c >= remaining;
        // 5.
        remaining = sat_sub(remaining, c);
        allowance = sat_sub(allowance, c);
        // 6. Stops.
        bool stop = false;
        if (soc.waits[1].kind != WaitRecord::NONE) {
            // The wait record of cpu1 has done its work by ending the run; kept, it would end the
            // next one too.
            soc.waits[1] = WaitRecord{};
            stop = true;
        }
        if (soc.reset_pending || soc.core1_idle) stop = true;
        if (soc.periph.core1_polls) {
            soc.periph.core1_polls = false;
            stop = true;
        }
        // A pass that ends in the start state has changed no register, so more passes are unlikely
        // to bring anything new.
        if (cpu.pc == start.pc && cpu.sp == start.sp && cpu.r == start.r) stop = true;
        // 7. By kind.
        if (!stop) {
            if (kind == WAIT_FLAG) {
                auto b = ram_byte(soc, addr);
                if (b && *b == 0) stop = true;
            } else if (kind == WAIT_LOCK) {
                // The lock is free for cpu0 as soon as cpu1 does not hold it.
                if (!(soc.lock.held && soc.lock.owner != 0)) stop = true;
            }
        }
        if (reached) {
            whole = true;
            stop = true;
        }
        if (stop) break;
    }
    if (whole) {
        // The time above the cap is given up and counted, not owed to cpu1 later.
        soc.core1_not_run += budget - cap;
        return cap;
    }
    return cap - remaining;
}

std::expected<uint64_t, std::string> run_cpu1(Cpu& cpu, Soc& soc, uint64_t budget, uint32_t kind, uint32_t addr) {
    if (soc.hold1 || soc.reset_pending || soc.core1_stop) return 0;
    if (soc.core1_idle) {
        // An idle core wakes only for an interrupt that is meant for it.
        if (!(soc.periph.any_pending() && soc.periph.pending_irq_for(1))) return 0;
        soc.core1_idle = false;
    }
    Core1Start start{cpu.r, cpu.pc, cpu.sp};
    // The snapshot holds the 16 registers and then sp, the state that the armed watch in
    // run_cpu1_in compares at its probe pc.
    std::copy(cpu.r.begin(), cpu.r.end(), cpu.probe_snap.begin());
    cpu.probe_snap[16] = cpu.sp;
    if (cpu.timing) {
        // Earlier overruns are paid first. A debt of 300 against a budget of 256 uses all of it,
        // and cpu1 stays out of this slice with 44 still owed.
        uint64_t d = std::min(soc.core1_debt, budget);
        soc.core1_debt -= d;
        budget -= d;
        if (budget == 0) return 0;
    }
    soc.core1_runs = true;
    auto r = run_cpu1_in(cpu, soc, budget, start, kind, addr);
    soc.core1_runs = false;
    soc.periph.core1_polls = false;
    return r;
}

std::expected<uint64_t, std::string> run_cpu1_on(Cpu& cpu, Soc& soc, uint64_t budget, uint32_t kind,
                                                 uint32_t addr) {
    auto r = run_cpu1(cpu, soc, budget, kind, addr);
    // Without cpu1_survives a fault goes back to run_slice, which halts the machine.
    if (r || !soc.cpu1_survives) return r;
    std::fputs(fmt::format("cpu1 stopped at {} ms: {} (the chip's core would fault; cpu0 goes on alone)\n",
                           time_ms(soc), r.error())
                   .c_str(),
               stderr);
    soc.core1_stop = r.error();
    // A dead core cannot release the lock, and cpu0 would wait for it without end.
    if (soc.lock.held && soc.lock.owner == 1) soc.lock.held = 0;
    soc.waits[0] = WaitRecord{};
    soc.waits[1] = WaitRecord{};
    return 0;
}

// ---------------------------------------------------------------- QuietBus

void QuietBus::note(const Soc& soc, std::vector<std::pair<uint32_t, uint32_t>>& ram_reads, uint32_t off) {
    // Each word is noted once, with the value at its first access. Callers note it before they
    // write, so the list tells the memory as the loop found it.
    for (const auto& e : ram_reads)
        if (e.first == off) return;
    ram_reads.emplace_back(off, soc.main.read32(off));
}

// Records each word an access touches before it is read. A device register below the flash window
// spoils the run, because its value may change without cpu1 doing anything.
bool QuietBus::load(uint32_t addr, uint32_t width) {
    if (spoiled) return false;
    uint32_t off = addr - MAIN_BASE;
    if (off < soc.main.size()) {
        uint64_t last = uint64_t{off} + width - 1;
        for (uint64_t w = off & ~3u; w <= last && w < soc.main.size(); w += 4) note(soc, record.ram_reads, uint32_t(w));
        return true;
    }
    if (addr < XIP_BASE) {
        spoiled = true;
        return false;
    }
    uint32_t n = addr - XIP_BASE;
    if (!(n < soc.xip.size() || (n <= XIP_RAW_LAST && soc.xip_active))) {
        spoiled = true;
        return false;
    }
    uint64_t last = uint64_t{addr} + width - 1;
    for (uint64_t w = addr & ~3u; w <= last; w += 4) {
        uint32_t wa = uint32_t(w);
        bool seen = false;
        for (const auto& e : record.reg_reads)
            if (e.first == wa) seen = true;
        if (seen) continue;
        uint32_t wn = wa - XIP_BASE;
        uint32_t value = 0;
        if (soc.xip_readable(wn)) {
            soc.xip_touch(wa, false);
            value = soc.xip_read32(wn);
        }
        record.reg_reads.emplace_back(wa, value);
    }
    return true;
}

// Stores are allowed in main RAM outside code words. The word is also noted as read, so
// core1_quiet can see whether the loop puts it back.
bool QuietBus::store(uint32_t addr, uint32_t width) {
    if (spoiled) return false;
    uint32_t off = addr - MAIN_BASE;
    if (!in_main(soc, addr, width) || soc.main.code_at(off & ~3u)) {
        spoiled = true;
        return false;
    }
    uint32_t w0 = off & ~3u;
    note(soc, record.ram_reads, w0);
    record.stores.emplace_back(w0, soc.main.read32(w0));
    if ((addr & 3) + width > 4 && uint64_t{w0} + 4 < soc.main.size()) {
        note(soc, record.ram_reads, w0 + 4);
        record.stores.emplace_back(w0 + 4, soc.main.read32(w0 + 4));
    }
    return true;
}

uint8_t QuietBus::read8(uint32_t a) { return load(a, 1) ? soc.core1_read8(a) : 0; }
uint16_t QuietBus::read16(uint32_t a) { return load(a, 2) ? soc.core1_read16(a) : 0; }
uint32_t QuietBus::read32(uint32_t a) {
    if (!load(a, 4)) return 0;
    uint32_t v = soc.core1_read32(a);
    if (soc.periph.core1_polls) stop_run();
    return v;
}
uint32_t QuietBus::fetch32(uint32_t a) { return load(a, 4) ? core1_fetch(soc, a) : 0; }

void QuietBus::write8(uint32_t a, uint8_t v) {
    if (store(a, 1) && core1_store8(soc, a, v)) stop_run();
}
void QuietBus::write16(uint32_t a, uint16_t v) {
    if (store(a, 2) && core1_store16(soc, a, v)) stop_run();
}
void QuietBus::write32(uint32_t a, uint32_t v) {
    if (store(a, 4) && core1_store32(soc, a, v)) stop_run();
}

bool QuietBus::hw_lock(uint32_t core, bool take) {
    if (spoiled) return false;
    bool ok = lock.take_or_release(core, take);
    if (lock.spoiled) spoiled = true;
    return ok;
}

bool QuietBus::illegal(uint32_t) {
    spoiled = true;
    return true;
}

// Finds out whether cpu1 is in a loop that changes nothing, so that cpu0 may skip past its slice
// by carried. It steps one turn of at most 256 instructions, records the words read, and undoes
// the turn whatever it finds. The verdict depends on those words, and carried_holds checks them
// again before it is used.
void core1_quiet(Cpu& cpu, Soc& soc, uint32_t carried) {
    LoopSkip& ls = loop_skip(soc);
    ls.ram_reads.clear();
    ls.reg_reads.clear();
    ls.quiet_steps = 0;
    ls.quiet_idle = soc.core1_idle;
    ls.quiet_hold1 = soc.hold1;
    ls.quiet_stopped = soc.core1_stop.has_value();
    if (ls.quiet_hold1 || ls.quiet_idle || ls.quiet_stopped) {
        ls.carried = carried;  // cpu1 does not run: cpu0 may skip freely
        return;
    }
    // An earlier verdict no longer holds once this one is not quiet.
    ls.carried = 0;
    // Pending work or uneven timing could make the next turn differ from this one, so no verdict
    // is given.
    if (soc.periph.any_pending() || cpu.timing || soc.flaky.on || cpu.held_pair || !cpu.redirects.empty() ||
        cpu.loop_end != 0 || cpu.brk_pending != 0 || !cpu.nesting.empty())
        return;
    auto start_plain = cpu.plain_state();
    if (!start_plain) return;
    CoreSave saved = save(cpu);
    const Core1Start start{cpu.r, cpu.pc, cpu.sp};
    TrialLock lock{soc.lock, false};
    ls.stores.clear();
    uint32_t verdict = 0;
    for (uint32_t k = 1; k <= 256; ++k) {
        QuietBus bus(soc, ls, lock);
        auto r = core::step(cpu, bus);
        if (!r || bus.spoiled || soc.periph.any_pending() || soc.reset_pending) break;
        // The first return to the start decides. The turn is quiet only if the plain state, each
        // word read and the lock are as before; a loop that counts in RAM fails on the changed
        // word.
        if (cpu.pc == start.pc && cpu.sp == start.sp && cpu.r == start.r) {
            auto now = cpu.plain_state();
            bool unchanged = std::all_of(ls.ram_reads.begin(), ls.ram_reads.end(),
                                         [&](const auto& e) { return soc.main.read32(e.first) == e.second; });
            bool same_lock = lock.lock.held == soc.lock.held && (!lock.lock.held || lock.lock.owner == soc.lock.owner);
            if (now && *now == *start_plain && unchanged && same_lock) verdict = k;
            break;
        }
    }
    undo_stores(soc, ls.stores);
    // The list is shared with try_skip, whose own stores carried_holds compares with cpu1's words.
    ls.stores.clear();
    restore(cpu, std::move(saved));
    cpu.loop_end = 0;
    cpu.redirects.clear();
    cpu.held_pair.reset();
    cpu.nesting.clear();
    cpu.brk_pending = 0;
    ls.quiet_steps = verdict;
    if (verdict != 0) {
        ls.carried = carried;
    } else {
        ls.ram_reads.clear();
        ls.reg_reads.clear();
    }
}

// ---------------------------------------------------------------- Machine

Machine Machine::start(std::span<const uint8_t> xip, uint32_t entry, const StartOptions& o) {
    assert(o.mhz != 0 && o.mhz <= std::numeric_limits<uint64_t>::max() / 8'000'000);
    // Repeats the assert for builds without it: a clock of 0 or a product above 64 bits must not
    // get further.
    if (o.mhz == 0 || o.mhz > std::numeric_limits<uint64_t>::max() / 8'000'000) {
        std::fputs("internal error: machine clock of 0 MHz or too large\n", stderr);
        std::abort();
    }
    Machine m(Cpu(entry), Soc(o.ram_size, std::vector<uint8_t>(xip.begin(), xip.end())));
    Soc& soc = m.soc;
    soc.uc25hq80 = o.uc25hq80;
    soc.flash.jedec_id = {uint8_t(o.uc25hq80 ? 0xB3 : 0x85), 0x60, 0x14};
    if (o.strict) {
        // In the strict mode one cycle is 8 time units, so the clock counts eighths: 120 MHz gives
        // 960,000,000 units a second, against 120,000,000 otherwise.
        soc.periph.units_per_cycle = 8;
        soc.periph.clock = o.mhz * 8'000'000;
        soc.xip_cache.emplace();
        soc.measured = true;
        soc.lcd_timed = true;
    } else {
        soc.periph.units_per_cycle = 1;
        soc.periph.clock = o.mhz * 1'000'000;
        soc.xip_cache.reset();
        soc.lcd_timed = o.lcd_timed;
    }
    soc.periph.time_jumps = o.idle_skip;
    if (o.flaky_core1) {
        soc.flaky.on = true;
        soc.flaky.threshold = flaky_threshold(*o.flaky_core1);
        soc.flaky.state = o.seed;
        soc.flaky.drawn = 0;
        soc.flaky.flipped = 0;
    }
    soc.cpu1_survives = o.cpu1_survives;
    // ZT9_NO_JIT (set to anything) keeps both cores on their interpreters.
    bool jit = o.jit && !o.strict && std::getenv("ZT9_NO_JIT") == nullptr;
    m.cpu0.jit_on = jit;
    m.cpu0.no_jit = !jit;
    m.cpu0.timing = o.strict;
    if (in_main(soc, BOOT_INFO_ADDR, 4))
        soc.main.write32(BOOT_INFO_ADDR - MAIN_BASE, 0x1C7FC40);
    else
        soc.write32_slow(BOOT_INFO_ADDR, 0x1C7FC40);
    m.cpu0.r[0] = BOOT_INFO_ADDR;
    // This call also creates the skipper's record, before the first slice; both the chip's switch
    // and the option must allow skipping.
    loop_skip(soc).enabled = soc.loop_skip_on && o.loop_skip;
    return m;
}

Machine Machine::from_stock(const Stock& stock, const StartOptions& o) {
    // start() sets up the common state with the plain defaults; the board's own values then
    // replace them, so the order matters for the flash id and the boot information.
    Machine m = start(stock.xip, stock.entry, o);
    Soc& soc = m.soc;
    soc.kpx = stock.board.kpx;
    soc.periph.kpx_board = stock.board.kpx;
    soc.flash.jedec_id = {uint8_t(stock.board.kpx ? 0xEB : o.uc25hq80 ? 0xB3 : 0x85), 0x60, 0x14};
    // The shorter of image and chip sets the length; the rest of the flash keeps its contents.
    size_t n = std::min(stock.flash.size(), soc.flash.data.size());
    std::copy_n(stock.flash.begin(), n, soc.flash.data.begin());
    soc.xip_active = true;
    write_boot_info(soc, BOOT_INFO_ADDR, stock.flash);
    m.cpu0.r[0] = BOOT_INFO_ADDR;
    if (o.sfc_boot) soc.sfc_boot(stock.key, stock.plain_end);
    m.boot_flash = soc.flash.data;
    m.usr = stock.usr;
    m.usr_layout = stock.usr_layout;
    return m;
}

void Machine::halt(HaltKind kind, std::string text) {
    // The first reason is kept; later faults are often results of it.
    if (!halted) halted = Halt{kind, std::move(text)};
}

std::expected<uint32_t, std::string> Machine::run_cpu0(uint32_t budget) {
    uint64_t resets = soc.chip_resets;
    auto r = run_blocks(cpu0, soc, budget, advance_first);
    // A chip reset has thrown cpu1's state away, so the core is dropped here and made anew when
    // the firmware releases it again.
    if (soc.chip_resets != resets) cpu1.reset();
    return r;
}

// One slice: cpu0 first, then cpu1 for the time cpu0 took. A halted machine returns the reason it
// halted and runs nothing.
std::expected<uint32_t, std::string> Machine::run_slice(uint32_t budget) {
    if (halted) return std::unexpected(halted->text);
    uint64_t t0 = soc.periph.now;
    auto r = run_cpu0(budget);
    if (!r) {
        halt(HaltKind::Cpu0Fault, r.error());
        return r;
    }
    if (!cpu1) {
        // Looked at after cpu0 has run, so a core released in this slice already gets its share of
        // it.
        if (auto c = released_cpu1(soc, soc.ram_size())) {
            cpu1.emplace(std::move(*c));
            cpu1->jit_on = cpu0.jit_on;
            cpu1->no_jit = cpu0.no_jit;
            cpu1->timing = soc.xip_cache.has_value();
        }
    }
    if (!cpu1) return r;
    auto fail = [&](std::string text) -> std::expected<uint32_t, std::string> {
        halt(HaltKind::Cpu1Fault, text);
        return std::unexpected(std::move(text));
    };
    uint64_t elapsed = soc.periph.now >= t0 ? soc.periph.now - t0 : 0;
    if (auto u = run_cpu1_on(*cpu1, soc, elapsed, WAIT_NONE, 0); !u) return fail(u.error());
    WaitRecord w = soc.waits[0];
    // Cleared before cpu1 runs, so that an old wait is not taken for a new one in the next slice.
    soc.waits[0] = WaitRecord{};
    if (w.kind != WaitRecord::NONE && soc.still_waits(0, w.kind, w.addr)) {
        // cpu0 still waits and its turn is over, so cpu1 gets up to one more slice, in time units:
        // a budget of 1024 cycles is 8192 units in the strict mode.
        uint64_t rest = uint64_t{budget} * soc.periph.units_per_cycle;
        auto u = run_cpu1_on(*cpu1, soc, rest, w.kind, w.addr);
        if (!u) return fail(u.error());
        // The chip's time follows the extra run: by what cpu1 used when the wait has ended, by the
        // whole slice when it has not.
        soc.advance(soc.still_waits(0, w.kind, w.addr) ? rest : *u);
    }
    return r;
}

}  // namespace zt9::soc::machine
