// The chip: address decoding, the register window, the slow paths, the flash
// view, chip time, boot information, chip reset and the saved flash sectors.
#include "zt9/soc/soc.hpp"

#include "zt9/soc/fwsc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zt9::soc {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// Presence alone counts: a variable set to an empty string is still set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// a * b / c in 128 bits, saturated; c of 0 counts as 1.
uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c) {
    // Two 64-bit factors can need 128 bits, so the value is narrowed only after the division.
    u128 p = u128{a} * b / (c ? c : 1);
    return p > U64_MAX ? U64_MAX : uint64_t(p);
}

// The test is made against U64_MAX - b because a + b itself could wrap. Chip time built with this
// sticks at the maximum instead of jumping back.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

// Time in whole milliseconds (0 for a clock of 0).
uint64_t millis(uint64_t now, uint64_t clock) { return clock ? mul_div(now, 1000, clock) : 0; }

[[noreturn]] void unreachable(const char* what) {
    fmt::print(stderr, "internal error: entered unreachable code: {}\n", what);
    std::abort();
}

// Appends the UTF-8 text of `bytes`, each invalid sequence (a maximal invalid
// prefix of a sequence) replaced by U+FFFD. Returns whether all was valid.
bool utf8_lossy(std::span<const uint8_t> bytes, std::string& out) {
    bool valid = true;
    std::size_t i = 0, n = bytes.size();
    while (i < n) {
        uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        std::size_t len = 0;
        // The bounds of the second byte depend on the first: E0 and F0 raise the lower one to shut
        // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 stops at
        // U+10FFFF. Later bytes use the plain range 80 to BF.
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // k ends as the number of bytes that fitted. For E2 82 41 the loop stops at 41 with k = 2,
        // so one U+FFFD replaces E2 82 and the 41 is then read as an ordinary 'A'.
        std::size_t k = 1;
        if (len) {
            for (; k < len && i + k < n; ++k) {
                uint8_t c = bytes[i + k];
                if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
            }
        }
        if (len && k == len) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            valid = false;
            i += k;  // the bytes of the broken sequence (at least 1)
        }
    }
    return valid;
}

// True only if the variable exists and its value is valid UTF-8; the decoded text itself is
// dropped.
bool env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return false;
    std::string s;
    return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(v), std::strlen(v)), s);
}

bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

// ------------------------------------------------------------------ RAM

void ram::Ram::write32_end(uint32_t off, uint32_t v) {
    // The sum is taken in 64 bits, so an offset close to 2^32 cannot wrap and pass the test. A
    // word that crosses the end of the RAM is stored byte by byte, and the bytes beyond the end
    // are lost: at size - 2 just the low two bytes land.
    if (off + uint64_t{4} <= bytes.size()) {
        write32(off, v);
        return;
    }
    for (uint32_t i = 0; i < 4 && off + uint64_t{i} < bytes.size(); ++i) {
        // The flag is looked up for each byte because an unaligned store can touch two words. A
        // hit raises generation, which marks that flagged contents have changed.
        if (code[(off + i) >> 2]) ++generation;
        bytes[off + i] = uint8_t(v >> (8 * i));
    }
}

// ------------------------------------------------------------------ construction

namespace {
// Main RAM must end inside the 32-bit address space.
std::size_t main_size(uint64_t size) { return std::size_t(std::min<uint64_t>(size, uint64_t{0x100000000} - MAIN_BASE)); }
}  // namespace

Soc::Soc(uint64_t ram_size, std::vector<uint8_t> xip_bytes)
    : main(main_size(ram_size)), xip(std::move(xip_bytes)), sfr_words(SFR_WORDS, 0) {
    if (xip.size() > 0x1000000) xip.resize(0x1000000);  // the window's extent
    audio_trace = env_set("ZT9_AUDIO_TRACE");
    if (env_text("ZT9_GPIO_TRACE")) gpio_counts.emplace();
    // Either variable turns loop skipping off, so a trace also runs with it disabled.
    loop_skip_on = !env_set("ZT9_NO_LOOPSKIP") && !env_set("ZT9_TRACE");
    strict_log = env_set("ZT9_STRICT_LOG");
    sfr_words[0x119A0 / 4] = 0x45400203;
    sfr_words[0x119A4 / 4] = 0x3F503026;
    sfr_map[0x1EEE004] = 2;
    // pc_windows() reports nothing while both of these words are zero. With these start values it
    // returns {0, 0x7FFFFFF, 0, 0x7FFFFFF}.
    sfr_map[0x1EEE380] = 0x7FFFFFF;
    sfr_map[0x1EEE388] = 0x7FFFFFF;
}

Soc::Soc(Soc&&) noexcept = default;
Soc& Soc::operator=(Soc&&) noexcept = default;
Soc::~Soc() = default;

// ------------------------------------------------------------------ Bus of cpu0

void Soc::irq_window() {
    if (periph.any_pending()) raise_stop();
}

// Never blocks. The owner may take the lock again and succeeds, the other core gets false, and a
// release by a core that does not own the lock changes nothing yet still returns true.
bool Soc::hw_lock(uint32_t core, bool take) {
    if (take) {
        if (lock.held && lock.owner != core) {
            // The record needs no address, since still_waits() answers for a lock from its holder.
            if (wait_recording) waits[core & 1] = {WaitRecord::LOCK, 0};
            return false;
        }
        lock.held = 1;
        lock.owner = core;
        return true;
    }
    if (lock.held && lock.owner == core) lock.held = 0;
    return true;
}

bool Soc::illegal(uint32_t) {
    if (strict_log) fmt::print(stderr, "illegal instruction\n");
    // The bit stays in emu_msg until the firmware writes a one to it at 0x1EEF0D4 or the chip is
    // reset, whether or not the interrupt is enabled.
    emu_msg |= EMU_ILLEGAL;
    emulator_irq();
    return true;
}

void Soc::idle(uint32_t core) {
    if (core == 0)
        periph.idle();
    else
        core1_idle = true;
}

// While the second core runs, its costs gather in core1_acc and leave chip time untouched; at
// other times they move periph.now directly.
void Soc::charge(uint64_t cost) {
    if (core1_runs)
        core1_acc = sat_add(core1_acc, cost);
    else
        periph.now = sat_add(periph.now, cost);
}

// Callers have already found the address in main RAM. The event is reported first, then the word
// at the address rounded down is returned, so 0x...6 reads the word at 0x...4.
uint32_t Soc::misaligned_read32(uint32_t a) {
    misaligned(4, a);
    return main.read32((a - MAIN_BASE) & ~3u);
}

uint32_t Soc::read32_other(uint32_t a) {
    // The subtraction is unsigned, so an address below MAIN_BASE becomes a huge offset and one
    // comparison covers both ends of the range. The same idiom is used for the other memories.
    uint32_t off = a - MAIN_BASE;
    if (off < main.size()) {
        if (measured && (a & 3)) return misaligned_read32(a);
        return main.read32(off);  // cut by the RAM's end
    }
    uint32_t n = a - XIP_BASE;
    if (n < 0x1000000 && xip_readable(n)) {
        // The touch comes before the read because a miss moves time on, and it is what separates
        // this path from fetch32_other().
        xip_touch(a, false);
        return xip_read32(n);
    }
    if (a == 0x10804) return periph.read_t4_count();
    return read32_slow(a);
}

uint32_t Soc::fetch32_other(uint32_t a) {
    uint32_t off = a - MAIN_BASE;
    if (off < main.size()) {
        if (measured && (a & 3)) return misaligned_read32(a);
        return main.read32(off);
    }
    uint32_t n = a - XIP_BASE;
    // No cache touch here, unlike read32_other(), so the fetch path adds no miss cost by itself;
    // fetch_cost_slow() makes its touches separately.
    if (n < 0x1000000 && xip_readable(n)) return xip_read32(n);
    if (a == 0x10804) return periph.read_t4_count();
    return read32_slow(a);
}

void Soc::write32_other(uint32_t a, uint32_t v) {
    uint32_t off = a - MAIN_BASE;
    if (off < main.size()) {
        if (measured && (a & 3)) {
            misaligned(4, a);
            // When alignment is measured, the store goes to the rounded-down word, matching
            // misaligned_read32(). Otherwise an unaligned store is carried out at its exact bytes.
            off &= ~3u;
        }
        main.write32_end(off, v);
        return;
    }
    write32_slow(a, v);
}

void Soc::fetch_cost_slow(uint32_t a) {
    xip_touch(a, false);
    // The next word is touched as well, so a line boundary between the two can cost two misses.
    xip_touch(a + 4, false);
}

void Soc::xip_account(uint32_t a) { xip_touch(a, false); }

void Soc::xip_touch(uint32_t a, bool core1) {
    // A true result from access() is treated as a miss. Without a cache model, or on a hit, no
    // time is charged and no statistic is kept.
    if (!xip_cache || !xip_cache->access(a)) return;
    // Both conditions are needed: a load marked as the second core's while core1_runs is false is
    // charged to chip time.
    if (core1 && core1_runs)
        core1_acc = sat_add(core1_acc, XIP_MISS_COST);
    else
        periph.now = sat_add(periph.now, XIP_MISS_COST);
    miss_note(a);
}

void Soc::miss_note(uint32_t a) {
    if (!miss_stats) return;
    // Misses are counted per 64-byte line, with bit 32 telling the cores apart. Address 0x1234
    // counts under 0x1200 for cpu0 and under 0x100001200 for the second core.
    uint64_t key = uint64_t{a & ~0x3Fu} + (core1_access ? uint64_t{1} << 32 : 0);
    ++(*miss_stats)[key];
}

// An offset is readable if it lies in the window's copy or, with xip_active, in the raw range that
// follows up to and including XIP_RAW_LAST. The caller must still bound n to the window.
bool Soc::xip_readable(uint32_t n) const { return n < xip.size() || (xip_active && n <= XIP_RAW_LAST); }

uint32_t Soc::xip_read32(uint32_t n) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        // Each byte picks its own source, since a word may begin in the copy and end in raw flash.
        // Raw bytes past the end of the flash data read as 0xFF, as erased flash does, and bytes
        // outside both ranges read as 0.
        uint64_t k = uint64_t{n} + i;
        uint8_t b = 0;
        if (k < xip.size())
            b = xip[k];
        else if (xip_active && k <= XIP_RAW_LAST)
            b = XIP_FLASH_OFFSET + k < flash.data.size() ? flash.data[XIP_FLASH_OFFSET + k] : 0xFF;
        v |= uint32_t{b} << (8 * i);
    }
    return v;
}

uint32_t Soc::load_word(uint32_t a) {
    uint32_t off = a - MAIN_BASE;
    if (off < main.size()) return main.read32(off);
    uint32_t n = a - XIP_BASE;
    if (n < 0x1000000 && xip_readable(n)) {
        // The charge follows core1_access, so a narrow store's merge read is billed to whichever
        // core is marked as loading.
        xip_touch(a, core1_access);
        return xip_read32(n);
    }
    if (a == 0x10804) return periph.read_t4_count();
    return read32_slow(a);
}

// ------------------------------------------------------------------ errors and the emulator interrupt

void Soc::emulator_irq() {
    // If cpu0 has this interrupt disabled, nothing is queued for later: the caller's error bit
    // remains, but no interrupt follows from it when the enable comes afterwards.
    if (periph.enabled(0, periph::irq::FAULT)) {
        periph.fault_pending = true;
        raise_stop();
    }
}

uint32_t Soc::bus_invalid(uint32_t bit) {
    auto it = sfr_map.find(0x1EEE340);
    // The word at 0x1EEE340 selects which errors are recorded. An error whose bit is masked out
    // leaves bus_error alone and raises nothing, though its bit is still returned.
    uint32_t mask = it == sfr_map.end() ? 0 : it->second;
    if (mask & (1u << bit)) {
        bus_error |= 1u << bit;
        emulator_irq();
    }
    return 1u << bit;
}

void Soc::misaligned(uint32_t size, uint32_t a) {
    if (strict_log) fmt::print(stderr, "misaligned {}-byte access at {:#010x}\n", size, a);
    emu_msg |= EMU_MISALIGNED;
    emulator_irq();
}

void Soc::unknown_access(uint32_t a, uint32_t v, bool write) {
    unknown.push_back({a, v, 4, write});
    // Trimming happens in bulk: on reaching UNKNOWN_LIMIT the oldest entries go and the newest
    // UNKNOWN_KEEP stay, so the vector is not shifted on every further access.
    if (unknown.size() >= UNKNOWN_LIMIT) unknown.erase(unknown.begin(), unknown.begin() + (UNKNOWN_LIMIT - UNKNOWN_KEEP));
}

// ------------------------------------------------------------------ the generic store

uint32_t Soc::sfr_get(uint32_t a) const {
    // Aligned addresses below 0x60000 live in a flat array, the rest in a map where a missing
    // entry reads as 0. sfr_set() must split addresses by the same test or stored values would not
    // be found again.
    if ((a & 3) == 0 && a < 0x60000) return sfr_words[a >> 2];
    auto it = sfr_map.find(a);
    return it == sfr_map.end() ? 0 : it->second;
}

// A bare store without device effects; the decoders call it after, or in place of, the model that
// owns the address.
void Soc::sfr_set(uint32_t a, uint32_t v) {
    if ((a & 3) == 0 && a < 0x60000)
        sfr_words[a >> 2] = v;
    else
        sfr_map[a] = v;
}

// ------------------------------------------------------------------ full decode

uint32_t Soc::read32_slow(uint32_t a) {
    // The lowest 4 KiB is no memory: a read gives 0, is offered to the bus error register and is
    // logged as unknown.
    if (a < 0x1000) {
        bus_invalid(BUS_ERR_READ_BIT);
        unknown_access(a, 0, false);
        return 0;
    }
    if (a >= 0x10000 && a < 0x14000) return sfr_read(a);
    // The sample-rate converter (0x14300-0x14323), the equaliser's control
    // (0x1E000-0x1E01F) and coefficients (0x1E800-0x1EB3F) and the DSP job
    // block (0x1EE0400-0x1EE040F).
    if (in(a, 0x14300, 0x14323) || in(a, 0x1E000, 0x1E01F) || in(a, 0x1E800, 0x1EB3F) || in(a, 0x1EE0400, 0x1EE040F))
        return blocks_read(a);
    // This range exists only with kpx; otherwise the address falls through the remaining tests.
    // The first word always reads with bit 4 set.
    if (in(a, 0x16800, 0x16A1F) && kpx) return a == 0x16800 ? sfr_get(a) | 0x10 : sfr_get(a);
    if (in(a, 0x20000, 0x2FFFF)) return a == 0x2FC44 ? word_2fc44 : 0;
    if (in(a, 0x40200, 0x4031F)) return sfr_get(a);
    if (in(a, 0x50000, 0x501FF)) {
        // An empty result means the peripheral model does not answer for this address, and the
        // last stored value is returned instead.
        if (auto v = periph.read(a)) return *v;
        return sfr_get(a);
    }
    if (in(a, 0x51000, 0x5103F)) return sfr_get(a);
    if (uint32_t off = a - MAIN_BASE; off < main.size()) return main.read32(off);
    if (in(a, 0x1EEE000, 0x1EEE3FF)) return ctl_read(a);
    if (in(a, 0x1EEF000, 0x1EEF7FF)) {
        if (a == 0x1EEF0D4) return emu_msg;
        if (auto v = periph.read(a)) return *v;
        return sfr_get(a);
    }
    if (uint32_t off = a - RAM3_BASE; off < ram3.size()) return ram3.read32(off);
    if (uint32_t n = a - XIP_BASE; n < 0x1000000 && xip_readable(n)) return xip_read32(n);
    if (uint32_t off = a - RAM2_BASE; off < ram2.size()) return ram2.read32(off);
    unknown_access(a, 0, false);
    return 0;
}

void Soc::write32_slow(uint32_t a, uint32_t v) {
    if (a < 0x1000) {
        bus_invalid(BUS_ERR_WRITE_BIT);
        unknown_access(a, v, true);
        return;
    }
    if (a >= 0x10000 && a < 0x14000) return sfr_write(a, v);
    // The accelerator blocks (see read32_slow).
    if (in(a, 0x14300, 0x14323) || in(a, 0x1E000, 0x1E01F) || in(a, 0x1E800, 0x1EB3F) || in(a, 0x1EE0400, 0x1EE040F))
        return blocks_write(a, v);
    if (in(a, 0x16800, 0x16A1F) && kpx) {
        if (a == 0x1690C) kpx_1690c = v;
        return sfr_set(a, v);
    }
    if (in(a, 0x20000, 0x2FFFF)) {
        if (a == 0x2FC44) word_2fc44 = v;
        return;
    }
    if (in(a, 0x40200, 0x4031F)) return sfc_write(a, v);
    if (in(a, 0x50000, 0x501FF)) return gpio_write(a, v);
    if (in(a, 0x51000, 0x5103F)) return sfr_set(a, v);
    if (uint32_t off = a - MAIN_BASE; off < main.size()) return main.write32_end(off, v);
    if (in(a, 0x1EEE000, 0x1EEE3FF)) return ctl_write(a, v);
    if (in(a, 0x1EEF000, 0x1EEF7FF)) {
        if (a == 0x1EEF0D4) {
            // Writing a one clears that bit: with emu_msg at 3, a store of 1 leaves 2. The stored
            // value itself is not kept.
            emu_msg &= ~v;
            return;
        }
        // The generic store takes the value only when the peripheral model declines it, the mirror
        // of the read path.
        if (!periph.write(a, v)) sfr_set(a, v);
        return;
    }
    if (uint32_t off = a - RAM3_BASE; off < ram3.size()) return ram3.write32_end(off, v);
    if (uint32_t off = a - RAM2_BASE; off < ram2.size()) return ram2.write32_end(off, v);
    unknown_access(a, v, true);  // the flash window included: flash is written through SPI0 only
}

// A byte store becomes a read, a merge and a word store, so a register sees a full 32-bit write
// and also the effects of being read. Writing 0xAB at byte 3 of 0x11223344 shifts by 24 and stores
// 0xAB223344.
void Soc::write8_slow(uint32_t a, uint8_t v) {
    uint32_t w = a & ~3u;
    uint32_t shift = 8 * (a & 3);
    uint32_t merged = (load_word(w) & ~(0xFFu << shift)) | (uint32_t{v} << shift);
    if (uint32_t off = w - MAIN_BASE; off < main.size())
        main.write32_end(off, merged);
    else
        write32_slow(w, merged);
}

void Soc::write16_slow(uint32_t a, uint16_t v) {
    uint32_t w = a & ~3u;
    // Only bit 1 of the address picks the half, so an odd address is treated as the even one below
    // it.
    uint32_t shift = 8 * (a & 2);
    uint32_t merged = (load_word(w) & ~(0xFFFFu << shift)) | (uint32_t{v} << shift);
    if (uint32_t off = w - MAIN_BASE; off < main.size())
        main.write32_end(off, merged);
    else
        write32_slow(w, merged);
}

// ------------------------------------------------------------------ register window

uint32_t Soc::sfr_read(uint32_t a) {
    // The table has one entry per 8 bytes of the window: 0x11D08 gives 0x1D08 >> 3 = 0x3A1.
    switch (SFR_MAP[(a - 0x10000) >> 3]) {
    case sfr::CORE: return sfr_get(a);
    case sfr::TIMERS:
    case sfr::MIDI:
    case sfr::ADC:
    case sfr::AUDIO:
        if (auto v = periph.read(a)) return *v;
        return sfr_get(a);
    // While a USB frame is being run the controller's own registers read as 0; see usb_frame().
    case sfr::USB: return usb_lent ? 0 : usb.read(a, periph.cycle());
    case sfr::PLAIN:
        // Bits 5, 15 and 18 read as one and bits 8 to 14 as zero, whatever was stored; the other
        // bits are the stored ones.
        if (a == 0x11978) return (sfr_get(a) & 0xFFFB00DF) | 0x48020;
        return sfr_get(a);
    case sfr::SPI0: return flash.read(a);
    case sfr::SPI1:
        if (a == 0x11D00) {
            uint32_t v = sfr_get(a);
            // Bit 15 is the done flag. Without kpx and lcd_timed a transfer counts as finished at
            // once; with either, the flag stays low until chip time reaches spi1_done_at.
            bool done = !(kpx || lcd_timed) || periph.now >= spi1_done_at;
            return done ? v | 0x8000 : v & ~0x8000u;
        }
        return sfr_get(a);
    case sfr::SERIAL:
        if (a == 0x11E00) return sfr_get(a) | 0x8000;
        return sfr_get(a);
    case sfr::CRC: return a == 0x13504 ? crc : 0;
    case sfr::RNG:
        // Every read steps the generator, the low and the high word alike, so a pair of reads does
        // not return the two halves of one state. This is also why pure_read() refuses this block.
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return a < 0x13B04 ? uint32_t(rng) : uint32_t(rng >> 32);
    case sfr::P33:
        if (auto v = p33.read(a)) return *v;
        return sfr_get(a);
    default: unknown_access(a, 0, false); return 0;
    }
}

void Soc::sfr_write(uint32_t a, uint32_t v) {
    switch (SFR_MAP[(a - 0x10000) >> 3]) {
    case sfr::CORE:
        // Acts on the rising edge of bit 3, so it must look at the old value before sfr_set()
        // replaces it. core1_released makes this happen once until the next chip reset, whichever
        // register releases the core first.
        if (a == 0x10008 && (v & 8) && !(sfr_get(a) & 8) && !core1_released) {
            core1_released = true;
            core1_release_requested = true;
            raise_stop();
        }
        return sfr_set(a, v);
    case sfr::TIMERS:
    case sfr::MIDI:
    case sfr::ADC:
    case sfr::AUDIO:
        if (!periph.write(a, v)) sfr_set(a, v);
        return;
    case sfr::USB: return usb_write(a, v);
    case sfr::PLAIN: return sfr_set(a, v);
    case sfr::SPI0:
        flash.write(a, v);
        // Any store to the flash interface may complete a change of the flash contents, so the
        // window is brought up to date right after it.
        return sync_xip();
    case sfr::SPI1: return spi1_write(a, v);
    case sfr::SERIAL: return serial_write(a, v);
    case sfr::CRC:
        if (a == 0x13500) {
            crc ^= uint16_t((v & 0xFF) << 8);
            // CRC-16 with polynomial 0x1021, highest bit first. From crc = 0 the byte 0x01 gives
            // 0x0100, seven shifts make it 0x8000, and the eighth carries out and leaves 0x1021.
            for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        } else if (a == 0x13504) {
            crc = uint16_t(v);
        }
        return;
    case sfr::RNG: return;
    case sfr::P33: return p33_write(a, v);
    default: unknown_access(a, v, true); return;
    }
}

// The GPIO word as the firmware reads it.
namespace {
uint32_t gpio_word(Soc& soc, uint32_t a) {
    if (auto v = soc.periph.read(a)) return *v;
    return soc.sfr_get(a);
}
}  // namespace

void Soc::spi1_write(uint32_t a, uint32_t v) {
    uint64_t bytes = 0;
    switch (a) {
    case 0x11D00:
        if (v & (1u << 14)) periph.spi1_pending = false;
        // Switching the event off also cancels a completion that is still to come, so an old
        // transfer cannot signal later.
        if (!(v & (1u << 13))) {
            periph.spi1_pending = false;
            periph.spi1_done = periph::NEVER;
        }
        // Bits 14 and 15 are not stored: 14 is an acknowledge and 15 is worked out by sfr_read().
        sfr_set(a, v & ~0xC000u);
        return;
    case 0x11D08: {
        uint8_t byte = uint8_t(v);
        // The data/command level is taken from a GPIO at the moment of the store: bit 8 of
        // 0x50080, or bit 5 of 0x50040 with kpx. With kpx, bit 4 of 0x51020 set means the byte is
        // not meant for the LCD.
        if (!kpx)
            lcd.feed(byte, (gpio_word(*this, 0x50080) >> 8) & 1);
        else if (!(sfr_get(0x51020) & 0x10))
            lcd.feed(byte, (gpio_word(*this, 0x50040) >> 5) & 1);
        sfr_set(a, v);
        bytes = 1;
        break;
    }
    case 0x11D10: {
        // The length is capped at 0x40000 bytes, which bounds both the buffer and the loop
        // whatever the firmware writes.
        uint32_t n = std::min<uint32_t>(v, 0x40000);
        uint32_t at = sfr_get(0x11D0C);
        std::vector<uint8_t> buf;
        buf.reserve(n);
        for (uint32_t i = 0; i < n; ++i) buf.push_back(read8(at + i));
        if (kpx && (sfr_get(0x51020) & 0x10)) {
            periph.panel.pad_frame(buf);
        } else {
            bool data = kpx ? (gpio_word(*this, 0x50040) >> 5) & 1 : (gpio_word(*this, 0x50080) >> 8) & 1;
            for (uint8_t b : buf) lcd.feed(b, data);
        }
        // The count reads back as 0 because the whole block has already been moved; only its
        // completion is delayed.
        sfr_set(a, 0);
        bytes = n;
        break;
    }
    default: sfr_set(a, v); return;  // 0x11D04 divider, 0x11D0C DMA address, the rest
    }
    uint32_t control = sfr_get(0x11D00);
    bool event = control & (1u << 13);
    // With no event wanted and no timing modelled, the transfer has no duration and spi1_done_at
    // keeps its old value.
    if (!(event || kpx || lcd_timed)) return;
    uint64_t rate = std::max<uint64_t>(1, 60'000'000 / (uint64_t{sfr_get(0x11D04)} + 1));
    // Eight bits per byte at 60 MHz / (divider + 1), in ticks of the chip clock and at least one.
    // With divider 5 and a 240 MHz clock, 10 bytes take 80 * 240 / 10 = 1920 ticks.
    uint64_t t = std::max<uint64_t>(1, mul_div(std::max<uint64_t>(bytes, 1) * 8, periph.clock, rate));
    spi1_busy = sat_add(spi1_busy, t);
    spi1_done_at = sat_add(periph.now, t);
    if (event) {
        periph.set_spi1_done(spi1_done_at);
        raise_stop();
    }
}

void Soc::serial_write(uint32_t a, uint32_t v) {
    uint32_t control = sfr_get(0x11E00);
    uint64_t divider = uint64_t{sfr_get(0x11E04)} + 1;
    switch (a) {
    case 0x11E00:
        if (v & (1u << 14)) periph.serial_out_pending = false;
        sfr_set(a, v & ~0xC000u);
        return;
    case 0x11E08:
        periph.shift_in(uint8_t(v));
        sfr_set(a, v);
        raise_stop();
        if (control & (1u << 13))
            periph.set_serial_out_done(
                sat_add(periph.now, std::max<uint64_t>(1, mul_div(divider * 16, periph.clock, 48'000'000))));
        return;
    case 0x11E10: {
        uint32_t at = sfr_get(0x11E0C);
        // At most 64 bytes are fetched, through the bus, from the address last stored at 0x11E0C.
        for (uint32_t i = 0; i < std::min<uint32_t>(v, 64); ++i) periph.shift_in(read8(at + i));
        sfr_set(a, 0);
        raise_stop();
        if (control & (1u << 13)) {
            uint64_t units = mul_div(std::max<uint64_t>(v, 1) * 16, divider, 1);
            periph.set_serial_out_done(sat_add(periph.now, std::max<uint64_t>(1, mul_div(units, periph.clock, 48'000'000))));
        }
        return;
    }
    default: sfr_set(a, v); return;
    }
}

void Soc::p33_write(uint32_t a, uint32_t v) {
    p33.write(a, v);
    // A true result asks for a reset, which is only noted here; chip_reset() carries it out later,
    // after cpu0's run has been stopped.
    if (p33.serve(periph)) {
        request_reset(p33::REASON_POWER);
        raise_stop();
    }
}

void Soc::gpio_write(uint32_t a, uint32_t v) {
    if (gpio_counts) ++(*gpio_counts)[a];
    if (a == 0x500C0) {
        // The select line is active low: bit 0 clear selects the flash. The sync follows because a
        // change of the line can itself finish a flash command.
        flash.set_cs(!(v & 1));
        sync_xip();
    }
    periph.write(a, v);
    sfr_set(a, v);
}

void Soc::sfc_write(uint32_t a, uint32_t v) {
    bool control = true;
    switch (a) {
    case 0x40300: sfc.mode = v & 0xFF; break;
    case 0x40304: sfc.key = uint16_t(v); break;
    case 0x40308: sfc.window_end = v; break;
    case 0x4030C: sfc.window_start = v; break;
    default: control = false;
    }
    sfr_set(a, v);
    // A new mode, key or window changes how flash bytes must appear, so the blocks rewritten since
    // boot are decoded again. The fields have to be updated before this call.
    if (control) reload_marked();
}

uint32_t Soc::ctl_read(uint32_t a) {
    uint32_t v = sfr_get(a);
    // The hold state is shown in bit 4 and comes from hold0 or hold1, not from the store; bit 2
    // reads as 0.
    if (a == 0x1EEE000) return (v & ~0x14u) | (uint32_t{hold0} << 4);
    if (a == 0x1EEE004) return (v & ~0x14u) | (uint32_t{hold1} << 4);
    if (a == 0x1EEE008) return v | (1u << 14);
    if (a == 0x1EEE244) return bus_error;
    return v;
}

void Soc::ctl_write(uint32_t a, uint32_t v) {
    if (a == 0x1EEE000 || a == 0x1EEE004) {
        bool& hold = a == 0x1EEE000 ? hold0 : hold1;
        // Bit 2 holds the core and bit 3 lets it go. If both are written, bit 2 wins, since bit 3
        // is looked at only in its absence.
        if (v & 4) {
            hold = true;
            // A stopped cpu0 runs no further instruction: its run ends with this store.
            if (a == 0x1EEE000) raise_stop();
        } else if (v & 8) {
            hold = false;
            // The first release of the second core also requests its start; later ones only lift
            // the hold. Register 0x10008 shares the same flag.
            if (a == 0x1EEE004 && !core1_released) {
                core1_released = true;
                core1_release_requested = true;
                raise_stop();
            }
        }
        return sfr_set(a, v & ~0x14u);
    }
    if (a == 0x1EEE244) {
        // One address has two roles: reads return bus_error, while a store appends its four bytes,
        // lowest first, to the console. Once the limit is reached further output is dropped.
        if (console.size() < CONSOLE_LIMIT)
            for (int i = 0; i < 4; ++i) console.push_back(uint8_t(v >> (8 * i)));
    } else if (a == 0x1EEE248) {
        bus_error &= ~v;
    } else if (a == 0x1EEE344) {
        // Bit 18 acknowledges the pending exception and is stripped before storing, so it never
        // reads back as set from this write.
        if (v & (1u << 18)) exception_pending = false;
        return sfr_set(a, v & ~(1u << 18));
    } else if (in(a, 0x1EEE380, 0x1EEE38F)) {
        pc_windows_changed = true;
        // Ending the run here lets the new windows be picked up without waiting for the run to
        // finish by itself.
        raise_stop();
    }
    sfr_set(a, v);
}

// ------------------------------------------------------------------ USB

uint64_t Soc::usb_clock() const {
    // Both guards keep the result at 1 or more, even for a zero units_per_cycle or a clock lower
    // than it.
    return std::max<uint64_t>(1, periph.clock / std::max<uint64_t>(1, periph.units_per_cycle));
}

void Soc::usb_plug() {
    usb.plug(usb_clock());
    // One frame per millisecond: a 240 MHz clock gives a period of 240000 ticks, and the first
    // frame comes one full period after plugging in.
    const uint64_t period = std::max<uint64_t>(1, periph.clock / 1000);
    periph.set_usb_frame(periph.now + period, period);
    raise_stop();
}

// Takes the model's interrupt lines; a line that rises makes the peripherals
// look at their interrupts at once.
void Soc::usb_lines() {
    const std::array<bool, 2> lines = usb.irq_lines();
    if ((lines[0] && !periph.usb_lines[0]) || (lines[1] && !periph.usb_lines[1])) raise_stop();
    periph.usb_lines = lines;
}

void Soc::usb_write(uint32_t a, uint32_t v) {
    // The controller's DMA reaching its own window during a frame finds a
    // fresh controller there, whose stores are lost.
    if (usb_lent) return;
    usb.write(a, v, periph.cycle());
    usb_lines();
}

void Soc::usb_frame() {
    // usb.frame() gets the chip itself as its bus and may come back into sfr_read() or
    // usb_write(). The flag makes such accesses to the USB window inert while the model is in use,
    // and the interrupt lines are taken only after it is lowered.
    usb_lent = true;
    usb.frame(*this, (sfr_get(0x51000) >> 6) & 1);
    usb_lent = false;
    usb_lines();
}

// ------------------------------------------------------------------ reads without side effects

bool Soc::pure_read(uint32_t a) const {
    if (a >= 0x10000 && a < 0x14000) {
        // Has to agree with sfr_read(): a block may answer true only if reading it neither moves
        // state nor depends on the passing of time. A new read effect there needs a matching false
        // here.
        switch (SFR_MAP[(a - 0x10000) >> 3]) {
        case sfr::CORE:
        case sfr::MIDI:
        case sfr::PLAIN:
        case sfr::P33:
        case sfr::SERIAL:
        case sfr::CRC:
        case sfr::AUDIO: return true;
        case sfr::TIMERS:
            switch (a) {
            case 0x10400: case 0x10408: case 0x10500: case 0x10508: case 0x10600: case 0x10608:
            case 0x10700: case 0x10708: case 0x10800: case 0x10900: case 0x10908: return true;
            default: return false;
            }
        case sfr::ADC: return !kpx;
        // With kpx or lcd_timed the done bit changes as time passes, so the value is not constant
        // between stores.
        case sfr::SPI1: return !kpx && !lcd_timed;
        case sfr::USB: return !(usb.plugged && (a == 0x11800 || a == 0x11804));
        default: return false;
        }
    }
    if (in(a, 0x50000, 0x501FF)) return !kpx;
    if (in(a, 0x51000, 0x5103F) || in(a, 0x40200, 0x4031F) || in(a, 0x20000, 0x2FFFF)) return true;
    if (in(a, 0x16800, 0x16A1F)) return kpx;
    if (a - MAIN_BASE < main.size() || a - RAM2_BASE < ram2.size() || a - RAM3_BASE < ram3.size()) return true;
    if (uint32_t n = a - XIP_BASE; n < 0x1000000 && xip_readable(n)) return true;
    if (in(a, 0x1EEE000, 0x1EEE0FF) || in(a, 0x1EEE240, 0x1EEE3FF)) return true;
    if (in(a, 0x1EEF000, 0x1EEF7FF)) return a != 0x1EEF0F0;
    return false;
}

std::optional<std::array<uint32_t, 4>> Soc::pc_windows() const {
    auto get = [this](uint32_t a) {
        auto it = sfr_map.find(a);
        return it == sfr_map.end() ? 0u : it->second;
    };
    uint32_t w0 = get(0x1EEE380), w1 = get(0x1EEE384), w2 = get(0x1EEE388), w3 = get(0x1EEE38C);
    // Both words must be zero for there to be no windows. Each pair is returned with its second
    // register first.
    if (w0 == 0 && w2 == 0) return std::nullopt;
    return std::array<uint32_t, 4>{w1, w0, w3, w2};
}

// ------------------------------------------------------------------ the second core's loads

bool Soc::flaky_draw() {
    // SplitMix64: the state moves by a fixed step and is then mixed, so equal starting states give
    // equal sequences of faults.
    flaky.state += 0x9E3779B97F4A7C15ull;
    ++flaky.drawn;
    uint64_t z = flaky.state;
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    // A draw hits with a chance of threshold / 2^64. U64_MAX is handled apart because z < U64_MAX
    // would still miss one value, and it must mean every time.
    return flaky.threshold == U64_MAX || z < flaky.threshold;
}

uint32_t Soc::core1_word(uint32_t a) {
    uint32_t off = a - MAIN_BASE;
    // The rounded-down word must lie wholly inside the RAM; the sums are 64-bit so that a wrapped
    // offset fails.
    if (measured && (a & 3) && (off & ~3u) + uint64_t{4} <= main.size() && off < main.size()) {
        misaligned(4, a);
        return main.read32(off & ~3u);
    }
    // Unlike load_word(), the fast path requires all four bytes in range. A word cut by the RAM's
    // end goes on to read32_slow().
    if (off + uint64_t{4} <= main.size()) return main.read32(off);
    uint32_t n = a - XIP_BASE;
    if (n < 0x1000000 && xip_readable(n)) {
        xip_touch(a, true);
        return xip_read32(n);
    }
    if (a == 0x10804) return periph.read_t4_count();
    return read32_slow(a);
}

namespace {
// Sets the second core's access flags for the length of one load.
struct Core1Access {
    Soc& soc;
    explicit Core1Access(Soc& s) : soc(s) { soc.core1_access = soc.periph.core1_reading = true; }
    // Clearing in the destructor covers every way out of a load, so a later access by cpu0 is not
    // taken for the second core's.
    ~Core1Access() { soc.core1_access = soc.periph.core1_reading = false; }
};
}  // namespace

uint32_t Soc::core1_read32(uint32_t a) {
    Core1Access guard(*this);
    uint32_t v = core1_word(a);
    if (flaky.on && a - MAIN_BASE < main.size() && flaky_draw()) {
        // Bit 21 of the word is bit 5 of byte 2. The 16-bit and 8-bit loads flip that same bit,
        // and only when they cover that byte.
        v ^= 1u << 21;
        ++flaky.flipped;
    }
    return v;
}

uint16_t Soc::core1_read16(uint32_t a) {
    Core1Access guard(*this);
    bool in_ram = a - MAIN_BASE < main.size();
    if (measured && (a & 1) && in_ram) misaligned(2, a);
    uint16_t h = uint16_t(core1_word(a & ~3u) >> (8 * (a & 2)));
    // The draw stands before the address test on purpose of order: each load from main RAM uses up
    // one draw, wherever it points, so the sequence depends on the number of loads and not on
    // their alignment.
    if (flaky.on && in_ram && flaky_draw() && (a & 2)) {
        h ^= 1u << 5;
        ++flaky.flipped;
    }
    return h;
}

uint8_t Soc::core1_read8(uint32_t a) {
    Core1Access guard(*this);
    uint32_t off = a - MAIN_BASE;
    bool in_ram = off < main.size();
    uint8_t b = in_ram ? main.bytes[off] : uint8_t(core1_word(a & ~3u) >> (8 * (a & 3)));
    if (flaky.on && in_ram && flaky_draw() && (a & 3) == 2) {
        b ^= 1u << 5;
        ++flaky.flipped;
    }
    return b;
}

bool Soc::still_waits(uint32_t core, uint32_t kind, uint32_t addr) const {
    // A flag wait lasts as long as the byte is non-zero. An address outside the three RAMs cannot
    // be checked here, so it counts as still waiting.
    if (kind == WaitRecord::FLAG) {
        if (uint32_t off = addr - MAIN_BASE; off < main.size()) return main.bytes[off] != 0;
        if (uint32_t off = addr - RAM2_BASE; off < ram2.size()) return ram2.bytes[off] != 0;
        if (uint32_t off = addr - RAM3_BASE; off < ram3.size()) return ram3.bytes[off] != 0;
        return true;
    }
    // A lock held by the asking core itself is no reason to wait.
    return lock.held && lock.owner != core;
}

// ------------------------------------------------------------------ flash view

void Soc::sync_xip() {
    auto range = flash.take_changed();
    if (!range || !xip_active) return;
    // Flash below XIP_FLASH_OFFSET is not visible in the window, so a change that ends before it
    // is ignored and one that straddles it is cut.
    uint64_t start = std::max<uint64_t>(range->start, XIP_FLASH_OFFSET), end = range->end;
    if (start >= end) return;
    if (sfc.configured) {
        // With the flash controller configured, contents are decoded by block, so a change of one
        // byte rebuilds the whole block around it. The start is rounded down to reach the first
        // one.
        for (uint64_t b = start & ~uint64_t{XIP_BLOCK - 1}; b < end && b - XIP_FLASH_OFFSET < xip.size(); b += XIP_BLOCK) {
            uint64_t i = (b - XIP_FLASH_OFFSET) / XIP_BLOCK;
            if (block_marks.size() <= i) block_marks.resize(i + 1, 0);
            // The mark records that this block now comes from flash data, which lets
            // reload_marked() rebuild it after a change of key or mode.
            block_marks[i] = 1;
            xip_block(b);
        }
        return;
    }
    // Without the controller the bytes are copied as they are, clipped to the change, the window's
    // copy and the flash data, whichever ends first.
    uint64_t last = std::min<uint64_t>({end, XIP_FLASH_OFFSET + uint64_t{xip.size()}, flash.data.size()});
    if (start >= last) return;
    std::copy(flash.data.begin() + std::ptrdiff_t(start), flash.data.begin() + std::ptrdiff_t(last),
              xip.begin() + std::ptrdiff_t(start - XIP_FLASH_OFFSET));
    ++xip_generation;
}

void Soc::xip_block(uint64_t offset) {
    if (offset < XIP_FLASH_OFFSET) return;
    uint64_t pos = offset - XIP_FLASH_OFFSET;
    if (pos >= xip.size() || offset >= flash.data.size()) return;
    // The last block may be short if the copy or the flash data ends inside it.
    uint64_t len = std::min<uint64_t>({XIP_BLOCK, xip.size() - pos, flash.data.size() - offset});
    std::array<uint8_t, XIP_BLOCK> buf{};
    std::copy_n(flash.data.begin() + std::ptrdiff_t(offset), len, buf.begin());
    uint64_t addr = XIP_BASE + pos;
    // The window is tested by the block's first address, both ends included, and holds for the
    // entire block. In mode 3 a block inside it is copied unchanged and one outside is
    // descrambled.
    bool plain = (sfc.mode & 2) && addr >= sfc.window_start && addr <= sfc.window_end;
    if (sfc.configured && (sfc.mode & 1) && !plain) xip_descramble(std::span(buf).first(len), sfc.key, offset);
    std::copy_n(buf.begin(), len, xip.begin() + std::ptrdiff_t(pos));
    // Raised on every rebuild, even if the bytes come out the same, so that users of the old view
    // can tell it is stale.
    ++xip_generation;
}

void Soc::reload_marked() {
    // Blocks that were never marked keep the bytes given to the constructor; a new key does not
    // touch them.
    if (!sfc.configured) return;
    for (std::size_t i = 0; i < block_marks.size(); ++i)
        if (block_marks[i] == 1) xip_block(XIP_FLASH_OFFSET + uint64_t{XIP_BLOCK} * i);
}

void Soc::sfc_boot(uint16_t key, uint64_t plain_from) {
    // Must be set before the stores below, because reload_marked() and the descrambling in
    // xip_block() do nothing without it.
    sfc.configured = 1;
    sfc.key = key;
    // Turns a flash offset into a window address: XIP_FLASH_OFFSET + 0x100 becomes XIP_BASE +
    // 0x100. An offset before the window starts the plain range at XIP_BASE.
    uint32_t start = plain_from < XIP_FLASH_OFFSET ? XIP_BASE : uint32_t(plain_from + (XIP_BASE - XIP_FLASH_OFFSET));
    write32_slow(0x4020C, XIP_FLASH_OFFSET);
    write32_slow(0x40304, key);
    write32_slow(0x4030C, start);
    write32_slow(0x40308, 0x7FFFFFF);
    // Written last, so that descrambling is switched on with the key and both window ends already
    // in place.
    write32_slow(0x40300, 3);
}

// ------------------------------------------------------------------ time

int16_t Soc::audio_sample(uint32_t word) {
    // The arithmetic shift drops the low 8 bits and keeps the sign: 0x00123400 gives 0x1234, while
    // 0x7FFFFFFF gives 0x7FFFFF and is clamped to 32767.
    int32_t s = int32_t(word) >> 8;
    return int16_t(std::clamp<int32_t>(s, -32768, 32767));
}

void Soc::advance(uint64_t n) {
    periph::PeriphEvents ev = periph.advance(n);
    // Only a request: the caller of advance() still has to run chip_reset() for it to take effect.
    if (ev.one_shot) request_reset(p33::REASON_WATCHDOG);
    if (ev.midi_byte) write8(ev.midi_addr, ev.midi_value);
    if (ev.usb_frame) usb_frame();
    if (ev.audio_half) {
        if (audio_trace) fmt::print(stderr, "half {} ms {}\n", millis(periph.now, periph.clock), periph.now);
        // The buffer is taken out of refill and put back after half(), so its allocation serves
        // the next half again.
        std::vector<uint32_t> words = std::move(refill.scratch);
        refill.scratch = {};
        words.clear();
        words.reserve(ev.audio_count);
        // The samples are fetched through the bus rather than straight from main RAM, so the
        // buffer may lie in any readable memory.
        for (uint32_t i = 0; i < ev.audio_count; ++i) words.push_back(read32(ev.audio_addr + 4 * i));
        audio.reserve(audio.size() + words.size());
        for (uint32_t w : words) audio.push_back(audio_sample(w));
        refill.half(ev.audio_addr, words);
        refill.scratch = std::move(words);
    }
}

// ------------------------------------------------------------------ boot and reset

void Soc::request_reset(uint8_t reason) {
    // The first reason wins; a second request before the reset is carried out is ignored.
    if (reset_pending) return;
    reset_pending = true;
    reset_reason = reason;
}

bool Soc::at_start(const core::Cpu& c) {
    // Any trace of execution disqualifies the state, because a snapshot taken later would not be
    // the start state a reset must return to.
    return c.executed == 0 && !c.slow_record && c.machine_word == 0 && c.nesting.empty() && c.redirects.empty() &&
           !c.held_pair && c.brk_pending == 0 && c.loop_end == 0;
}

void Soc::take_boot(const core::Cpu& c) {
    // Safe to call repeatedly: the first snapshot is kept, and a cpu0 that has already run is
    // refused.
    if (boot || !at_start(c)) return;
    Boot b;
    b.r = c.r;
    b.pc = c.pc;
    b.sp = c.sp;
    b.ssp = c.ssp;
    b.usp = c.usp;
    b.user_history = c.user_history;
    b.rets = c.rets;
    b.loop_start = c.loop_start;
    b.loop_count = c.loop_count;
    b.loop_reg = c.loop_reg;
    b.flags = c.flags;
    b.sr = c.sr;
    b.user_stack = c.user_stack;
    b.ie = c.ie;
    b.nest_ok = c.nest_ok;
    b.bytes_addr = c.r[0];
    // r0 holds the address of the boot information. The firmware may overwrite that memory, so its
    // bytes are saved too; if the block does not fit in main RAM, bytes stays empty and a reset
    // rewrites none.
    if (c.r[0] >= MAIN_BASE && uint64_t{c.r[0] - MAIN_BASE} + BOOT_INFO_SIZE <= main.size()) {
        auto first = main.bytes.begin() + std::ptrdiff_t(c.r[0] - MAIN_BASE);
        b.bytes.assign(first, first + BOOT_INFO_SIZE);
    }
    b.sfr_words = sfr_words;
    b.sfr_map = sfr_map;
    b.sfc = sfc;
    boot = std::move(b);
}

bool Soc::chip_reset(core::Cpu& c) {
    // Returns true only if a reset was really carried out. The request is consumed even when no
    // snapshot exists, so it is not tried again.
    if (!reset_pending) return false;
    uint8_t reason = reset_reason;
    reset_pending = false;
    reset_reason = 0;
    if (!boot) {
        fmt::print(stderr, "chip reset not carried out: the emulator did not see cpu0 start\n");
        return false;
    }
    // The snapshot is moved out for use and moved back at the end, so the chip can be reset any
    // number of times.
    Boot b = std::move(*boot);
    boot.reset();
    if (env_set("ZT9_DUAL_TRACE") || env_set("ZT9_RESET_TRACE"))
        fmt::print(stderr, "chip reset at {} ms ({})\n", millis(periph.now, periph.clock),
                   reason == p33::REASON_WATCHDOG ? "watchdog" : "PR_PWR");

    // Devices.
    ++chip_resets;
    // The peripherals are reset before p33, which is handed the same object together with the
    // reason. Main RAM is not cleared by this function; only the boot bytes are rewritten.
    periph.chip_reset();
    p33.chip_reset(reason, periph);
    usb = std::move(usb).after_chip_reset(usb_clock());
    periph.usb_lines = {false, false};
    refill.chip_reset();
    blocks_reset();
    crc = 0;
    emu_msg = 0;
    bus_error = 0;
    spi1_done_at = 0;

    // Core control and the second core.
    hold0 = hold1 = false;
    core1_release_requested = false;
    core1_released = false;
    core1_idle = false;
    core1_stop.reset();
    core1_acc = 0;
    core1_debt = 0;
    lock = {};
    waits = {};
    debug_status = 0;
    pc_window_once = false;
    exception_pending = false;
    run_state = 2;

    // cpu0.
    c.r = b.r;
    c.pc = b.pc;
    c.sp = b.sp;
    c.ssp = b.ssp;
    c.usp = b.usp;
    c.user_history = b.user_history;
    c.rets = b.rets;
    c.loop_start = b.loop_start;
    c.loop_count = b.loop_count;
    c.loop_reg = b.loop_reg;
    c.flags = b.flags;
    c.sr = b.sr;
    c.user_stack = b.user_stack;
    c.ie = b.ie;
    c.nest_ok = b.nest_ok;
    // From here on the fields that at_start() tests return to their start values, since a snapshot
    // is valid only with all of them clear.
    c.executed = 0;
    c.slow_record.reset();
    c.machine_word = 0;
    c.nesting.clear();
    c.redirects.clear();
    c.held_pair.reset();
    c.brk_pending = 0;
    c.loop_end = 0;
    c.pc_windows.reset();

    // Registers and the flash controller.
    sfr_words = b.sfr_words;
    sfr_map = b.sfr_map;
    sfc = b.sfc;
    pc_windows_changed = true;

    // The boot bytes.
    for (std::size_t i = 0; i < b.bytes.size(); ++i) write8(b.bytes_addr + uint32_t(i), b.bytes[i]);

    // Comes after sfc is restored, so that blocks changed in flash are decoded with the boot key
    // and mode.
    reload_marked();
    // Raised once more because there may have been no marked block, and the view must still count
    // as new.
    ++xip_generation;
    boot = std::move(b);
    return true;
}

uint32_t write_boot_info(Soc& soc, uint32_t addr, std::span<const uint8_t> flash) {
    // The 32-byte head is read without a bounds check further down, so a shorter image stops the
    // program here.
    if (flash.size() < 32) unreachable("boot information from a flash image shorter than 32 bytes");
    auto flash_byte = [&](uint64_t off) -> uint8_t { return off < flash.size() ? flash[off] : 0xFF; };
    auto flash_word = [&](uint64_t off) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{flash_byte(off + i)} << (8 * i);
        return v;
    };
    // The first word points to the decoded head, which lies in the same block at 0x18 to 0x37.
    soc.write32(addr + 0x00, addr + 0x18);
    soc.write32(addr + 0x04, XIP_FLASH_OFFSET);
    soc.write32(addr + 0x08, XIP_BASE);
    // The key fills the low 16 bits, or leaves them 0 if none is found in the image.
    soc.write32(addr + 0x0C, 0xF80A0000u | fwsc::flash_key(flash).value_or(0));
    // An image that ends before this offset gives 0xFFFFFFFF, the value of erased flash.
    soc.write32(addr + 0x10, flash_word(0xFFF40));
    soc.write32(addr + 0x14, flash_word(0xFFF44));
    for (uint32_t i = 0; i < 32; ++i) soc.write8(addr + 0x18 + i, uint8_t(flash[i] ^ fwsc::HEAD_MASK[i]));
    soc.write32(addr + 0x50, 0);
    soc.write32(addr + 0x58, 0);
    return addr;
}

// ------------------------------------------------------------------ saved flash

std::vector<FlashSector> Soc::changed_sectors(std::span<const uint8_t> boot_copy) const {
    std::vector<FlashSector> out;
    // Only whole sectors present in both images are compared; a partial one at the end is left
    // out.
    std::size_t n = std::min(flash.data.size(), boot_copy.size()) / spiflash::SECTOR_SIZE;
    for (std::size_t i = 0; i < n; ++i) {
        auto now = std::span(flash.data).subspan(i * spiflash::SECTOR_SIZE, spiflash::SECTOR_SIZE);
        auto then = boot_copy.subspan(i * spiflash::SECTOR_SIZE, spiflash::SECTOR_SIZE);
        if (!std::equal(now.begin(), now.end(), then.begin()))
            out.push_back({uint32_t(i * spiflash::SECTOR_SIZE), std::vector<uint8_t>(now.begin(), now.end())});
    }
    return out;
}

std::expected<void, std::string> Soc::restore_sectors(std::span<const FlashSector> sectors) {
    constexpr std::size_t COUNT = spiflash::FLASH_SIZE / spiflash::SECTOR_SIZE;
    std::bitset<COUNT> seen;
    for (const FlashSector& s : sectors) {
        // The limit on FLASH_SIZE keeps the index inside the bitset, and the 64-bit sum keeps the
        // sector inside the actual flash data, which may be smaller.
        if (s.bytes.size() != spiflash::SECTOR_SIZE || s.offset > spiflash::FLASH_SIZE - 1 ||
            s.offset % spiflash::SECTOR_SIZE != 0 || uint64_t{s.offset} + spiflash::SECTOR_SIZE > flash.data.size())
            return std::unexpected(std::string("invalid flash sector offset or length"));
        std::size_t i = s.offset / spiflash::SECTOR_SIZE;
        if (seen[i]) return std::unexpected(std::string("duplicate flash sector"));
        seen[i] = true;
    }
    // The flash is changed only after the whole list has passed, so a rejected list leaves it as
    // it was.
    for (const FlashSector& s : sectors) {
        sync_xip();  // an earlier pending change first, so that this one is its own range
        flash.load(s.offset, s.bytes);
        sync_xip();
    }
    return {};
}

// ------------------------------------------------------------------ host side

std::string Soc::console_string() const {
    std::string out;
    utf8_lossy(console, out);
    return out;
}

}  // namespace zt9::soc
