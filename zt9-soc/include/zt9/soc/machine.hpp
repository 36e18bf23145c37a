// The emulated instrument: two cores and the chip, and the loops that run them.
//
// A `Machine` owns cpu0, the `Soc` and, once the firmware has released it,
// cpu1. Its owner runs it in slices:
//
//   - `run_blocks` runs cpu0 for an instruction budget, up to the next device
//     event at a time: between stretches it brings the devices up to date
//     (`Soc::advance`), carries out chip resets, delivers one interrupt
//     (`cpu0_between`) and tries to skip an idle polling loop (`ProbeBus`);
//   - `released_cpu1` hands over cpu1 when the firmware has started it, and
//     `run_cpu1_on` lets cpu1 catch up for the chip time a slice took, on its
//     own bus (`Core1Bus`) and its own cycle account;
//   - `core1_quiet` finds out by a trial run on `QuietBus` whether cpu1 only
//     spins, so that cpu0's idle loops may be skipped beyond the slice.
//
// `Machine::run_slice` is that schedule for one slice, as the embedding
// programs run it.
//
// Nothing here starts a thread or takes a lock: one thread owns a machine.
#pragma once

#include "zt9/core/cpu.hpp"
#include "zt9/soc/soc.hpp"
#include "zt9/soc/stock.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zt9::soc::machine {

// ------------------------------------------------------------------ options

// How a machine starts.
struct StartOptions {
    // Fault injection into cpu1's main-RAM loads: the rate (clamped to 0..1)
    // and the generator's seed.
    std::optional<double> flaky_core1;
    uint64_t seed = 0;
    // Clock: mhz x 1,000,000 cycles a second (x 8,000,000 time units in
    // measured mode). Never 0.
    uint64_t mhz = 240;
    // Main RAM at 0x1C00000.
    uint64_t ram_size = 0x100000;
    // cpu0 may compile code (never in measured mode).
    bool jit = true;
    // The peripherals' time jumps (wait for interrupt, timer polling).
    bool idle_skip = false;
    // cpu0's user-start flag (kept for the fast tiers; no effect here).
    bool user_start = false;
    // Measured timing: 8 time units a cycle, the flash-cache model, instruction
    // costs, misaligned-access faults.
    bool strict = false;
    bool lcd_timed = false;
    // The flash chip is the UC25HQ80 (identification 0xB3 instead of 0x85).
    bool uc25hq80 = false;
    // A faulting cpu1 stops alone instead of halting the machine.
    bool cpu1_survives = false;
    // `Machine::from_stock` sets the flash controller up as the boot ROM does.
    bool sfc_boot = false;
    // cpu0's idle polling loops may be skipped. ZT9_NO_LOOPSKIP and ZT9_TRACE
    // turn skipping off whatever this says.
    bool loop_skip = true;
};

// The flaky-core1 threshold of a rate: 0 for NaN and rates up to 0, all ones
// from 1 on, else rate x 2^64 (saturating).
uint64_t flaky_threshold(double rate);

// ------------------------------------------------------------------ idle-loop skipper

// A skip that ran past its call's budget (on the carried budget).
struct Overshoot {
    bool present = false;
    uint64_t start = 0;      // chip time at which it began
    uint32_t slices = 0;     // 1024-instruction slices it covers
    uint32_t left_over = 0;  // budget left at the end of the call
};

// The peripheral state a visit of the loop head compares (everything of the
// peripherals and of the ports a polling loop may see or change, but not the
// time itself).
struct PeriphKey {
    static constexpr std::size_t CAPACITY = 224;
    std::array<uint64_t, CAPACITY> words{};
    std::size_t size = 0;
    friend bool operator==(const PeriphKey&, const PeriphKey&) = default;
};

// cpu0 standing at the loop head during a probe.
struct Visit {
    core::PlainState plain;
    PeriphKey periph;
    std::size_t stores = 0;  // store-list length at the visit
    bool spoiled = false;
    uint32_t index = 0;      // the probe's instruction index at the visit
};

// The skipper's record, kept in the chip (`Soc::loop_skip`) between calls.
struct LoopSkip {
    static constexpr std::size_t MAX_VISITS = 8;
    static constexpr int64_t CREDIT_MAX = 65536;

    Overshoot overshoot;
    uint32_t carried = 0;  // budget beyond the current slice cpu0 may skip into
    // (RAM word offset, old word) per word a probe stored to, in store order.
    std::vector<std::pair<uint32_t, uint32_t>> stores;
    std::vector<Visit> visits;
    // What cpu1's quiet wait loop depends on (`core1_quiet`): main-RAM words
    // (RAM offset, value) and other words (address, value).
    std::vector<std::pair<uint32_t, uint32_t>> ram_reads;
    std::vector<std::pair<uint32_t, uint32_t>> reg_reads;
    // The chip's second-core flags as `core1_quiet` saw them.
    bool quiet_hold1 = false;
    bool quiet_stopped = false;
    bool quiet_idle = false;
    uint32_t quiet_steps = 0;  // 0: cpu1 is not known to be quiet
    uint64_t next_probe = 0;
    uint64_t backoff = 0;
    int64_t credit = CREDIT_MAX;
    uint64_t last_credit = 0;
    // Statistics.
    uint64_t probes = 0;
    uint64_t loops_found = 0;
    uint64_t skipped = 0;  // instructions skipped
    bool enabled = true;
};

// The chip's skipper record, made on first use (enabled unless the chip saw
// ZT9_NO_LOOPSKIP or ZT9_TRACE).
LoopSkip& loop_skip(Soc& soc);

// The hardware lock as a trial run sees it: a copy of the chip's, changed by
// the trial's own takes and releases only.
struct TrialLock {
    HwLock lock;
    bool spoiled = false;
    // A take of a lock another core holds spoils the trial and fails.
    bool take_or_release(uint32_t core, bool take);
};

// cpu0's bus during a probe: loads without side effects, stores to main RAM
// recorded for undo, the P33 port and the ADC allowed; anything else spoils
// the probe.
class ProbeBus {
public:
    ProbeBus(Soc& soc, std::vector<std::pair<uint32_t, uint32_t>>& stores);

    Soc& soc;
    std::vector<std::pair<uint32_t, uint32_t>>& stores;
    std::optional<p33::P33> p33_undo;
    // The generic-store words of the P33 port and the ADC before the first
    // store to them.
    std::optional<std::array<uint32_t, 4>> sfr_undo;
    TrialLock lock;
    bool spoiled = false;

    // Whether a store of `width` bytes at `addr` may happen; records it.
    bool store(uint32_t addr, uint32_t width);

    uint8_t read8(uint32_t a);
    uint16_t read16(uint32_t a);
    uint32_t read32(uint32_t a);
    void write8(uint32_t a, uint8_t v);
    void write16(uint32_t a, uint16_t v);
    void write32(uint32_t a, uint32_t v);
    uint32_t fetch32(uint32_t a);
    void irq_window();
    bool hw_lock(uint32_t core, bool take);
    bool illegal(uint32_t core);
    void idle(uint32_t core);
    void charge(uint64_t cost) { soc.charge(cost); }
    void stop_run() { soc.stop_run(); }

private:
    bool readable(uint32_t a);
    void sfr_keep();
};

// ------------------------------------------------------------------ interrupts

// Whether a core may enter an interrupt of `level` now: interrupts enabled
// (ie and bit 8 of icfg as stored), no hardware loop, redirect, pending word
// or held pair, and either nothing being serviced or `level` above the
// innermost level with nesting allowed.
bool irq_ready(const core::Cpu& cpu, uint8_t level);

// Between two stretches of cpu0: refreshes its PC windows when the chip's
// changed, keeps the peripherals' in-handler flag and enters at most one
// pending interrupt (handler word at 0x1C7FE00 + 4 x source). Entering
// source 1 acknowledges it.
void cpu0_between(core::Cpu& cpu0, Soc& soc);

// cpu0's pc has left its PC windows with an instruction that completed: the window-exit status
// bit, and the first time (until a chip reset) the fault interrupt when it is enabled.
void pc_window_event(Soc& soc);

// ------------------------------------------------------------------ cpu0's run loop

// What one stretch of a core did.
struct Stretch {
    std::optional<core::CoreError> error;
    uint32_t executed = 0;
    bool advance = false;  // the chip is due: advance it before the next pass
};

// One stretch of cpu0 for at most `budget` instructions: after the first it
// adds 1 to the chip clock per instruction and stops when the clock reaches
// the next-event deadline (advance flag), when the pc leaves the PC windows
// (cpu0's `left_window` set: the caller owes that instruction a single step;
// `outside_window` latches until the pc is back inside), at a fault, and
// where the fast block loop cannot go on (an address without a block: the
// caller steps it). Runs the fast block loop (the probing stretch while
// cpu0's `probe_pc` is armed); with cpu0's `force_slow` every instruction is
// a single step.
Stretch run_stretch0(core::Cpu& cpu0, Soc& soc, uint32_t budget);

// Tries to skip an idle polling loop at cpu0's pc (the probe); `remaining` is
// the budget left in the call. The instructions that count as executed when
// a loop was skipped; none when the probe did not run or found nothing (then
// nothing changed).
std::optional<uint64_t> try_skip(core::Cpu& cpu0, Soc& soc, uint32_t remaining);

// Runs cpu0 for `budget` instructions, or until the firmware releases cpu1,
// stops cpu0 (its hold flag) or stops the chip. `advance_first` (the caller's) is read and cleared on entry
// and written back on return. The instructions executed (more than the budget
// after a skip on the carried budget), or "<error> at pc 0x........".
std::expected<uint32_t, std::string> run_blocks(core::Cpu& cpu0, Soc& soc, uint32_t budget,
                                                bool& advance_first);

// ------------------------------------------------------------------ the second core

// Wait kinds of `run_cpu1_on` (as `WaitRecord`).
inline constexpr uint32_t WAIT_LOCK = WaitRecord::LOCK;
inline constexpr uint32_t WAIT_FLAG = WaitRecord::FLAG;
inline constexpr uint32_t WAIT_NONE = WaitRecord::NONE;

// The fallback start of cpu1 when its entry word points nowhere useful.
inline constexpr uint32_t CORE1_DEFAULT_ENTRY = 0x1C022B6;
inline constexpr uint32_t CORE1_SP = 0x1C16EB4;
inline constexpr uint32_t CORE1_USP = 0x1C15EB4;
// Per-call cap of cpu1's budget.
inline constexpr uint64_t CORE1_CAP = 0x100000;

// cpu1's bus for one pass: loads through the chip's second-core loads, its
// own budget (`left`) and cycle account (`used`); stores and lock releases
// end the run early when cpu0 must get on.
//
// The fast block loop's clock on this bus is `clock`, the cycles a stretch
// has counted so far (0 outside a stretch): while it runs, `left` is the
// budget as it stood at clock 0, so that the stretch ends when the clock
// reaches it; `run_stretch1` then takes the stretch's cycles off `left`.
class Core1Bus {
public:
    Core1Bus(Soc& soc, uint32_t kind, uint32_t addr, uint64_t left)
        : soc(soc), xip_generation(soc.xip_generation), kind(kind), addr(addr), left(left) {}

    Soc& soc;
    const uint64_t& xip_generation;  // the chip's flash-view generation
    uint32_t kind;  // what cpu0 waits for: WAIT_LOCK, WAIT_FLAG (the byte at addr) or WAIT_NONE
    uint32_t addr;
    uint64_t left;  // budget left; a stop request makes it at most 1
    uint64_t used = 0;
    uint64_t clock = 0;

    // The stop request: at most one more instruction.
    void stop() { left = left < clock + 1 ? left : clock + 1; }

    uint8_t read8(uint32_t a) { return soc.core1_read8(a); }
    uint16_t read16(uint32_t a) { return soc.core1_read16(a); }
    uint32_t read32(uint32_t a);
    void write8(uint32_t a, uint8_t v);
    void write16(uint32_t a, uint16_t v);
    void write32(uint32_t a, uint32_t v);
    uint32_t fetch32(uint32_t a);
    void fetch_cost(uint32_t a);
    void irq_window();
    bool irq_pending() const { return soc.periph.any_pending(); }
    bool hw_lock(uint32_t core, bool take);
    bool illegal(uint32_t core);
    void idle(uint32_t core);
    void charge(uint64_t cost);
    void stop_run() { stop(); }

    // What the fast block loop reads: the chip's main RAM, and this pass's
    // clock and budget (no bound of its own beyond it).
    uint32_t ram_size() const { return uint32_t(soc.main.size()); }
    const uint8_t* ram_bytes() const { return soc.ram_bytes(); }
    uint64_t ram_generation() const { return soc.ram_generation(); }
    void mark_code(uint32_t a, uint32_t len) { soc.mark_code(a, len); }
    uint64_t& now() { return clock; }
    uint64_t deadline() const { return left; }
    uint64_t max_slice() const { return ~uint64_t{0}; }

    // What compiled code reaches inline: the chip's view, less main RAM while cpu1's RAM loads
    // are made flaky (each of them draws).
    core::jit::MemView jit_view() {
        core::jit::MemView v = soc.jit_view();
        if (soc.flaky.on) v.ram_window = false;
        return v;
    }
    // A poll seen or a chip reset pending makes cpu1's next loads or stores stop the run, which
    // inline accesses would not: compiled code leaves and the block loop interprets meanwhile.
    bool jit_hold() const { return soc.periph.core1_polls || soc.reset_pending; }
};

// The start state of a run of cpu1.
struct Core1Start {
    std::array<uint32_t, 16> r{};
    uint32_t pc = 0;
    uint32_t sp = 0;
};

// cpu1 when the firmware has released it (the release request, or bit 3 of
// 0x10008), at the entry word at 0x1C7FFF8 when that lies in the flash window
// or in main RAM, else at 0x1C022B6; none while its stop reason stands.
std::optional<core::Cpu> released_cpu1(Soc& soc, uint64_t ram_size);
// Whether released_cpu1 would hand over cpu1 now: the cheap test for loops that ask before
// every instruction.
inline bool cpu1_release_due(const Soc& soc) {
    // 0x10008 is a core register of the word store: sfr_get's first case, read in place.
    return !soc.core1_stop && (soc.core1_release_requested || (soc.sfr_words[0x10008 >> 2] & 8) != 0);
}

// Runs cpu1 for up to `budget` time units on behalf of a cpu0 that waits for
// `kind` / `addr`: the part used, or "cpu1: <error> at pc 0x........". With
// cpu1-survives a fault stops cpu1 alone (a line on standard error) and the
// result is 0 used.
std::expected<uint64_t, std::string> run_cpu1_on(core::Cpu& cpu1, Soc& soc, uint64_t budget, uint32_t kind,
                                                 uint32_t addr);
// The same run without the fault handling.
std::expected<uint64_t, std::string> run_cpu1(core::Cpu& cpu1, Soc& soc, uint64_t budget, uint32_t kind,
                                              uint32_t addr);
// The passes of a run from `start`.
std::expected<uint64_t, std::string> run_cpu1_in(core::Cpu& cpu1, Soc& soc, uint64_t budget,
                                                 const Core1Start& start, uint32_t kind, uint32_t addr);

// One pass of cpu1: at most `span` instructions on `bus`, ending early when
// the bus's budget runs out; with `watch` (cpu1's `probe_pc` armed) the
// probing stretch, which stops where cpu1 comes back to the watched pc.
// Runs the fast block loop; with cpu1's `force_slow` every instruction is a
// single step, and `watch` stops only at the start registers at the start pc.
Stretch run_stretch1(core::Cpu& cpu1, Core1Bus& bus, uint32_t span, const Core1Start* watch);

// ------------------------------------------------------------------ quiet runs of cpu1

// cpu1's bus during a quiet trial: notes every word it reads, records every
// store for undo and spoils the trial on anything with side effects.
class QuietBus {
public:
    QuietBus(Soc& soc, LoopSkip& record, TrialLock& lock) : soc(soc), record(record), lock(lock) {}

    Soc& soc;
    LoopSkip& record;  // its stores (undo list), ram_reads and reg_reads
    TrialLock& lock;
    uint64_t left = ~uint64_t{0};
    uint64_t used = 0;
    bool spoiled = false;

    bool load(uint32_t addr, uint32_t width);
    bool store(uint32_t addr, uint32_t width);
    // Adds the main-RAM word at `off` with its current value unless noted.
    static void note(const Soc& soc, std::vector<std::pair<uint32_t, uint32_t>>& ram_reads, uint32_t off);

    uint8_t read8(uint32_t a);
    uint16_t read16(uint32_t a);
    uint32_t read32(uint32_t a);
    void write8(uint32_t a, uint8_t v);
    void write16(uint32_t a, uint16_t v);
    void write32(uint32_t a, uint32_t v);
    uint32_t fetch32(uint32_t a);
    bool hw_lock(uint32_t core, bool take);
    bool illegal(uint32_t core);
    void charge(uint64_t cost) {
        used += cost;
        left = cost > left ? 0 : left - cost;
    }
    void stop_run() { left = left < 1 ? left : 1; }
};

// Up to 256 trial steps of cpu1 that leave no trace; records in the chip's
// `LoopSkip` whether cpu1 only spins in a pure wait loop (and what the loop
// reads) and the budget `carried` that cpu0 may then skip into.
void core1_quiet(core::Cpu& cpu1, Soc& soc, uint32_t carried);

// ------------------------------------------------------------------ the machine

enum class HaltKind : uint8_t {
    Cpu0Fault,  // run_blocks failed
    Cpu1Fault,  // run_cpu1_on failed without cpu1-survives
    Host,       // the embedding program stopped it
};

struct Halt {
    HaltKind kind = HaltKind::Host;
    std::string text;
    friend bool operator==(const Halt&, const Halt&) = default;
};

class Machine {
public:
    // A machine over the flash view `xip` with cpu0 at `entry`: the chip
    // built with the options' clock, RAM, timing and switches, the word
    // 0x1C7FC40 at 0x1C7FC00 and cpu0's r0 = 0x1C7FC00. The clock must not be
    // 0 or so large that its time units overflow.
    static Machine start(std::span<const uint8_t> xip, uint32_t entry, const StartOptions& options);
    // A machine booting a firmware: the board, the flash contents, the
    // boot-information record (and the flash controller with `sfc_boot`).
    static Machine from_stock(const Stock& stock, const StartOptions& options);

    Machine(Machine&&) noexcept = default;
    Machine& operator=(Machine&&) noexcept = default;

    // Records why the machine stopped; only the first reason stays.
    void halt(HaltKind kind, std::string text);

    // The 4 KiB flash sectors that differ from the flash at boot, and their
    // restore into a freshly booted machine.
    std::vector<FlashSector> changed_sectors() const { return soc.changed_sectors(boot_flash); }
    std::expected<void, std::string> restore_sectors(std::span<const FlashSector> sectors) {
        return soc.restore_sectors(sectors);
    }

    // cpu0 for `budget` instructions (`run_blocks`), dropping cpu1 when the
    // chip was reset.
    std::expected<uint32_t, std::string> run_cpu0(uint32_t budget);
    // One slice of the owner's schedule: cpu0 for `budget` instructions, then
    // cpu1 (taken over when released) for the chip time that took; when cpu0
    // then waits for cpu1 (a lock or a flag), cpu1 runs for up to another
    // `budget` time units and the chip moves on by what it used (by all of it
    // when the wait still holds). A failure halts the machine; a halted
    // machine does not run and answers its halt text.
    std::expected<uint32_t, std::string> run_slice(uint32_t budget);

    core::Cpu cpu0;
    Soc soc;
    std::optional<core::Cpu> cpu1;
    std::vector<uint8_t> boot_flash;  // the flash as it booted
    std::optional<uint64_t> usr;      // flash offset of the user area
    UsrLayout usr_layout = USR_ZT9;
    std::optional<Halt> halted;
    bool advance_first = false;       // run_blocks' pass flag between calls

private:
    Machine(core::Cpu cpu0, Soc soc) : cpu0(std::move(cpu0)), soc(std::move(soc)) {}
};

}  // namespace zt9::soc::machine
