// The emulated chip: its address decoding, its three RAMs, the
// execute-in-place view of the flash, the register window, the generic
// register store and the device models, and the `Bus` of the first core.
//
// Loads, stores and fetches that hit main RAM or the flash window are served
// by the inline members below; every other access goes to the slow paths
// (`read32_slow`, `write8_slow`, `write16_slow`, `write32_slow`) in soc.cpp.
//
// Memory map (generic = the register store, unknown = recorded and read as 0):
//   0x00000000-0x00000FFF  invalid: bus-error bit, then unknown
//   0x00010000-0x00013FFF  register window, one kind per 8-byte granule (SFR_MAP)
//   0x00014300-0x00014323  sample-rate converter
//   0x00016800-0x00016A1F  KPX-37 panel block
//   0x0001E000-0x0001EB3F  equaliser control and coefficients
//   0x00020000-0x0002FFFF  only 0x2FC44 holds a word
//   0x00040200-0x0004031F  flash controller
//   0x00050000-0x000501FF  GPIO
//   0x00051000-0x0005103F  plain registers
//   0x01C00000 + size      main RAM
//   0x01EE0400-0x01EE040F  DSP job block
//   0x01EEE000-0x01EEE3FF  core control, emulator ports, PC windows
//   0x01EEF000-0x01EEF3FF  interrupt block
//   0x01F00000-0x01F3FFFF  RAM3
//   0x02000000 + n         flash view (flash offset 0x4000 + n)
//   0x04000000-0x0407FFFF  RAM2
//
// The `Soc` starts no thread and takes no lock: it belongs to the thread that
// runs the machine, and both cores reach it from there, one at a time.
#pragma once

#include "jit/ctx.hpp"

#include "zt9/core/cpu.hpp"
#include "zt9/soc/hwdsp.hpp"
#include "zt9/soc/hweq.hpp"
#include "zt9/soc/hwsrc.hpp"
#include "zt9/soc/lcd.hpp"
#include "zt9/soc/p33.hpp"
#include "zt9/soc/periph.hpp"
#include "zt9/soc/refill.hpp"
#include "zt9/soc/spiflash.hpp"
#include "zt9/soc/usb.hpp"
#include "zt9/soc/xip.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zt9::soc {

// ------------------------------------------------------------------ addresses

inline constexpr uint32_t MAIN_BASE = 0x1C00000;
inline constexpr uint32_t RAM2_BASE = 0x4000000;
inline constexpr uint32_t RAM2_SIZE = 0x80000;
inline constexpr uint32_t RAM3_BASE = 0x1F00000;
inline constexpr uint32_t RAM3_SIZE = 0x40000;
// The firmware interface inside main RAM.
inline constexpr uint32_t BOOT_INFO_ADDR = 0x1C7FC00;  // the boot-information record
inline constexpr uint32_t BOOT_INFO_SIZE = 56;
inline constexpr uint32_t IRQ_TABLE = 0x1C7FE00;       // handler word of source s at + 4 x s
inline constexpr uint32_t CORE1_ENTRY_WORD = 0x1C7FFF8;

// Words of the register array: addresses 0x0-0x5FFFF.
inline constexpr uint32_t SFR_WORDS = 0x18000;
// The unknown-access list is cut to its newest UNKNOWN_KEEP records when it
// reaches UNKNOWN_LIMIT.
inline constexpr std::size_t UNKNOWN_LIMIT = 16384;
inline constexpr std::size_t UNKNOWN_KEEP = 8192;
inline constexpr std::size_t CONSOLE_LIMIT = 0x100000;
inline constexpr uint64_t RNG_SEED = 0x9E3779B97F4A7C15ull;

// Bits of EMU_MSG (0x1EEF0D4).
inline constexpr uint32_t EMU_MISALIGNED = 1u << 0;
inline constexpr uint32_t EMU_ILLEGAL = 1u << 1;
// Bits of the bus-error status (0x1EEE244 read) and its enable mask (0x1EEE340).
inline constexpr uint32_t BUS_ERR_READ_BIT = 4;
inline constexpr uint32_t BUS_ERR_WRITE_BIT = 5;

// ------------------------------------------------------------------ register window

// Kinds of the 8-byte granules of 0x10000-0x13FFF.
namespace sfr {
inline constexpr uint8_t CORE = 5;      // 0x10000-0x1001F core control
inline constexpr uint8_t TIMERS = 6;    // 0x10400-0x1091F
inline constexpr uint8_t SPI0 = 7;      // 0x11C00-0x11C1F flash port
inline constexpr uint8_t SPI1 = 8;      // 0x11D00-0x11D1F LCD port (and KPX-37 pads)
inline constexpr uint8_t USB = 9;       // 0x11800-0x1183F
inline constexpr uint8_t MIDI = 10;     // 0x12100-0x1212F
inline constexpr uint8_t ADC = 11;      // 0x13100-0x1311F
inline constexpr uint8_t PLAIN = 12;    // 0x11900-0x119FF
inline constexpr uint8_t P33 = 13;      // 0x13E08-0x13E0F
inline constexpr uint8_t SERIAL = 15;   // 0x11E00-0x11E1F serial output port
inline constexpr uint8_t CRC = 16;      // 0x13500-0x1350F
inline constexpr uint8_t RNG = 17;      // 0x13B00-0x13B07
inline constexpr uint8_t AUDIO = 24;    // 0x12E00-0x12E3F
inline constexpr uint8_t UNMAPPED = 29;
}  // namespace sfr

namespace detail {
constexpr std::array<uint8_t, 2048> make_sfr_map() {
    std::array<uint8_t, 2048> m{};
    for (auto& k : m) k = sfr::UNMAPPED;
    auto fill = [&m](uint32_t first, uint32_t last, uint8_t kind) {
        for (uint32_t a = first; a <= last; a += 8) m[(a - 0x10000) >> 3] = kind;
    };
    fill(0x10000, 0x1001F, sfr::CORE);
    fill(0x10400, 0x1091F, sfr::TIMERS);
    fill(0x11800, 0x1183F, sfr::USB);
    fill(0x11900, 0x119FF, sfr::PLAIN);
    fill(0x11C00, 0x11C1F, sfr::SPI0);
    fill(0x11D00, 0x11D1F, sfr::SPI1);
    fill(0x11E00, 0x11E1F, sfr::SERIAL);
    fill(0x12100, 0x1212F, sfr::MIDI);
    fill(0x12E00, 0x12E3F, sfr::AUDIO);
    fill(0x13100, 0x1311F, sfr::ADC);
    fill(0x13500, 0x1350F, sfr::CRC);
    fill(0x13B00, 0x13B07, sfr::RNG);
    fill(0x13E08, 0x13E0F, sfr::P33);
    return m;
}
}  // namespace detail

// kind = SFR_MAP[(address - 0x10000) >> 3] for 0x10000 <= address < 0x14000.
inline constexpr std::array<uint8_t, 2048> SFR_MAP = detail::make_sfr_map();

// ------------------------------------------------------------------ RAM

namespace ram {

// One of the chip's RAMs: its bytes, one code flag per 32-bit word (set by the
// translator when it builds code from the word) and a generation that moves
// on every store touching a flagged word.
struct Ram {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> code;  // size / 4 + 1 entries
    uint64_t generation = 0;

    explicit Ram(std::size_t size) : bytes(size, 0), code(size / 4 + 1, 0) {}

    std::size_t size() const { return bytes.size(); }
    bool code_at(uint32_t off) const { return code[off >> 2] != 0; }

    // Little-endian word at `off`; bytes past the end read as 0.
    uint32_t read32(uint32_t off) const {
        if (off + uint64_t{4} <= bytes.size()) {
            uint32_t v;
            std::memcpy(&v, bytes.data() + off, 4);
            return v;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4 && off + uint64_t{i} < bytes.size(); ++i) v |= uint32_t{bytes[off + i]} << (8 * i);
        return v;
    }
    uint16_t read16(uint32_t off) const { return uint16_t(read32(off)); }
    uint8_t read8(uint32_t off) const { return bytes[off]; }

    // Stores at `off` (the whole access inside the RAM); the generation moves
    // first when a word the store touches carries code.
    void write8(uint32_t off, uint8_t v) {
        if (code[off >> 2]) ++generation;
        bytes[off] = v;
    }
    void write16(uint32_t off, uint16_t v) {
        if (code[off >> 2] | code[(off + 1) >> 2]) ++generation;
        std::memcpy(bytes.data() + off, &v, 2);
    }
    void write32(uint32_t off, uint32_t v) {
        if (code[off >> 2] | code[(off + 3) >> 2]) ++generation;
        std::memcpy(bytes.data() + off, &v, 4);
    }
    // A word store that may run past the end: only the bytes inside are
    // stored, each checking the code flag of its own word.
    void write32_end(uint32_t off, uint32_t v);
};

}  // namespace ram

// ------------------------------------------------------------------ records

// An access to an address nothing answers.
struct UnknownAccess {
    uint32_t addr = 0;
    uint32_t value = 0;  // 0 for a read
    uint16_t width = 4;
    bool write = false;
    friend bool operator==(const UnknownAccess&, const UnknownAccess&) = default;
};

// Hash of the register map: the key times 0x9E3779B97F4A7C15.
struct AddrHasher {
    std::size_t operator()(uint32_t key) const noexcept { return std::size_t(uint64_t{key} * 0x9E3779B97F4A7C15ull); }
};
using SfrMap = std::unordered_map<uint32_t, uint32_t, AddrHasher>;

// The flash controller (0x40300-0x4030F and 0x40304's key).
struct SfcState {
    uint16_t configured = 0;    // 1 once sfc_boot set it up
    uint16_t key = 0;           // the chip key of the descrambler
    uint32_t mode = 0;          // bit 0 descrambling on, bit 1 the window is plain
    uint32_t window_start = 0;  // 0x4030C, an XIP address
    uint32_t window_end = 0;    // 0x40308, an XIP address, inclusive
    friend bool operator==(const SfcState&, const SfcState&) = default;
};

// cpu0 as it started, the boot bytes and the chip registers then: what a chip
// reset puts back.
struct Boot {
    // cpu0's architectural registers.
    std::array<uint32_t, 16> r{};
    uint32_t pc = 0, sp = 0, ssp = 0, usp = 0, user_history = 0, rets = 0;
    uint32_t loop_start = 0, loop_count = 0, flags = 0;
    std::optional<uint8_t> loop_reg;
    std::array<uint32_t, 7> sr{};
    bool user_stack = false, ie = false, nest_ok = false;
    // The 56 bytes from cpu0's r0 on (empty when they do not lie wholly in main
    // RAM), and that address.
    std::vector<uint8_t> bytes;
    uint32_t bytes_addr = 0;
    std::vector<uint32_t> sfr_words;
    SfrMap sfr_map;
    SfcState sfc;
};

// What a core waits for (the run loops of the two cores read and clear it).
struct WaitRecord {
    static constexpr uint32_t LOCK = 0;  // the hardware lock
    static constexpr uint32_t FLAG = 1;  // a RAM flag byte at `addr`
    static constexpr uint32_t NONE = 2;
    uint32_t kind = NONE;
    uint32_t addr = 0;
    friend bool operator==(const WaitRecord&, const WaitRecord&) = default;
};

// The one hardware lock the two cores share.
struct HwLock {
    uint32_t held = 0;   // 0 or 1
    uint32_t owner = 0;  // core number while held
};

// Fault injection into the second core's main-RAM loads.
struct Flaky {
    bool on = false;
    uint64_t threshold = 0;  // a draw below it (or the all-ones threshold) flips a bit
    uint64_t state = 0;      // SplitMix64 generator state
    uint64_t drawn = 0;      // loads drawn
    uint64_t flipped = 0;    // bits flipped
};

// One 4 KiB flash sector of a saved flash.
struct FlashSector {
    uint32_t offset = 0;         // a multiple of 4096, at most 0xFFFFF
    std::vector<uint8_t> bytes;  // exactly 4096 bytes
    friend bool operator==(const FlashSector&, const FlashSector&) = default;
};

// ------------------------------------------------------------------ the chip

class Soc {
public:
    // A chip with `ram_size` bytes of main RAM at 0x1C00000 and the flash view
    // `xip` (flash offset 0x4000 onward as the CPU sees it). Reads the switches
    // ZT9_AUDIO_TRACE, ZT9_GPIO_TRACE, ZT9_NO_LOOPSKIP, ZT9_TRACE, ZT9_STRICT_LOG.
    Soc(uint64_t ram_size, std::vector<uint8_t> xip);
    Soc(Soc&&) noexcept;
    Soc& operator=(Soc&&) noexcept;
    Soc(const Soc&) = delete;
    Soc& operator=(const Soc&) = delete;
    ~Soc();

    // ================================================================ Bus of cpu0
    // Main RAM and flash-view hits inline; everything else through the slow
    // paths. In measured mode a misaligned 16- or 32-bit main-RAM access is
    // reported through `misaligned` and served at the aligned word.

    uint32_t read32(uint32_t a) {
        uint32_t off = a - MAIN_BASE;
        if (uint64_t{off} + 4 <= main.bytes.size()) [[likely]] {
            if (measured && (a & 3)) [[unlikely]] return misaligned_read32(a);
            uint32_t v;
            std::memcpy(&v, main.bytes.data() + off, 4);
            return v;
        }
        uint32_t n = a - XIP_BASE;
        if (uint64_t{n} + 4 <= xip.size()) [[likely]] {
            if (xip_cache) [[unlikely]] xip_account(a);
            uint32_t v;
            std::memcpy(&v, xip.data() + n, 4);
            return v;
        }
        return read32_other(a);
    }
    // The half of the containing aligned word selected by bit 1.
    uint16_t read16(uint32_t a) {
        if (measured && (a & 1) && a - MAIN_BASE < main.size()) [[unlikely]] misaligned(2, a);
        return uint16_t(read32_aligned(a & ~3u) >> (8 * (a & 2)));
    }
    uint8_t read8(uint32_t a) {
        uint32_t off = a - MAIN_BASE;
        if (off < main.size()) [[likely]] return main.bytes[off];
        uint32_t n = a - XIP_BASE;
        if (n < xip.size()) [[likely]] {
            if (xip_cache) [[unlikely]] xip_account(a);
            return xip[n];
        }
        return uint8_t(read32_other(a & ~3u) >> (8 * (a & 3)));
    }
    void write32(uint32_t a, uint32_t v) {
        uint32_t off = a - MAIN_BASE;
        if (uint64_t{off} + 4 <= main.bytes.size()) [[likely]] {
            if (measured && (a & 3)) [[unlikely]] {
                misaligned(4, a);
                off &= ~3u;
            }
            main.write32(off, v);
            return;
        }
        write32_other(a, v);
    }
    // An odd address goes to write16_slow (the half at address & 2).
    void write16(uint32_t a, uint16_t v) {
        uint32_t off = a - MAIN_BASE;
        if (a & 1) [[unlikely]] {
            if (measured && off < main.size()) misaligned(2, a);
            write16_slow(a, v);
            return;
        }
        if (off + uint64_t{2} <= main.size()) [[likely]] {
            main.write16(off, v);
            return;
        }
        write16_slow(a, v);
    }
    void write8(uint32_t a, uint8_t v) {
        uint32_t off = a - MAIN_BASE;
        if (off < main.size()) [[likely]] {
            main.write8(off, v);
            return;
        }
        write8_slow(a, v);
    }
    // Instruction fetch: as a load, but without the cache model (fetch_cost
    // accounts it).
    uint32_t fetch32(uint32_t a) {
        uint32_t off = a - MAIN_BASE;
        if (uint64_t{off} + 4 <= main.bytes.size()) [[likely]] {
            uint32_t v;
            std::memcpy(&v, main.bytes.data() + off, 4);
            return v;
        }
        uint32_t n = a - XIP_BASE;
        if (uint64_t{n} + 4 <= xip.size()) [[likely]] {
            uint32_t v;
            std::memcpy(&v, xip.data() + n, 4);
            return v;
        }
        return fetch32_other(a);
    }
    // The cache model for a fetch at a and a + 4: XIP_MISS_COST time units per
    // missed line, added to the chip clock.
    void fetch_cost(uint32_t a) {
        if (xip_cache && a - XIP_BASE < 0x1000000u) [[unlikely]] fetch_cost_slow(a);
    }
    // A stop request when any interrupt source is pending.
    void irq_window();
    // Whether any interrupt source is pending.
    bool irq_pending() const { return periph.any_pending(); }
    // Takes or releases the hardware lock; false when the other core holds it
    // (a wait of kind LOCK is recorded for `core` when wait recording is on).
    bool hw_lock(uint32_t core, bool take);
    // An illegal instruction: strict-log message, EMU_MSG bit 1, the emulator
    // interrupt when enabled. Answers true (dealt with).
    bool illegal(uint32_t core);
    // Wait for interrupt: core 0 lets the peripherals move time on to just
    // before the next event (with time jumps on and nothing pending); core 1
    // sets `core1_idle`.
    void idle(uint32_t core);
    // An instruction's cycle cost beyond the one the run loop counts: added to
    // the chip clock (to the second-core accumulator while `core1_runs`).
    void charge(uint64_t cost);
    // Ends the current run: the stop request.
    void stop_run() { periph.deadline = 0; }

    // ================================================================ what the fast block loop reads
    // Main RAM (size from `ram_size` below), its code generation, and the
    // marking of the words a block was built from; the chip clock (the
    // peripherals' time), the time of the next due event, and the longest
    // stretch that may run at once (no bound of its own: the next event is).
    const uint8_t* ram_bytes() const { return main.bytes.data(); }
    uint64_t ram_generation() const { return main.generation; }
    // Flags every main-RAM word holding a byte of [addr, addr + len) as code.
    void mark_code(uint32_t addr, uint32_t len) {
        const uint64_t end = uint64_t{addr} + len;
        for (uint64_t a = addr & ~uint64_t{3}; a < end; a += 4) {
            const uint64_t off = a - MAIN_BASE;
            if (a >= MAIN_BASE && off < main.size()) main.code[off >> 2] = 1;
        }
    }
    uint64_t& now() { return periph.now; }
    uint64_t deadline() const { return periph.deadline; }
    uint64_t max_slice() const { return periph::NEVER; }
    // What compiled code reaches inline: main RAM (not in measured mode, whose misaligned
    // accesses are reported) and the flash view (not while its cache is modelled).
    core::jit::MemView jit_view() {
        core::jit::MemView v;
        v.ram = main.bytes.data();
        v.ram_size = uint32_t(main.size());
        v.code = main.code.data();
        v.ram_window = !measured;
        if (!xip_cache) {
            v.flash = xip.data();
            v.flash_size = uint32_t(xip.size());
        }
        return v;
    }

    // ================================================================ slow paths
    // Full decode with side effects (any address).
    uint32_t read32_slow(uint32_t a);
    void write32_slow(uint32_t a, uint32_t v);
    // Merge into the containing word (read as a load reads it), then store it.
    void write8_slow(uint32_t a, uint8_t v);
    void write16_slow(uint32_t a, uint16_t v);

    // The generic register store: the word array for multiples of 4 below
    // 0x60000, the register map (absent = 0) for everything else.
    uint32_t sfr_get(uint32_t a) const;
    void sfr_set(uint32_t a, uint32_t v);

    // A bus error of kind `bit` (4 read, 5 write): when enabled in 0x1EEE340,
    // sets the status bit and raises the emulator interrupt. Returns 1 << bit.
    uint32_t bus_invalid(uint32_t bit);
    // A misaligned access in measured mode: strict-log message, EMU_MSG bit 0,
    // the emulator interrupt when enabled.
    void misaligned(uint32_t size, uint32_t a);
    // True when reading `a` has no side effect.
    bool pure_read(uint32_t a) const;
    // (0x1EEE384, 0x1EEE380, 0x1EEE38C, 0x1EEE388) when 0x1EEE380 or 0x1EEE388
    // is non-zero.
    std::optional<std::array<uint32_t, 4>> pc_windows() const;
    // The interrupt `core` should take now (the peripherals' answer).
    std::optional<periph::IrqChoice> pending_irq_for(uint32_t core) const { return periph.pending_irq_for(core); }

    // ================================================================ the second core's loads
    // As cpu0's loads, with `core1_access` set for the access, flash-cache
    // misses charged to `core1_acc` while `core1_runs`, and the flaky-core1
    // fault injection on main-RAM loads.
    uint8_t core1_read8(uint32_t a);
    uint16_t core1_read16(uint32_t a);
    uint32_t core1_read32(uint32_t a);
    // Whether a wait still holds: kind FLAG, the byte at `addr` (main RAM, RAM2,
    // RAM3; elsewhere true) is non-zero; any other kind, the lock is held by a
    // core other than `core`.
    bool still_waits(uint32_t core, uint32_t kind, uint32_t addr) const;

    // ================================================================ flash view
    // Takes the flash's pending changed range and refreshes the view (block by
    // block through xip_block once the controller is configured). Moves
    // `xip_generation` when the view changed.
    void sync_xip();
    // Loads the 32-byte block at flash `offset` (>= 0x4000) into the view,
    // descrambled as the controller's mode asks. Moves `xip_generation`.
    void xip_block(uint64_t offset);
    // The flash controller as the boot ROM leaves it: configured with `key`,
    // 0x4020C = 0x4000, 0x40304 = key, 0x4030C = the XIP address of
    // `plain_from` (the end of the scrambled region; 0x2000000 below 0x4000),
    // 0x40308 = 0x7FFFFFF, 0x40300 = 3; written through write32_slow.
    void sfc_boot(uint16_t key, uint64_t plain_from);
    // Counts a flash-cache miss when the miss statistics are on.
    void miss_note(uint32_t a);
    // One look-up of the flash cache for a read of `a` (nothing without a
    // cache): a miss costs XIP_MISS_COST, charged to `core1_acc` when `core1`
    // and `core1_runs` are set, else to the chip clock, and is noted.
    void xip_touch(uint32_t a, bool core1);
    // Whether XIP_BASE + n reads anything: n below the view's length, or up to
    // XIP_RAW_LAST while the view is active (then the raw flash, 0xFF past it).
    bool xip_readable(uint32_t n) const;
    // The word at XIP_BASE + n as the window shows it (no cache model).
    uint32_t xip_read32(uint32_t n) const;

    // ================================================================ time
    // Moves the devices on by n (Periph::advance) and carries out what fell
    // due: watchdog -> chip-reset request, received DMA byte -> guest store,
    // USB frame, finished audio half -> 16-bit samples appended to `audio`.
    void advance(uint64_t n);
    // advance(1), for loops that move the clock an instruction at a time: inline while the
    // clock stays below the devices' cached next-event time, where advance only moves it.
    void advance_one() {
        if (periph.deadline != 0 && periph.now < periph.deadline - 1)
            ++periph.now;
        else
            advance(1);
    }
    // A 32-bit audio sample as the output holds it: shifted right by 8 and
    // saturated to 16 bits.
    static int16_t audio_sample(uint32_t word);

    // ================================================================ the accelerator blocks' memory view
    // A word as the blocks read it: main RAM at any alignment (noted in
    // measured mode, then the aligned word), the flash window through the
    // cache model (a miss charged to the running core), otherwise as a load.
    uint32_t rd(uint32_t a);
    // A word stored as cpu0 stores it.
    void wr(uint32_t a, uint32_t v) { write32(a, v); }
    // Runs of words: as many rd or wr calls, at once where they lie in main RAM.
    void rd_words(uint32_t a, std::span<uint32_t> out);
    void wr_words(uint32_t a, std::span<const uint32_t> in);

    // ================================================================ boot and reset
    // Takes the Boot snapshot once, when cpu0 is still at its start.
    void take_boot(const core::Cpu& cpu0);
    // Whether cpu0 has not run yet (every work field Cpu's constructor leaves
    // zero or empty still is).
    static bool at_start(const core::Cpu& cpu0);
    // Carries out a pending chip-reset request. Returns true when the chip was
    // reset: the second core's state is then cleared (released, release
    // requested, stop reason, lock, wait records, idle and hold flags) and the
    // owner must drop cpu1.
    bool chip_reset(core::Cpu& cpu0);
    // Requests a chip reset with `reason` (p33::REASON_*) unless one is pending.
    void request_reset(uint8_t reason);
    // An instruction that resets the chip: the reset follows it, before the next one.
    void reset_by_instruction() {
        request_reset(0);
        stop_run();
    }

    // ================================================================ saved flash
    // The whole 4 KiB sectors of the flash that differ from `boot_copy`, in
    // ascending order.
    std::vector<FlashSector> changed_sectors(std::span<const uint8_t> boot_copy) const;
    // Checks every sector first ("invalid flash sector offset or length",
    // "duplicate flash sector"; nothing written on a failure), then writes them
    // in list order, refreshing the view and moving the flash generation.
    std::expected<void, std::string> restore_sectors(std::span<const FlashSector> sectors);

    // ================================================================ USB
    // Plugs the USB cable in: the host model with the clock in cycles a
    // second, a frame every millisecond from one period after now, and the
    // devices brought up to date by the next slice.
    void usb_plug();
    // The controller's DMA view (usb::Dma): main RAM directly, anything else
    // as the CPU's byte loads and stores reach it.
    uint8_t dma_read8(uint32_t a) { return read8(a); }
    void dma_write8(uint32_t a, uint8_t v) { write8(a, v); }

    // ================================================================ host side
    // The console bytes as UTF-8, each invalid sequence replaced by U+FFFD.
    std::string console_string() const;
    std::size_t ram_size() const { return main.size(); }

    // ================================================================ state
    // ---- devices
    spiflash::SpiFlash flash;
    lcd::Lcd lcd;
    periph::Periph periph;  // time base, timers, interrupts
    refill::Refill refill;
    p33::P33 p33;
    usb::Usb usb;           // USB device controller and the host on its cable
    // The accelerator blocks (soc_blocks.cpp): they run during the register
    // write that starts them, through the chip as their `hwdsp::Mem`.
    hwdsp::HwDsp dsp;
    hweq::HwEq eq;
    hwsrc::HwSrc src;

    // ---- memories
    ram::Ram main;
    ram::Ram ram2{RAM2_SIZE};
    ram::Ram ram3{RAM3_SIZE};
    std::vector<uint8_t> xip;           // the flash view: byte k = flash 0x4000 + k
    std::vector<uint8_t> block_marks;   // one per 32-byte block of the view; 1 = loaded by xip_block
    uint64_t xip_generation = 0;        // moves whenever the view's bytes may have changed
    bool xip_active = false;            // the view (and raw flash beyond it) is readable
    std::optional<XipCache> xip_cache;  // measured mode only
    std::optional<std::unordered_map<uint64_t, uint64_t>> miss_stats;  // key: line | 2^32 for core 1
    SfcState sfc;

    // ---- registers
    std::vector<uint32_t> sfr_words;    // SFR_WORDS words, address / 4
    SfrMap sfr_map;
    std::vector<UnknownAccess> unknown;
    uint64_t rng = RNG_SEED;
    uint16_t crc = 0;
    uint32_t emu_msg = 0;               // EMU_MSG
    uint32_t bus_error = 0;             // bus-error status
    uint32_t word_2fc44 = 0;
    uint32_t kpx_1690c = 0;             // last value written to 0x1690C
    uint64_t spi1_busy = 0;             // total SPI1 transfer time
    uint64_t spi1_done_at = 0;          // time the last SPI1 transfer is done
    std::vector<uint8_t> console;
    std::optional<std::map<uint32_t, uint64_t>> gpio_counts;  // ZT9_GPIO_TRACE

    // ---- audio
    std::vector<int16_t> audio;         // output samples, interleaved; the host drains it

    // ---- flags
    bool kpx = false;                   // the board is the KPX-37
    bool uc25hq80 = false;              // the flash chip is the UC25HQ80
    bool measured = false;              // measured timing (8 units a cycle, misaligned faults)
    bool lcd_timed = false;
    bool strict_log = false;            // ZT9_STRICT_LOG
    bool audio_trace = false;           // ZT9_AUDIO_TRACE
    bool loop_skip_on = true;           // neither ZT9_NO_LOOPSKIP nor ZT9_TRACE
    bool pc_windows_changed = false;
    bool hold0 = false, hold1 = false;  // hold flags of core 0 and core 1
    bool reset_pending = false;         // chip-reset request ...
    uint8_t reset_reason = 0;           // ... and its reason byte
    uint64_t chip_resets = 0;
    std::optional<Boot> boot;

    // ---- the second core
    bool core1_release_requested = false;
    bool core1_released = false;
    bool core1_runs = false;            // charges go to core1_acc
    bool core1_access = false;          // the current load is the second core's
    bool core1_idle = false;            // cpu1 executed its wait-for-interrupt
    bool cpu1_survives = false;
    std::optional<std::string> core1_stop;  // stop reason: cpu1 stopped for good
    uint64_t core1_acc = 0;             // cycles charged while cpu1 runs
    uint64_t core1_debt = 0;            // cycles cpu1 ran beyond its budget
    uint64_t core1_not_run = 0;         // budget never given to cpu1
    Flaky flaky;
    HwLock lock;
    std::array<WaitRecord, 2> waits{};
    bool wait_recording = true;
    bool usb_lent = false;              // the USB model runs its frame: its window answers as a fresh one

    // ---- run loop state kept in the chip
    uint8_t debug_status = 0;           // bit 4: a PC-window event happened
    bool pc_window_once = false;        // the PC-window event's exception was raised (cleared by chip reset)
    bool exception_pending = false;     // cleared by a write of 0x1EEE344 with bit 18
    uint8_t run_state = 2;              // 2 = running
    // The idle-loop skipper's record (a machine::LoopSkip made and read by the
    // machine; type-erased here so that the chip does not depend on it).
    std::shared_ptr<void> loop_skip;

private:
    uint32_t read32_aligned(uint32_t a) {
        uint32_t off = a - MAIN_BASE;
        if (uint64_t{off} + 4 <= main.bytes.size()) [[likely]] {
            uint32_t v;
            std::memcpy(&v, main.bytes.data() + off, 4);
            return v;
        }
        return read32(a);
    }
    uint32_t misaligned_read32(uint32_t a);
    uint32_t read32_other(uint32_t a);  // a load outside the inline hits
    uint32_t fetch32_other(uint32_t a);
    void fetch_cost_slow(uint32_t a);
    void xip_account(uint32_t a);       // a data read of the view with the cache on
    uint32_t load_word(uint32_t a);     // the containing word as a cpu0 load reads it
    void write32_other(uint32_t a, uint32_t v);  // a store outside the inline hit
    void unknown_access(uint32_t a, uint32_t v, bool write);
    void emulator_irq();
    void raise_stop() { periph.deadline = 0; }

    uint32_t sfr_read(uint32_t a);
    void sfr_write(uint32_t a, uint32_t v);
    uint32_t ctl_read(uint32_t a);
    void ctl_write(uint32_t a, uint32_t v);
    void spi1_write(uint32_t a, uint32_t v);
    void serial_write(uint32_t a, uint32_t v);
    void p33_write(uint32_t a, uint32_t v);
    void gpio_write(uint32_t a, uint32_t v);
    void sfc_write(uint32_t a, uint32_t v);
    void reload_marked();
    void usb_frame();                   // one millisecond of the USB host
    void usb_write(uint32_t a, uint32_t v);
    void usb_lines();                   // the model's interrupt lines into the peripherals
    uint64_t usb_clock() const;         // cycles a second
    // Register accesses of the accelerator blocks (0x14300-0x14323,
    // 0x1E000-0x1E01F, 0x1E800-0x1EB3F, 0x1EE0400-0x1EE040F), and their
    // part of a chip reset.
    uint32_t blocks_read(uint32_t a);
    void blocks_write(uint32_t a, uint32_t v);
    void blocks_reset();
    uint32_t core1_word(uint32_t a);
    bool flaky_draw();
};

// Writes the 56-byte boot-information record at `addr` as cpu0 stores would
// and returns `addr`: +0 addr + 0x18, +4 0x4000, +8 0x2000000, +0xC the chip
// key of `flash` (fwsc::flash_key, 0 when none) with 0xF80A above it, +0x10
// the 8 bytes of flash 0xFFF40, +0x18 the flash header decoded (its 32 bytes
// XOR the head mask); the words at +0x50 and +0x58 that newer firmware reads
// are written as 0. `flash` holds at least 32 bytes.
uint32_t write_boot_info(Soc& soc, uint32_t addr, std::span<const uint8_t> flash);

static_assert(core::Bus<Soc>);

}  // namespace zt9::soc
