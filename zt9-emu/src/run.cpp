/*
 * Runs a program on the emulated two-core chip and reports what happened. load turns the image
 * options into a Machine; run then gives each live core at most one instruction per pass, with
 * core 0's turn also moving the chip's time, until the limit is reached or a core halts. On its
 * way an instruction passes through Names for its name, Stats for counters and histories, and
 * Debugger for breakpoints and traces; the final report draws on these and on the chip's state. A
 * failed write of a snapshot, the audio or the XIP window does not stop the run but makes the exit
 * status 1.
 */
#include "run.hpp"

#include "bmp.hpp"
#include "buildinfo.hpp"
#include "core1loads.hpp"
#include "keys.hpp"
#include "numparse.hpp"
#include "outfile.hpp"
#include "text.hpp"
#include "tools.hpp"
#include "wav.hpp"

#include "zt9/core/cpu.hpp"
#include "zt9/core/interp.hpp"
#include "zt9/isa.hpp"
#include "zt9/soc/fwsc.hpp"
#include "zt9/soc/lcd.hpp"
#include "zt9/soc/machine.hpp"
#include "zt9/soc/soc.hpp"
#include "zt9/soc/stock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zt9::emu {

using core::CoreError;
using core::Cpu;
using soc::Soc;
using soc::machine::Machine;
using soc::machine::StartOptions;

namespace {

// The six bytes at pc as the decoder's window (little-endian), when pc is in the flash view or RAM.
std::optional<uint64_t> code_window(const Soc& soc, uint32_t pc) {
    // All six bytes must lie inside the memory, even for a shorter instruction, so code in the
    // last five bytes gets no window and is named "?". The offset is 64 bits wide so that adding 6
    // cannot wrap.
    const uint8_t* bytes = nullptr;
    if (pc >= XIP_BASE) {
        uint64_t n = pc - XIP_BASE;
        if (n + 6 <= soc.xip.size()) bytes = soc.xip.data() + n;
    } else if (pc >= RAM_BASE) {
        uint64_t n = pc - RAM_BASE;
        if (n + 6 <= soc.main.bytes.size()) bytes = soc.main.bytes.data() + n;
    }
    if (!bytes) return std::nullopt;
    uint64_t window = 0;
    // Goes from the last byte down, so that byte 0 ends up lowest: 01 02 03 04 05 06 becomes
    // 0x060504030201.
    for (int i = 5; i >= 0; --i) window = window << 8 | bytes[i];
    return window;
}

// Measured in core turns (steps in run), so with two cores it comes round after half as many
// passes. Being a power of two is not required, since run takes a remainder.
constexpr uint64_t LCD_PERIOD = 1'048'576;  // steps between two periodic LCD pictures
constexpr const char* LCD_PICTURE = "work/lcd.bmp";
// This address and the two below lie just under RAM_BASE + 0x80000. With a --ram below 524288 they
// can fall outside main RAM, which is why run compares the size before it reads a vector or the
// core 1 word directly.
constexpr uint32_t VECTORS = 0x1C7FE00;
constexpr uint32_t CORE1_ENTRY_WORD = 0x1C7FFF8;
constexpr uint32_t BOOT_RECORD = 0x1C7FC00;
constexpr uint64_t FLASH_IMAGE_AT = 0x4120;  // flash offset of the bare image's entry 0x02000120
constexpr uint64_t XIP_FLASH_AT = 0x4000;    // flash offset shown at 0x02000000

uint64_t ms_of(const Soc& soc) {
    // A clock of zero counts as 1, so that the divisions below stay defined.
    uint64_t clock = soc.periph.clock ? soc.periph.clock : 1;
    uint64_t now = soc.periph.now;
    // Whole seconds and the remainder are scaled apart, so that now * 1000, which could overflow,
    // is not formed. With a clock of 240 and now at 600 this gives 2 * 1000 + 120 * 1000 / 240 =
    // 2500.
    return now / clock * 1000 + now % clock * 1000 / clock;
}

// Being set is enough: an empty value or a 0 counts as well.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// Used for the two halts that run detects itself, before the instruction is handed to core::step.
CoreError unrecognised_at(uint32_t pc) { return CoreError(CoreError::Decode{isa::DecodeError{0, pc}}); }

// The last N records (or pcs), oldest first; nothing allocated per step. The store is a power
// of two long, so a push is a mask and a store.
template <class T, size_t N>
struct Ring {
    // bit_ceil makes the mask in push valid: 12 gives 16, 60 gives 64 and 80 gives 128. The slots
    // beyond N hold older items, which size() hides.
    static constexpr size_t CAP = std::bit_ceil(N);
    std::array<T, CAP> items{};
    uint64_t pushed = 0;

    void push(const T& x) { items[pushed++ & (CAP - 1)] = x; }
    size_t size() const { return pushed < N ? size_t(pushed) : N; }
    // k = 0 is the oldest kept item, and k must be below size(). With N = 12 and 20 pushes, size()
    // is 12 and k = 0 reads slot (20 - 12 + 0) & 15 = 8.
    const T& operator[](size_t k) const { return items[(pushed - size() + k) & (CAP - 1)]; }
};

// The name of the instruction at a pc, as row_name_at gives it, through a small cache keyed by
// the pc and checked against the instruction's bytes, so that code that changes is named anew.
// Names are numbered: a row's index in the table, then names from elsewhere; UNKNOWN is "?".
class Names {
public:
    static constexpr uint32_t UNKNOWN = 0;

    Names() : table_(isa::table()) {
        // "?" takes number 0, so the row at table index i gets number i + 1, as id_of computes it.
        // nop_ runs parallel to names_ and must grow together with it.
        names_.push_back("?");
        for (const isa::IsaEntry& row : table_) names_.push_back(row.name);
        for (std::string_view n : names_) nop_.push_back(n == "nop");
    }

    uint32_t at(const Soc& soc, uint32_t pc) {
        auto code = code_window(soc, pc);
        if (!code) return UNKNOWN;
        uint64_t window = *code;
        // Direct-mapped: 8192 slots of one halfword each, so two pcs 16384 bytes apart share a
        // slot and push each other out.
        Slot& e = slots_[(pc >> 1) % SLOTS];
        if (e.valid && e.pc == pc && e.window == window) return e.id;
        e = Slot{pc, window, id_of(isa::decode_win_cached(window, pc).row), true};
        return e.id;
    }
    std::string_view name(uint32_t id) const { return names_[id]; }
    bool nop(uint32_t id) const { return nop_[id] != 0; }
    size_t size() const { return names_.size(); }

private:
    static constexpr size_t SLOTS = 8192;
    struct Slot {
        uint32_t pc = 0;
        uint64_t window = 0;
        uint32_t id = 0;
        bool valid = false;
    };

    uint32_t id_of(const isa::IsaEntry* row) {
        if (!row) return UNKNOWN;
        // A pointer into the table gives its number without a search. Rows from elsewhere are
        // compared by name below, so two of them with the same name share a number.
        if (row >= table_.data() && row < table_.data() + table_.size()) return uint32_t(row - table_.data()) + 1;
        for (size_t k = 1 + table_.size(); k < names_.size(); ++k)
            if (names_[k] == row->name) return uint32_t(k);
        names_.push_back(row->name);
        nop_.push_back(row->name == "nop");
        return uint32_t(names_.size() - 1);
    }

    std::span<const isa::IsaEntry> table_;
    // Views only: the text they point to has to stay alive as long as this object.
    std::vector<std::string_view> names_;
    std::vector<uint8_t> nop_;
    std::array<Slot, SLOTS> slots_{};
};

// One instruction record as the histories keep it: its name by number (see Names).
struct Record {
    uint32_t pc;
    uint32_t sp;
    uint32_t name;
};

// What the turns gather for the report.
struct Stats {
    // Sized for the table at the start and grown in executed when Names hands out a number beyond
    // it.
    std::vector<uint64_t> classes;  // by name number
    std::vector<uint64_t> xip_pcs;  // one per halfword of the flash view
    std::vector<uint64_t> ram_pcs;  // one per halfword of main RAM
    std::unordered_map<uint32_t, uint64_t> elsewhere;
    // Every pc outside the flash view in the order it first ran: the report's map of them is
    // built in that order, so that its order among equal counts is the same as ever.
    std::vector<uint32_t> other_order;
    Ring<uint32_t, 12> last_pcs;
    uint64_t interrupts = 0;
    // Keyed by core number, then interrupt source.
    std::map<std::pair<uint32_t, uint8_t>, uint64_t> by_source;
    // Core 0's turns by interrupt nesting: none, one level, two or more.
    uint64_t depth[3] = {0, 0, 0};
    Ring<Record, 80> history;
    // One ring per core, so that a busy core cannot push out the other's last instructions.
    Ring<Record, 60> rings[2];

    // `ringed`: the record goes to its core's ring too (not a nop, not unknown).
    void record(const Record& r, uint32_t core, bool ringed) {
        history.push(r);
        if (ringed) rings[core & 1].push(r);
    }
    void executed(const Record& r) {
        const uint32_t id = r.name;
        if (id >= classes.size()) classes.resize(id + 1, 0);
        ++classes[id];
        // Both differences wrap when the pc lies below the base; the comparison with the base
        // comes first in each test below and keeps a wrapped value from being used.
        uint32_t n = r.pc - XIP_BASE;
        uint32_t m = r.pc - RAM_BASE;
        if (r.pc >= XIP_BASE && n / 2 < xip_pcs.size()) {
            ++xip_pcs[n / 2];
        } else if (r.pc >= RAM_BASE && m / 2 < ram_pcs.size()) {
            // A counter still at 0 means a first visit, so later visits add no second entry to
            // other_order.
            if (ram_pcs[m / 2]++ == 0) other_order.push_back(r.pc);
        } else {
            if (elsewhere[r.pc]++ == 0) other_order.push_back(r.pc);
        }
        last_pcs.push(r.pc);
    }
    // The pcs outside the flash view and their counts.
    std::unordered_map<uint32_t, uint64_t> other_pcs() const {
        std::unordered_map<uint32_t, uint64_t> m;
        for (uint32_t pc : other_order) {
            uint32_t k = pc - RAM_BASE;
            // This has to be the same RAM test as in executed. If the two differed, at() would be
            // asked for a pc that was never counted in elsewhere, and would throw.
            m.emplace(pc, pc >= RAM_BASE && k / 2 < ram_pcs.size() ? ram_pcs[k / 2] : elsewhere.at(pc));
        }
        return m;
    }
};

// The image and entry ready for the machine, or the exit status of a failed load.
struct Loaded {
    std::optional<Machine> machine;
    // Set when the ZT9_FWSC_XIP file could not be written: the machine is still built and run, and
    // the exit status tells of it.
    bool write_failed = false;
};

std::optional<std::vector<uint8_t>> read_or_say(const std::string& path, std::ostream& err) {
    auto bytes = read_file(path);
    if (!bytes) {
        err << "error: cannot read " << path << ": " << bytes.error() << '\n';
        return std::nullopt;
    }
    return std::move(*bytes);
}

StartOptions start_options(const Args& a) {
    StartOptions o;
    o.flaky_core1 = a.flaky_core1;
    // The report in run prints the seed with the same fallback of 1; the two must change together.
    o.seed = a.seed.value_or(1);
    o.mhz = 240;
    o.ram_size = a.ram;
    // The loop in run needs control back after each instruction, for its records, breakpoints and
    // watched word.
    o.jit = false;
    // Waiting for an interrupt and polling timer 4 move the chip's time on; nothing else is skipped.
    o.idle_skip = true;
    o.loop_skip = false;
    o.user_start = !env_set("ZT9_SUPERVISOR_START");
    o.strict = false;
    o.lcd_timed = soc::lcd::lcd_timed_from_env();
    o.uc25hq80 = a.flash_chip == 1;
    o.cpu1_survives = a.cpu1_survives;
    o.sfc_boot = false;
    return o;
}

void copy_into_flash(Soc& soc, std::span<const uint8_t> bytes) {
    // Surplus bytes are dropped, and a short file leaves the rest of the flash as it was.
    size_t n = std::min(bytes.size(), soc.flash.data.size());
    std::copy_n(bytes.begin(), n, soc.flash.data.begin());
}

// A package text (one char per Latin-1 character) as UTF-8, filled with blanks to `width`
// characters.
std::string latin1_padded(std::string_view text, size_t width) {
    std::string s;
    for (char c : text) {
        auto u = uint8_t(c);
        if (u < 0x80) {
            s += c;
        } else {
            // A character from 0x80 up takes two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
            s += char(0xC0 | u >> 6);
            s += char(0x80 | (u & 0x3F));
        }
    }
    // The width is measured on the input, where one byte is one character; s may hold more bytes
    // than that. A text longer than width is not cut.
    if (text.size() < width) s.append(width - text.size(), ' ');
    return s;
}

// ZT9_FWSC_DIR: the package's app area and its directory; nothing when the package cannot be
// read again or unpacked.
void print_package_directory(const std::string& path, std::ostream& out) {
    auto package = read_file(path);
    if (!package) return;
    auto u = soc::fwsc::unpack(*package);
    if (!u) return;
    out << fmt::format("app area at {:#x}, {} bytes visible through XIP\n", u->app_at, u->app.size());
    for (const soc::fwsc::Head& h : u->heads)
        out << fmt::format("  {} offset {:#08x} size {:#08x} flags {:#04x}\n", latin1_padded(h.name, 16), h.addr,
                           h.size, h.kind);
}

// Builds the machine from the image options; an error message ends the program.
std::optional<Loaded> load(const Args& a, std::ostream& out, std::ostream& err) {
    Loaded l;
    std::vector<uint8_t> image;
    uint32_t entry = a.entry;
    std::string image_name = a.bin;
    std::optional<soc::Stock> stock;
    // A package takes precedence over --bin when both are given. It brings its own entry, so
    // --entry has no effect with it, and --syx is read only in this branch.
    if (a.fwsc) {
        std::optional<std::vector<uint8_t>> bank;
        if (a.syx) {
            auto b = read_file(*a.syx);
            if (!b) {
                err << "error: cannot read the --syx bank: " << b.error() << '\n';
                return std::nullopt;
            }
            bank = std::move(*b);
        }
        auto package = read_file(*a.fwsc);
        if (!package) {
            err << "error: " << *a.fwsc << ": " << package.error() << '\n';
            return std::nullopt;
        }
        auto s = bank ? soc::stock_from_package(*package, std::span<const uint8_t>(*bank))
                      : soc::stock_from_package(*package);
        if (!s) {
            err << "error: " << *a.fwsc << ": " << s.error() << '\n';
            return std::nullopt;
        }
        stock = std::move(*s);
        if (const char* xip_file = std::getenv("ZT9_FWSC_XIP")) {
            if (auto w = write_whole_file(xip_file, stock->xip); !w) {
                err << "error: cannot write " << xip_file << ": " << w.error() << '\n';
                l.write_failed = true;
            } else {
                out << fmt::format("XIP window ({} bytes from 0x02000000, {}) -> {}\n", stock->xip.size(),
                                   utf8_lossy(stock->identity), xip_file);
            }
        }
        if (env_set("ZT9_FWSC_DIR")) print_package_directory(*a.fwsc, out);
        image_name = *a.fwsc;
        entry = stock->entry;
        image = stock->xip;
    } else {
        auto b = read_or_say(a.bin, err);
        if (!b) return std::nullopt;
        image = std::move(*b);
    }
    std::optional<std::vector<uint8_t>> flash, raw_flash;
    if (a.flash) {
        flash = read_or_say(*a.flash, err);
        if (!flash) return std::nullopt;
        uint64_t size = flash->size();
        // The size is compared first, so the subtraction cannot wrap and std::equal stays inside
        // the file. A flash file of 0x4200 bytes has room for an image of at most 0x4200 - 0x4120
        // = 0xE0 bytes.
        bool holds = size > FLASH_IMAGE_AT && size - FLASH_IMAGE_AT >= image.size() &&
                     std::equal(image.begin(), image.end(), flash->begin() + FLASH_IMAGE_AT);
        if (!holds) {
            err << fmt::format("error: {} does not contain {} at {:#x}\n", *a.flash, image_name, FLASH_IMAGE_AT);
            return std::nullopt;
        }
        // From here on the image is the flash as seen from 0x02000000, so the original image
        // begins 0x120 bytes into it. An entry of 0x02000000 therefore moves to 0x02000120,
        // whether it is the default or was given with --entry; another entry stays as it is.
        image.assign(flash->begin() + XIP_FLASH_AT, flash->end());
        if (entry == XIP_BASE) entry = XIP_BASE + 0x120;
    }
    // An empty file still gives the machine one byte of image.
    if (image.empty()) image.push_back(0);
    if (a.raw_flash) {
        raw_flash = read_or_say(*a.raw_flash, err);
        if (!raw_flash) return std::nullopt;
    }
    StartOptions o = start_options(a);
    if (stock) {
        // --flash may have replaced the image and moved the entry, so both go back into the stock
        // data before the machine is built from it.
        stock->xip = image;
        stock->entry = entry;
        l.machine.emplace(Machine::from_stock(*stock, o));
    } else {
        l.machine.emplace(Machine::start(image, entry, o));
        Soc& soc = l.machine->soc;
        if (flash) copy_into_flash(soc, *flash);
        // Copied after the decrypted flash, so where both files reach, the raw bytes win.
        if (raw_flash) copy_into_flash(soc, *raw_flash);
        if (flash) {
            soc::write_boot_info(soc, BOOT_RECORD, *flash);
            // Hands the program the address of the boot record in r0.
            l.machine->cpu0.r[0] = BOOT_RECORD;
        }
    }
    return l;
}

template <size_t N>
std::string hist_pcs(const Ring<uint32_t, N>& pcs) {
    std::string s;
    for (size_t i = 0; i < pcs.size(); ++i) {
        if (i) s += " -> ";
        s += fmt::format("{:#x}", pcs[i]);
    }
    return s;
}

uint64_t env_u64(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v) return fallback;
    // A value that does not parse, such as 12x, is treated like an unset variable.
    return num::parse_u64(v).value_or(fallback);
}

// The chip's unrecognised register accesses, grouped by address and direction in the order each
// group first occurs.
void print_unknown(std::ostream& out, const soc::Soc& soc) {
    if (soc.unknown.empty()) return;
    struct Group {
        uint32_t addr;
        bool write;
        uint32_t first;
        uint64_t count;
    };
    std::vector<Group> groups;
    std::unordered_map<uint64_t, size_t> at;
    for (const soc::UnknownAccess& u : soc.unknown) {
        // The direction takes the low bit, so reads and writes of one address form two groups.
        // Address and bit together need 33 bits, hence the wide key.
        uint64_t key = uint64_t(u.addr) << 1 | uint64_t(u.write);
        // emplace leaves an existing entry alone and then it->second is that group's index. A read
        // of A, a write of B and another read of A give two groups, A with a count of 2 and the
        // value of its first read.
        auto [it, fresh] = at.emplace(key, groups.size());
        if (fresh)
            groups.push_back({u.addr, u.write, u.value, 1});
        else
            ++groups[it->second].count;
    }
    out << fmt::format("{} unknown MMIO accesses at {} addresses (bring-up list, first 24):\n", soc.unknown.size(),
                       groups.size());
    for (size_t k = 0; k < groups.size() && k < 24; ++k)
        out << fmt::format("  {} @ {:#010x} first value={:#010x} x{}\n", groups[k].write ? "write" : "read ",
                           groups[k].addr, groups[k].first, groups[k].count);
}

// ZT9_LIST_END: "ADDR:LEN" items separated by ','; each lists the instructions from ADDR while
// the address lies below ADDR + LEN (wrapping at 2^32), reading memory through the chip's read
// path. Items without ':' or with a bad number are skipped.
void print_listings(std::ostream& out, Soc& soc, std::string_view items) {
    for (std::string_view item : split(items, ',')) {
        size_t colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        auto addr = num::parse_hex_addr(item.substr(0, colon));
        auto len = num::parse_hex_addr(item.substr(colon + 1));
        if (!addr || !len) continue;
        uint32_t end = *addr + *len;
        out << fmt::format("listing {:#010x}..{:#010x}:\n", *addr, end);
        // The address counts in 64 bits, so a range that reaches the top of the address space
        // ends there instead of wrapping round below its end.
        for (uint64_t at = *addr; at < end;) {
            std::array<uint8_t, 6> bytes;
            // The window is six bytes whatever the instruction's length, so the last line of a
            // listing may read past the end of the range.
            for (uint32_t k = 0; k < 6; ++k) bytes[k] = soc.read8(uint32_t(at + k));
            if (auto c = listing_columns(bytes, uint32_t(at))) {
                out << fmt::format("  {:08x}  {}\n", uint32_t(at), c->text);
                at += c->length;
            } else {
                // Bytes that do not decode are shown as one little-endian halfword, 34 12 as 1234,
                // and decoding is tried again two bytes on.
                out << fmt::format("  {:08x}  {:04x} ?\n", uint32_t(at), bytes[0] | bytes[1] << 8);
                at += 2;
            }
        }
    }
}

template <size_t N>
void print_records(std::ostream& out, const Ring<Record, N>& rs, const Names& names) {
    for (size_t k = 0; k < rs.size(); ++k)
        out << fmt::format("  {:#010x} sp={:#010x} {}\n", rs[k].pc, rs[k].sp, names.name(rs[k].name));
}

// "[a, b, c]": the values in decimal, or in lower-case hexadecimal without prefix.
template <class T>
std::string bracketed(std::span<const T> values, bool hex) {
    std::string s = "[";
    for (size_t k = 0; k < values.size(); ++k) {
        if (k) s += ", ";
        s += hex ? fmt::format("{:x}", values[k]) : fmt::format("{}", values[k]);
    }
    return s + "]";
}

// The debugger's settings and state for one run: breakpoints, traces and the watched word.
struct Debugger {
    std::optional<uint32_t> break_pc;
    std::vector<uint32_t> break_pcs;  // ZT9_BREAK_PCS
    uint32_t break_max = 8;           // ZT9_BREAK_MAX
    // Counted over all breakpoints and both cores together.
    uint32_t hits = 0;
    std::optional<uint64_t> trace;
    std::optional<std::pair<uint64_t, uint64_t>> range;  // ZT9_TRACE_RANGE, FROM <= step < TO
    bool irq_trace = false;                              // ZT9_IRQ_TRACE
    std::optional<uint32_t> watch;
    uint32_t watched = 0;
    bool quiet = false;

    Debugger(const Args& a, Soc& soc) : break_pc(a.break_pc), trace(a.trace), watch(a.watch), quiet(a.quiet) {
        // A number that does not parse leaves the limit at 8. A limit of 0 silences all
        // breakpoints, because breaking() then cannot hold.
        if (const char* v = std::getenv("ZT9_BREAK_MAX")) break_max = num::parse_u32(v).value_or(8);
        if (const char* v = std::getenv("ZT9_BREAK_PCS"))
            for (std::string_view piece : split(v, ','))
                if (auto pc = num::parse_hex_addr(trim(piece))) break_pcs.push_back(*pc);
        if (const char* v = std::getenv("ZT9_TRACE_RANGE")) {
            std::string_view t = v;
            if (size_t colon = t.find(':'); colon != std::string_view::npos) {
                auto from = num::parse_u64(trim(t.substr(0, colon)));
                auto to = num::parse_u64(trim(t.substr(colon + 1)));
                // If either half does not parse, the range is dropped as a whole.
                if (from && to) range.emplace(*from, *to);
            }
        }
        if (const char* v = std::getenv("ZT9_IRQ_TRACE")) irq_trace = valid_utf8(v);
        // Takes the value at the start, so that the first report shows a change since then and not
        // merely a difference from 0.
        if (watch) watched = soc.read32(*watch);
    }

    // Whether any breakpoint can still report: the loop asks before every instruction.
    bool breaking() const { return hits < break_max && (break_pc || !break_pcs.empty()); }

    bool at_break(uint32_t pc) const {
        return (break_pc && *break_pc == pc) || std::find(break_pcs.begin(), break_pcs.end(), pc) != break_pcs.end();
    }

    // Before the instruction record: the break line, its register strings and, the first time,
    // the instruction history.
    void breakpoint(std::ostream& out, Soc& soc, const Cpu& cpu, uint64_t step, const Stats& stats,
                    const Names& names) {
        // breaking() in run only spares this call when nothing can be reported any more; the pc
        // itself is compared here.
        if (hits >= break_max || !at_break(cpu.pc)) return;
        out << fmt::format("break c{} pc={:#010x} [{}] sp={:#010x} rets={:#010x} irq_levels={} r0-11={}\n", cpu.cnum,
                           cpu.pc, step, cpu.sp, cpu.rets, bracketed(std::span<const uint8_t>(cpu.nesting), false),
                           bracketed(std::span<const uint32_t>(cpu.r.data(), 12), true));
        ++hits;
        if (hits == break_max) out << fmt::format("    (the last hit shown: ZT9_BREAK_MAX={})\n", break_max);
        // r0 to r2 are tried as pointers: a value in the first MiB of RAM or of the flash view is
        // followed for 40 bytes, with a dot for each byte that is not printable ASCII. Other
        // values are passed over without a read.
        for (int k = 0; k < 3; ++k) {
            uint32_t at = cpu.r[k];
            uint32_t region = at & 0xFFF00000u;
            if (region != 0x01C00000u && region != 0x02000000u) continue;
            std::string text;
            for (uint32_t n = 0; n < 40; ++n) {
                uint8_t b = soc.read8(at + n);
                text += b >= 32 && b <= 126 ? char(b) : '.';
            }
            out << fmt::format("    r{} -> {}\n", k, quoted(text));
        }
        // The history ends with the turn before this one, because run records the current
        // instruction only after the breakpoint.
        if (hits == 1)
            for (size_t k = 0; k < stats.history.size(); ++k) {
                const Record& r = stats.history[k];
                out << fmt::format("    {:#010x} sp={:#010x} {}\n", r.pc, r.sp, names.name(r.name));
            }
    }

    // After the instruction record, with the values before the instruction.
    void range_trace(std::ostream& out, const Cpu& cpu, uint64_t step, std::string_view name) const {
        // step counts the turns of both cores, so the lines of the two are mixed. FROM 100 and TO
        // 103 cover the steps 100, 101 and 102.
        if (!range || step < range->first || step >= range->second) return;
        out << fmt::format("T {} c{} {:#010x} {} irq={} ie={} r0={:#x} r1={:#x}\n", step, cpu.cnum, cpu.pc, name,
                           bracketed(std::span<const uint8_t>(cpu.nesting), false), cpu.ie, cpu.r[0], cpu.r[1]);
    }

    // Before the core enters an interrupt handler.
    void irq(std::ostream& out, const Cpu& cpu, uint8_t source, uint8_t priority, uint32_t handler, uint64_t ms) const {
        if (!irq_trace) return;
        // run calls this ahead of cpu.interrupt, so the pc and the depth are those of the
        // interrupted code.
        out << fmt::format("c{} irq {} prio {} -> {:#010x} at {} ms (pc {:#010x}, depth {})\n", cpu.cnum, source,
                           priority, handler, ms, cpu.pc, cpu.nesting.size());
    }

    // After a successful instruction: the watched word, then (after the statistics) the
    // first-instructions trace.
    void watch_word(std::ostream& out, Soc& soc, const Cpu& cpu, const Record& rec) {
        if (!watch) return;
        // Compared after each completed instruction of either core. A change made by something
        // other than an instruction is therefore reported too, under the pc of the instruction
        // that completes next; writing the same value again reports nothing.
        uint32_t now = soc.read32(*watch);
        if (now == watched) return;
        out << fmt::format("watch {:#010x}: {:#010x} -> {:#010x} at pc={:#010x} [{}]\n", *watch, watched, now, rec.pc,
                           cpu.executed);
        watched = now;
    }
    void first_trace(std::ostream& out, const Cpu& cpu, const Record& rec, std::string_view name) const {
        // cpu.executed belongs to one core, so K applies to each core separately. In the line
        // below the pc is from before the instruction, while sp and r0 are from after it.
        if (!trace || quiet || cpu.executed > *trace) return;
        out << fmt::format("[{:8}] pc={:#010x} sp={:#010x} insn={} r0={:#010x}\n", cpu.executed, rec.pc, cpu.sp,
                           name, cpu.r[0]);
    }
};

}  // namespace

namespace {
std::optional<std::string_view> row_name_at(const Soc& soc, uint32_t pc) {
    // Unlike Names::at, this path gives no value instead of "?" for code it cannot name, and
    // assigns no number.
    auto window = code_window(soc, pc);
    if (!window) return std::nullopt;
    auto d = isa::decode_win_cached(*window, pc);
    if (!d.row) return std::nullopt;
    return d.row->name;
}
}  // namespace

std::optional<std::string> soc_instruction_name(const Soc& soc, uint32_t pc) {
    auto n = row_name_at(soc, pc);
    if (!n) return std::nullopt;
    return std::string(*n);
}

std::string halt_reason(const CoreError& error, const Cpu& cpu) {
    std::string s = "halt reason: " + error.debug() + "\n(this binary: " + buildinfo::version() + ")\n";
    if (auto w = buildinfo::stale()) s += "warning: " + *w + "\n";
    s += fmt::format("  pc={:#010x} sp={:#010x} rets={:#010x}\n", cpu.pc, cpu.sp, cpu.rets);
    for (int i = 0; i < 16; ++i) s += fmt::format("r{}={:#010x} ", i, cpu.r[i]);
    // The text ends after r15 without a line end; both places in run that print it add one.
    return s;
}

int run(const Args& args, std::ostream& out, std::ostream& err) {
    auto loaded = load(args, out, err);
    if (!loaded) return 1;
    Machine& m = *loaded->machine;
    bool write_failed = loaded->write_failed;
    Soc& soc = m.soc;
    Cpu& cpu0 = m.cpu0;
    // Kept for the start line, before any step moves the pc. load may have chosen another entry
    // than the option gave.
    uint32_t entry = cpu0.pc;
    const uint64_t clock = soc.periph.clock;

    // Set-up.
    uint64_t limit = args.ms ? ms_to_cycles(clock, *args.ms) : args.steps;
    auto queue = key_queue(args.keys, soc.kpx, clock);
    if (!queue) {
        err << bad_keys_message(queue.error()) << '\n';
        return 1;
    }
    for (const TimedAction& t : *queue) soc.periph.schedule(t.cycle, t.action);
    std::vector<uint64_t> snaps = args.snap;
    // The loop compares only snaps[next_snap] with the clock, so the earliest time has to come
    // first.
    std::sort(snaps.begin(), snaps.end());
    size_t next_snap = 0;
    Names names;
    Stats stats;
    stats.classes.assign(names.size(), 0);
    // The extra counter gives the last byte of an odd-sized memory a halfword of its own.
    stats.xip_pcs.assign(soc.xip.size() / 2 + 1, 0);
    stats.ram_pcs.assign(soc.main.bytes.size() / 2 + 1, 0);
    Debugger debug(args, soc);
    if (!args.quiet)
        out << fmt::format("zt9-emu: {} bytes at {:#010x}, entry {:#010x}, ram {} bytes at {:#010x}\n", soc.xip.size(),
                           XIP_BASE, entry, soc.main.bytes.size(), RAM_BASE);
    soc.take_boot(cpu0);

    std::optional<Cpu> cpu1;
    // Stays true after core 1 has stopped on a fault under --cpu1-survives, so only a chip reset
    // makes another release possible.
    bool released = false;
    // Counts core turns, including those in which a held or idle core does nothing. Breakpoint
    // lines, ZT9_TRACE_RANGE and the messages of this loop use this number.
    uint64_t steps = 0;
    uint32_t nop_run = 0;
    std::optional<CoreError> halt;
    // Index of the core that halted, for the report. It stays 0, core 0, when the run reaches its
    // limit.
    size_t halting = 0;

    auto advance = [&] { soc.advance_one(); };

    for (uint64_t pass = 0; pass < limit && !halt; ++pass) {
        // Handled between passes, where no reference to a core is in use, because resetting cpu1
        // destroys the object. Clearing released lets the program start core 1 again.
        if (soc.reset_pending) {
            soc.chip_reset(cpu0);
            cpu1.reset();
            released = false;
            if (!args.quiet) out << fmt::format("chip reset at step {} ({} ms)\n", steps, ms_of(soc));
        }
        if (!released && soc::machine::cpu1_release_due(soc)) {
            // Without a result released stays false, and the next pass tries again.
            if (auto c = soc::machine::released_cpu1(soc, soc.ram_size())) {
                released = true;
                c->jit_on = false;
                c->no_jit = true;
                c->timing = false;
                // Read only for the message, and only if all four bytes lie in main RAM: the
                // word's offset is 0x7FFF8, so the RAM must hold more than 0x7FFFB bytes.
                uint32_t word = soc.main.bytes.size() > CORE1_ENTRY_WORD - RAM_BASE + 3
                                    ? soc.main.read32(CORE1_ENTRY_WORD - RAM_BASE)
                                    : 0;
                if (!args.quiet) out << fmt::format("cpu1 entry {:#010x} (word at 0x01C7FFF8: {:#010x})\n", c->pc, word);
                cpu1.emplace(std::move(*c));
                if (!args.quiet) out << fmt::format("cpu1 released at step {}\n", steps);
            }
        }
        // Core 0 goes first; a core 1 released just above gets its first turn in this same pass.
        for (size_t i = 0; i < (cpu1 ? 2u : 1u) && !halt; ++i) {
            Cpu& cpu = i == 0 ? cpu0 : *cpu1;
            ++steps;
            if (cpu.cnum == 0 ? soc.hold0 : soc.hold1) {
                // The chip's time moves on core 0's turn, once per pass. Without this call a held
                // core 0 would make time stand still for core 1 as well.
                if (i == 0) advance();
                continue;
            }
            if (cpu.cnum == 1 && soc.core1_idle) {
                // An idle core 1 gives up its turns until an interrupt is pending for it; only
                // then does it go on to execute.
                if (!soc.pending_irq_for(1)) continue;
                soc.core1_idle = false;
            }
            if (debug.breaking()) debug.breakpoint(out, soc, cpu, steps, stats, names);
            // A failed write is ignored and leaves the exit status alone, unlike one of a --snap
            // picture. A turn that was skipped above does not get here, so its picture is left
            // out.
            if (steps % LCD_PERIOD == 0) (void)write_bmp(LCD_PICTURE, soc.lcd.frame);
            const uint32_t id = names.at(soc, cpu.pc);
            const bool is_nop = names.nop(id);
            // Taken before the step, because the pc and sp may have moved on by the time the
            // watch, the statistics and the trace use them.
            Record rec{cpu.pc, cpu.sp, id};
            debug.range_trace(out, cpu, steps, names.name(id));
            // Recorded ahead of the checks below, so the instruction at which a core halts is in
            // the history; stats.executed further down counts completed steps only.
            stats.record(rec, cpu.cnum, !is_nop && id != Names::UNKNOWN);
            uint32_t pc = cpu.pc;
            // Code may lie in one MiB each at 0x01C00000, 0x02000000 and 0x04000000, and in 64 KiB
            // at 0x01F00000: 0x01CFFFFE passes, 0x01D00000 halts. The test comes before the step,
            // so nothing is executed at a refused address.
            bool in_region = (pc & 0xFFF00000u) == 0x01C00000u || (pc & 0xFFF00000u) == 0x02000000u ||
                             (pc & 0xFFF00000u) == 0x04000000u || (pc & 0xFFFF0000u) == 0x01F00000u;
            if (!in_region) {
                out << fmt::format("halt: core {} jumped to {:#010x} (outside every code region)\n", cpu.cnum, pc);
                halt = unrecognised_at(pc);
                halting = i;
                break;
            }
            // Counted over the turns of both cores. 24 nops in a row are executed; the 25th halts
            // before it runs.
            nop_run = is_nop ? nop_run + 1 : 0;
            if (nop_run > 24) {
                out << fmt::format("halt: nop slide (>24 consecutive nops) at {:#010x}\n", pc);
                halt = unrecognised_at(pc);
                halting = i;
                break;
            }
            if (i == 0) {
                // Time moves before the interrupts are looked at, so an event that falls due now
                // can be taken on this very turn.
                advance();
                // Tests for reached or passed, because idle skipping can carry the clock beyond
                // the requested time. One picture is written per pass, so two times passed at once
                // are served on successive passes; a time the run does not reach leaves no file.
                if (next_snap < snaps.size() && ms_of(soc) >= snaps[next_snap]) {
                    std::string file = fmt::format("work/lcd_{}.bmp", snaps[next_snap++]);
                    if (auto w = write_bmp(file, soc.lcd.frame); !w) {
                        err << "error: cannot write " << file << ": " << w.error() << '\n';
                        write_failed = true;
                    }
                }
            }
            // Nothing pending at all is the common case, and cheap to see.
            std::optional<soc::periph::IrqChoice> irq;
            if (soc.periph.any_pending()) irq = soc.pending_irq_for(cpu.cnum);
            if (irq && soc::machine::irq_ready(cpu, irq->priority)) {
                // Each source has a four-byte vector: source 5 finds its handler's address at
                // 0x1C7FE00 + 20 = 0x1C7FE14. A vector that does not lie wholly in main RAM is
                // read through the chip's slow path instead.
                uint32_t at = VECTORS + 4u * irq->source;
                uint32_t handler = uint64_t{at - RAM_BASE} + 4 <= soc.main.bytes.size()
                                       ? soc.main.read32(at - RAM_BASE)
                                       : soc.read32_slow(at);
                debug.irq(out, cpu, irq->source, irq->priority, handler, ms_of(soc));
                cpu.interrupt(handler, irq->priority);
                ++stats.interrupts;
                ++stats.by_source[{cpu.cnum, irq->source}];
            }
            // Core 0 only, as the report's ISR percentages are. Index 2 gathers all deeper levels.
            if (i == 0) ++stats.depth[std::min<size_t>(cpu0.nesting.size(), 2)];
            // Only core 1 with misreads switched on steps through the Core1Loads bus; otherwise
            // the chip itself serves as the bus.
            std::expected<void, CoreError> r = cpu.cnum == 1 && soc.flaky.on ? [&] {
                machine::Core1Loads bus(soc);
                return core::step(cpu, bus);
            }() : core::step(cpu, soc);
            if (!r) {
                if (cpu.cnum == 1 && args.cpu1_survives) {
                    if (!args.quiet)
                        out << fmt::format(
                            "cpu1 stopped at step {} ({} ms): {} at pc {:#010x} (the chip's core would fault; cpu0 "
                            "goes on alone)\n",
                            steps, ms_of(soc), r.error().debug(), cpu.pc);
                    // cpu refers to the object inside cpu1, which the next line destroys. The
                    // message and the reason are therefore taken first, and the loop is left at
                    // once.
                    soc.core1_stop = r.error().debug();
                    cpu1.reset();
                    break;
                }
                halt = r.error();
                halting = i;
                break;
            }
            debug.watch_word(out, soc, cpu, rec);
            stats.executed(rec);
            debug.first_trace(out, cpu, rec, names.name(id));
        }
    }

    // End of run: the pictures and the audio.
    (void)write_bmp(LCD_PICTURE, soc.lcd.frame);
    bool wav_written = false;
    if (args.wav) {
        if (auto w = write_wav(*args.wav, soc.audio); !w) {
            err << "error: cannot write " << *args.wav << ": " << w.error() << '\n';
            write_failed = true;
        } else {
            wav_written = true;
        }
    }
    // The test of cpu1 guards the dereference; in all other cases the report speaks of core 0.
    const Cpu& halting_cpu = halting == 1 && cpu1 ? *cpu1 : cpu0;
    // With --quiet the halt reason goes to err and the rest of the report is left out, but a
    // requested dump is still printed below.
    if (args.quiet) {
        if (halt) err << halt_reason(*halt, halting_cpu) << '\n';
    } else {
        // Classes by count.
        std::unordered_map<std::string_view, uint64_t> by_name;
        // Rows that share a name are added up here, so a class is a name and not a table row.
        for (size_t id = 0; id < stats.classes.size(); ++id)
            if (stats.classes[id]) by_name[names.name(uint32_t(id))] += stats.classes[id];
        std::vector<std::pair<std::string_view, uint64_t>> classes(by_name.begin(), by_name.end());
        // Equal counts are ordered by name, which makes the list independent of the hash map's
        // order.
        std::sort(classes.begin(), classes.end(),
                  [](auto& x, auto& y) { return x.second != y.second ? x.second > y.second : x.first < y.first; });
        uint64_t total = 0;
        for (auto& c : classes) total += c.second;
        // Capped at the number of classes, so that a large ZT9_HIST_TOP cannot index past the end.
        uint64_t top = std::min<uint64_t>(env_u64("ZT9_HIST_TOP", 12), classes.size());
        // The instruction count is that of halting_cpu alone, whereas the classes and their
        // percentages cover both cores.
        out << fmt::format("stopped after {} instructions ({}, hist top-{} of {} classes):\n", halting_cpu.executed,
                           halt ? "halt" : "step limit", top, classes.size());
        for (uint64_t k = 0; k < top; ++k)
            out << fmt::format("  {:<28} {:8} ({:5.1f}%)\n", classes[k].first, classes[k].second,
                               double(classes[k].second) * 100.0 / double(total ? total : 1));
        out << "last executed pcs:\n" << hist_pcs(stats.last_pcs) << '\n';
        const std::unordered_map<uint32_t, uint64_t> other_pcs = stats.other_pcs();
        std::vector<std::pair<uint32_t, uint64_t>> pcs(other_pcs.begin(), other_pcs.end());
        // Index k stands for the address 0x02000000 + 2k. These are added behind the others, so
        // among equal counts the stable sort lists pcs outside the flash view first.
        for (size_t k = 0; k < stats.xip_pcs.size(); ++k)
            if (stats.xip_pcs[k]) pcs.emplace_back(XIP_BASE + 2 * uint32_t(k), stats.xip_pcs[k]);
        std::stable_sort(pcs.begin(), pcs.end(), [](auto& x, auto& y) { return x.second > y.second; });
        out << "pc histogram top-8:\n";
        for (size_t k = 0; k < pcs.size() && k < 8; ++k) out << fmt::format("  {:#010x}  {}\n", pcs[k].first, pcs[k].second);
        uint64_t d = stats.depth[0] + stats.depth[1] + stats.depth[2];
        // A run without a single counted turn divides by 1 and prints zeros.
        double n = double(d ? d : 1);
        uint64_t ms = ms_of(soc);
        // The first figure covers turns at exactly one level and leaves out the nested ones; the
        // rate adds both. 80 turns at level 0, 15 at 1 and 5 at 2 print 15.0% and 5.0%. A time
        // below 1 ms counts as 1 ms.
        out << fmt::format("cpu0: {:.1f}% in an ISR, {:.1f}% nested ({:.1f} M ISR instructions per emulated s)\n",
                           double(stats.depth[1]) * 100.0 / n, double(stats.depth[2]) * 100.0 / n,
                           double(stats.depth[1] + stats.depth[2]) / (double(std::max<uint64_t>(ms, 1)) / 1000.0) /
                               1e6);
        out << fmt::format("time {} ms, {} interrupts, {} audio halves ({} samples)\n", ms, stats.interrupts,
                           soc.periph.audio.halves, soc.audio.size() / 2);
        std::vector<std::pair<std::pair<uint32_t, uint8_t>, uint64_t>> src(stats.by_source.begin(), stats.by_source.end());
        // by_source is ordered by core and source, and the stable sort keeps that order among
        // equal counts.
        std::stable_sort(src.begin(), src.end(), [](auto& x, auto& y) { return x.second > y.second; });
        std::string line = "interrupts by source: ";
        for (size_t k = 0; k < src.size() && k < 8; ++k) {
            if (k) line += ", ";
            line += fmt::format("c{} irq {} x{}", src[k].first.first, src[k].first.second, src[k].second);
        }
        out << line << '\n';
        if (soc.flaky.on)
            out << fmt::format("flaky core 1 (seed {}): {} misreads in {} RAM loads\n", args.seed.value_or(1),
                               soc.flaky.flipped, soc.flaky.drawn);
        if (wav_written) out << fmt::format("wav: {} ({:.2f} s)\n", *args.wav, wav_seconds(soc.audio.size()));
        std::string console = soc.console_string();
        if (!console.empty()) {
            out << fmt::format("console ({} bytes):\n", console.size());
            auto ls = lines_of(console);
            for (size_t k = 0; k < ls.size() && k < 20; ++k) out << "  | " << ls[k] << '\n';
        }
        out << fmt::format("lcd frames={} inverted={} display_on={}\n", soc.lcd.frames, soc.lcd.inverted, soc.lcd.on);
        if (soc.gpio_counts) {
            out << "gpio writes by address:\n";
            for (auto [addr, count] : *soc.gpio_counts)
                out << fmt::format("  {:#07x} x{}  now {:#010x}\n", addr, count, soc.read32(addr));
        }
        if (const char* items = std::getenv("ZT9_LIST_END")) print_listings(out, soc, items);
        if (halt) {
            out << "last instructions before the halt:\n";
            print_records(out, stats.history, names);
            out << fmt::format("core {}'s last instructions that were not nops:\n", halting);
            print_records(out, stats.rings[halting_cpu.cnum & 1], names);
            out << halt_reason(*halt, halting_cpu) << '\n';
        }
        print_unknown(out, soc);
    }
    if (args.dump) {
        out << fmt::format("dump {:#010x} ({} words):\n", args.dump->addr, args.dump->count);
        // A row shows eight words, 32 bytes: a count of 10 gives one row of 8 and one of 2. The
        // products are 64 bits wide, so the comparison also holds for counts near 2^32.
        for (uint32_t row = 0; uint64_t{row} * 8 < args.dump->count; ++row) {
            uint32_t at = args.dump->addr + 32 * row;
            std::string words;
            for (uint32_t k = 0; k < 8 && uint64_t{row} * 8 + k < args.dump->count; ++k) {
                if (k) words += ' ';
                words += fmt::format("{:08x}", soc.read32(at + 4 * k));
            }
            out << fmt::format("  {:#010x}: {}\n", at, words);
        }
    }
    // Reaching the limit counts as success; a halt gives 1 even where a bare-metal program ends
    // itself that way.
    return halt || write_failed ? 1 : 0;
}

}  // namespace zt9::emu
