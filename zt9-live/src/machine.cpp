/*
 * Turns the options and environment switches into a machine, from a firmware package or a raw
 * image, and then runs it by budget. The normal path runs blocks: cpu0 goes alone until cpu1 is
 * released, after which the two share time in chunks, with cpu0 first and cpu1 catching up to the
 * same clock. The other path steps cpu0 one instruction at a time and carries the per-instruction
 * diagnostics. Both return nothing when the budget is used up and a text when the machine cannot
 * go on.
 */
#include "machine.hpp"

#include "diag.hpp"
#include "numparse.hpp"
#include "report.hpp"
#include "text.hpp"
#include "usb_port.hpp"

#include "zt9/core/interp.hpp"
#include "zt9/soc/stock.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zt9::live {

using soc::machine::StartOptions;

// A variable set to an empty string counts as present.
bool env_present(const char* name) { return std::getenv(name) != nullptr; }

// Unset and not valid UTF-8 give the same empty result, so a switch read this way ignores an
// undecodable value.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !emu::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

namespace {

LoadError os_error(const std::string& message) { return LoadError{false, message}; }
// The flag tells load_error that the message is complete; with false it puts "cannot read" and a
// path in front.
LoadError invalid(std::string message) { return LoadError{true, std::move(message)}; }

StartOptions start_options(const Opts& o, bool package) {
    StartOptions s;
    s.flaky_core1 = o.flaky_core1;
    s.seed = o.seed.value_or(1);
    s.mhz = o.mhz;
    s.ram_size = 0x100000;
    s.jit = !env_text("ZT9_NO_JIT");
    s.idle_skip = true;
    s.user_start = !env_present("ZT9_SUPERVISOR_START");
    s.strict = env_present("ZT9_STRICT");
    // ZT9_LCD_INSTANT wins over both switches that ask for timing.
    s.lcd_timed = (env_present("ZT9_STRICT") || env_present("ZT9_LCD_TIMED")) && !env_present("ZT9_LCD_INSTANT");
    s.uc25hq80 = o.uc25hq80;
    s.cpu1_survives = o.cpu1_survives;
    s.sfc_boot = package;
    return s;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The flash file, sector by sector where it differs from the chip's flash.
std::optional<LoadError> load_flash_file(soc::machine::Machine& m, const std::string& path) {
    // No file yet is no error: the chip keeps the flash it was built with.
    if (!exists(path)) return std::nullopt;
    auto bytes = emu::read_file(path);
    if (!bytes) return os_error(bytes.error());
    // The exact size guarantees that each subspan below is a full sector.
    if (bytes->size() != FLASH_BYTES) return invalid(fmt::format("{}: not a {} byte flash image", path, FLASH_BYTES));
    soc::Soc& soc = m.soc;
    for (uint64_t at = 0; at < FLASH_BYTES; at += soc::spiflash::SECTOR_SIZE) {
        auto sector = std::span<const uint8_t>(*bytes).subspan(at, soc::spiflash::SECTOR_SIZE);
        // Equal sectors are left alone, so an unchanged image causes no load and no sync_xip.
        if (std::equal(sector.begin(), sector.end(), soc.flash.data.begin() + std::ptrdiff_t(at))) continue;
        soc.flash.load(at, sector);
        soc.sync_xip();
    }
    return std::nullopt;
}

}  // namespace

Machine::Machine(soc::machine::Machine m) : machine(std::move(m)) {}
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
Machine::~Machine() = default;

// Whole seconds and the remainder are scaled apart, because n * 1000 could overflow 64 bits. With
// a clock of 1,000,000 and n = 2,500,000 this is 2 * 1000 + 500,000 * 1000 / 1,000,000 = 2500. The
// clock must not be zero.
uint64_t Machine::ms() const {
    uint64_t c = clock(), n = now();
    return n / c * 1000 + n % c * 1000 / c;
}

// Files are read in the order syx, package or image, flash, and the first failure ends the build;
// load_error looks for the culprit in the same order.
std::expected<Machine, LoadError> Machine::create(const Opts& o) {
    std::optional<soc::machine::Machine> built;
    if (o.fwsc) {
        std::optional<std::vector<uint8_t>> bank;
        if (o.syx) {
            auto b = emu::read_file(*o.syx);
            if (!b) return std::unexpected(os_error(b.error()));
            bank = std::move(*b);
        }
        auto package = emu::read_file(*o.fwsc);
        if (!package) return std::unexpected(os_error(package.error()));
        auto stock = bank ? soc::stock_from_package(*package, std::span<const uint8_t>(*bank))
                          : soc::stock_from_package(*package);
        if (!stock) return std::unexpected(invalid(fmt::format("{}: {}", *o.fwsc, stock.error())));
        built.emplace(soc::machine::Machine::from_stock(*stock, start_options(o, true)));
    } else {
        auto image = emu::read_file(o.bin);
        if (!image) return std::unexpected(os_error(image.error()));
        // An empty image becomes one zero byte, so start is not handed an empty buffer.
        if (image->empty()) image->push_back(0);
        built.emplace(soc::machine::Machine::start(*image, o.entry, start_options(o, false)));
        // This copy is taken before the flash file is laid over the chip, so it holds the flash as
        // the start left it.
        built->boot_flash = built->soc.flash.data;
        built->usr.reset();
        built->usr_layout = soc::USR_ZT9;
    }
    Machine m(std::move(*built));
    soc::Soc& soc = m.machine.soc;
    if (env_present("ZT9_ISA_HIST")) m.machine.cpu0.syntax_profile_on = true;
    if (o.flash)
        if (auto e = load_flash_file(m.machine, *o.flash)) return std::unexpected(*e);
    if (o.usb) plug_usb(m);
    if (env_text("ZT9_SKIP_LOG")) m.skip_log.emplace();
    bool single_steps = env_text("ZT9_NO_BLOCKS").has_value();
    // Only a value that parses as a number switches the watch on: "500" reports calls from 500
    // emulated ms onwards.
    if (auto w = env_text("ZT9_WATCH_LEDPUT"))
        if (auto n = num::parse_u64(*w)) {
            m.watch_on = true;
            m.watch_from_ms = *n;
        }
    // The watch compares the pc before each instruction, which needs single steps.
    m.use_blocks = !single_steps && !m.watch_on;
    if (env_present("ZT9_FLAG_AUDIT")) m.flag_audit = std::make_unique<FlagAudit>();
    (void)soc;
    return m;
}

std::optional<std::string> Machine::run(uint32_t budget) {
    if (!use_blocks) return run_steps(budget);
    return run_blocks(budget);
}

namespace {

namespace sm = soc::machine;

// cpu0 and cpu1 take turns in chunks of this many units, so that neither runs further ahead.
constexpr uint64_t CHUNK = 1024;
// A stretch of cpu0 alone that ends early resumes at the next multiple of this.
constexpr uint64_t STRETCH_STEP = 4096;
// Limits of the pause after a failed quiet trial, in units of emulated time: 8192, 16384 and so
// on, reaching the upper limit at the tenth failure in a row.
constexpr uint64_t BACKOFF_MIN = 8192;
constexpr uint64_t BACKOFF_MAX = 0x400000;

uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Returns false while there is no released core to take. The new core inherits cpu0's JIT and
// statistics switches, so that both run in the same mode.
bool Machine::take_cpu1() {
    auto c = sm::released_cpu1(machine.soc, machine.soc.ram_size());
    if (!c) return false;
    c->jit_on = machine.cpu0.jit_on;
    c->no_jit = machine.cpu0.no_jit;
    c->timing = machine.soc.xip_cache.has_value();
    c->stats = machine.cpu0.stats;
    c->jit_profile = machine.cpu0.stats;
    machine.cpu1.emplace(std::move(*c));
    return true;
}

// A halt is final: later calls return the same text without running anything.
std::optional<std::string> Machine::run_blocks(uint32_t budget) {
    sm::Machine& mm = machine;
    soc::Soc& soc = mm.soc;
    if (mm.halted) return mm.halted->text;
    // The statistics switch also makes the JIT count its runs and helper calls; the second core
    // counts its routes and profiles its compiled code when the first does.
    mm.cpu0.jit_profile = mm.cpu0.stats;
    if (mm.cpu1) {
        mm.cpu1->stats = mm.cpu0.stats;
        mm.cpu1->jit_profile = mm.cpu0.stats;
    }
    uint64_t done = 0;
    for (;;) {
        // A changed count means the chip was reset during this pass; the next pass then starts
        // over with cpu0 alone.
        const uint64_t generation = soc.chip_resets;
        // cpu0 alone, for the rest of the budget at once, until the firmware releases cpu1.
        while (!mm.cpu1 && !take_cpu1() && done < budget) {
            const uint64_t rest = budget - done;
            auto n = sm::run_blocks(mm.cpu0, soc, uint32_t(rest), mm.advance_first);
            if (!n) {
                mm.halt(sm::HaltKind::Cpu0Fault, n.error());
                return mm.halted->text;
            }
            if (soc.chip_resets != generation) {
                done += *n;
                break;
            }
            if (*n >= rest) {
                done = budget;
            } else {
                // The units up to the next multiple of 4096 are nobody's.
                uint64_t next = (done + *n + STRETCH_STEP - 1) / STRETCH_STEP * STRETCH_STEP;
                // With done = 0, a stretch of 5000 units moves on to 8192. A stretch of 0 units
                // there gives next = 0, which is no progress, so the rest of the budget is given
                // up instead of looping for ever.
                done = next > done ? std::min<uint64_t>(next, budget) : budget;
            }
        }
        if (mm.cpu1 && soc.chip_resets == generation && done < budget && !run_chunks(budget, done, generation))
            return mm.halted->text;
        // A chip reset starts the chip with one core again.
        if (soc.chip_resets != generation) mm.cpu1.reset();
        if (done >= budget) return std::nullopt;
    }
}

// Decides whether testing cpu1 for idleness is worth its cost: skipping must be possible, both
// waiting times must be over, and no device event may be pending or due within the next chunk.
bool Machine::may_probe(uint64_t now) {
    const soc::Soc& soc = machine.soc;
    const sm::LoopSkip& ls = sm::loop_skip(machine.soc);
    // The skipper never skips with the flash cache or measured timing: no point in a trial.
    if (!ls.enabled || soc.measured || soc.xip_cache || ls.credit <= 0) return false;
    if (now < ls.next_probe || now < quiet_probe.next) return false;
    return !soc.periph.any_pending() && soc.periph.deadline >= now + CHUNK;
}

// Returns false only after a halt, whose text is then in the machine. True means the budget is
// used up, the chip was reset or cpu1 stopped; done tells run_blocks how much budget is left.
bool Machine::run_chunks(uint32_t budget, uint64_t& done, uint64_t generation) {
    sm::Machine& mm = machine;
    soc::Soc& soc = mm.soc;
    sm::LoopSkip& ls = sm::loop_skip(soc);
    auto fail = [&](sm::HaltKind kind, std::string text) {
        mm.halt(kind, std::move(text));
        return false;
    };
    // A chip reset that fell due while cpu0 did not run: run_blocks carries it out.
    auto reset_if_due = [&] {
        if (!soc.reset_pending) return true;
        auto r = sm::run_blocks(mm.cpu0, soc, 0, mm.advance_first);
        return r ? true : fail(sm::HaltKind::Cpu0Fault, r.error());
    };
    while (done < budget) {
        uint64_t chunk = std::min<uint64_t>(budget - done, CHUNK);
        // Goes round again when cpu0 stopped early on a wait that has since ended, with what is
        // left of the chunk.
        while (chunk > 0) {
            core::Cpu& cpu1 = *mm.cpu1;
            const uint64_t t = soc.periph.now;
            uint64_t n;
            // A held cpu0 still enters run_blocks when a reset is pending, since that call carries
            // the reset out.
            if (!soc.hold0 || soc.reset_pending) {
                // Whether cpu1 only waits, so that cpu0 may skip an idle loop past this chunk.
                const bool probed = chunk == CHUNK && done + CHUNK != budget && may_probe(t);
                if (probed) sm::core1_quiet(cpu1, soc, uint32_t(budget - done - CHUNK));
                // Must be read before the run, as carried is cleared right after it so that the
                // permission does not reach a later chunk.
                const bool quiet = probed && ls.carried != 0;
                auto r = sm::run_blocks(mm.cpu0, soc, uint32_t(chunk), mm.advance_first);
                ls.carried = 0;
                if (probed) {
                    ++quiet_probe.trials;
                    if (quiet) {
                        ++quiet_probe.quiet;
                        quiet_probe.backoff = 0;
                    } else {
                        // The clamp lifts the first pause from 0 to the minimum; one quiet trial
                        // sets it back to 0.
                        quiet_probe.backoff = std::clamp(2 * quiet_probe.backoff, BACKOFF_MIN, BACKOFF_MAX);
                        quiet_probe.next = t + quiet_probe.backoff;
                    }
                }
                if (!r) return fail(sm::HaltKind::Cpu0Fault, r.error());
                n = *r;
            } else {
                // cpu0 is stopped: time goes on for cpu1 and the devices.
                soc.advance(chunk);
                n = chunk;
                if (!reset_if_due()) return false;
            }
            done += n;
            if (soc.chip_resets != generation) {
                ls.overshoot = {};
                return true;
            }
            // cpu1 catches up: from where cpu0 began, or, when cpu0 skipped past the chunk while
            // cpu1 only waited, from where the skip's last slice began (the wait loop's
            // iterations before it are counted, not run).
            uint64_t left = sat_sub(chunk, n), from = t;
            if (ls.overshoot.present) {
                left = ls.overshoot.left_over;
                from = ls.overshoot.start;
                // Only whole iterations are counted: 1000 units skipped with a loop of 6 steps add
                // 166 * 6 = 996.
                if (ls.quiet_steps != 0) cpu1.executed += sat_sub(from, t) / ls.quiet_steps * ls.quiet_steps;
            }
            ls.overshoot = {};
            auto u = sm::run_cpu1_on(cpu1, soc, sat_sub(soc.periph.now, from), sm::WAIT_NONE, 0);
            if (!u) return fail(sm::HaltKind::Cpu1Fault, u.error());
            // Taking the record also clears it, so an old wait of cpu0 cannot be mistaken for a
            // new one.
            const soc::WaitRecord w = std::exchange(soc.waits[0], soc::WaitRecord{});
            if (soc.core1_stop) {
                // cpu1 stopped for good (it would fault): cpu0 goes on alone.
                mm.cpu1.reset();
                return true;
            }
            if (left == 0) break;
            // cpu0 ended early without waiting: the rest of the chunk is charged to the budget
            // without running cpu1 for it.
            if (w.kind == soc::WaitRecord::NONE) {
                done += left;
                break;
            }
            // cpu0 stopped early to wait for cpu1: cpu1 runs while the wait holds, and time moves
            // on by what it used (by all of the rest when cpu0 still waits).
            uint64_t used = 0;
            // The catch-up above may already have ended the wait; then nothing moves and cpu0
            // resumes at once.
            if (soc.still_waits(0, w.kind, w.addr)) {
                auto v = sm::run_cpu1_on(cpu1, soc, left, w.kind, w.addr);
                if (!v) return fail(sm::HaltKind::Cpu1Fault, v.error());
                // The cap keeps the subtraction from left below from wrapping round.
                used = std::min(*v, left);
                if (soc.core1_stop) {
                    mm.cpu1.reset();
                    return true;
                }
            }
            // With 324 units left, a wait that ends after 100 moves time by 100 and leaves cpu0 a
            // chunk of 224; a wait that holds uses up all 324.
            const uint64_t moved = soc.still_waits(0, w.kind, w.addr) ? left : used;
            if (moved != 0) {
                soc.advance(moved);
                done += moved;
                left -= moved;
                if (!reset_if_due()) return false;
                if (soc.chip_resets != generation) return true;
            }
            chunk = left;
        }
    }
    return true;
}

// Executes cpu0 alone; time advances by one unit before each instruction, so a reset that falls
// due takes effect before the fetch.
std::optional<std::string> Machine::run_steps(uint32_t budget) {
    soc::Soc& soc = machine.soc;
    core::Cpu& cpu0 = machine.cpu0;
    soc.take_boot(cpu0);
    for (uint32_t k = 0; k < budget; ++k) {
        soc.advance(1);
        if (soc.reset_pending) {
            soc.chip_reset(cpu0);
            machine.cpu1.reset();
        }
        soc::machine::cpu0_between(cpu0, soc);
        // Reports only calls whose third argument is not zero, up to WATCH_LINES lines.
        if (watch_on && cpu0.pc == watch_pc && cpu0.r[2] != 0 && ms() >= watch_from_ms && watch_lines < WATCH_LINES) {
            ++watch_lines;
            std::string line = fmt::format("led_put(arr {:#x}, id {}, on {}) from {:#010x}\n", cpu0.r[0], cpu0.r[1],
                                           cpu0.r[2], cpu0.rets);
            std::FILE* f = REPORTS_TO_STDERR.load() ? stderr : stdout;
            std::fwrite(line.data(), 1, line.size(), f);
        }
        // Kept because the step changes the pc, while the window test and the skip log refer to
        // the instruction about to run.
        const uint32_t pc = cpu0.pc;
        if (flag_audit) flag_audit->before(cpu0, soc);
        bool left_windows = false;
        if (cpu0.pc_windows) {
            const auto& w = *cpu0.pc_windows;
            bool inside = (pc >= w[0] && pc <= w[1]) || (pc >= w[2] && pc <= w[3]);
            // True only on the step from inside to outside, so staying outside raises no further
            // event. Both window bounds are inclusive.
            left_windows = !inside && !cpu0.outside_window;
            cpu0.outside_window = !inside;
        }
        const uint64_t skipped = soc.periph.idle_skipped;
        auto r = core::step(cpu0, soc);
        if (!r) return fmt::format("{} at pc {:#010x}", r.error().debug(), cpu0.pc);
        if (left_windows) soc::machine::pc_window_event(soc);
        if (flag_audit) flag_audit->after(cpu0);
        // Counts, per instruction address, the steps during which the idle-skip counter changed.
        if (skip_log && soc.periph.idle_skipped != skipped) ++(*skip_log)[pc];
    }
    return std::nullopt;
}

// The error carries no path, so the files are read again to find the one that fails; if all can be
// read by now, the package or image is named.
std::string load_error(const Opts& o, const LoadError& e) {
    if (e.invalid_data) return e.message;
    auto unreadable = [](const std::string& path) { return !emu::read_file(path).has_value(); };
    std::string first = o.fwsc ? *o.fwsc : o.bin;
    std::string named = first;
    if (o.fwsc && o.syx && unreadable(*o.syx))
        named = *o.syx;
    else if (unreadable(first))
        named = first;
    else if (o.flash && exists(*o.flash) && unreadable(*o.flash))
        named = *o.flash;
    return fmt::format("cannot read {}: {}", named, e.message);
}

}  // namespace zt9::live
