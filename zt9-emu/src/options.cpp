/*
 * Turns the argument list into an Args and supplies the usage text and error messages that go with
 * it. parse_args walks the list from left to right, looks each name up in OPTIONS to learn how
 * many values follow, and hands those to apply, which converts and stores them. One bad argument
 * gives up the whole parse without a message, whereas check_args, meant for an Args that has
 * already parsed, words its own errors. A new option needs both a row in OPTIONS and a branch in
 * apply.
 */
#include "options.hpp"

#include "numparse.hpp"
#include "text.hpp"

#include <fmt/format.h>

namespace zt9::emu {

// The numbers in this text are literals and have to follow the code: 5000000 and 1048576 repeat
// the defaults in Args, 4194304 is RAM_MAX, and 8 and 12 are fallbacks in run.cpp. The options on
// the tools lines have no row in OPTIONS, so parse_args refuses them.
const std::string_view USAGE =
    "usage: zt9-emu --bin APP.bin | --fwsc FIRMWARE.fwsc [options]\n"
    "run:   [--flash DECRYPTED.bin] [--raw-flash CHIP.bin] [--syx BANK.syx] [--entry 0x02000000]\n"
    "       [--steps N (5000000)] [--ms MS] [--ram BYTES (1048576, at most 4194304)] [--quiet]\n"
    "       [--flaky-core1 RATE [--seed N]] [--cpu1-survives (a fault on core 1 stops it alone; cpu0 goes on)]\n"
    "       [--flash-chip p25q80|uc25hq80 (the ZT-9's flash part: the stock Puya, or the newer units')]\n"
    "input: [--keys 'T[-T2]:PLAY,T:n7,T:k12,T:enc0:+3,T:pot:512,T:midi:903c64'] (times in ms;\n"
    "        the KPX-37's buttons by their printed names too: T:PATCH, T:SEQPLAY)\n"
    "out:   [--wav OUT.wav] [--snap MS,MS (work/lcd_MS.bmp)] [--dump ADDR N (N words at the end)]\n"
    "debug: [--trace K (the first K instructions)]\n"
    "       [--break-pc ADDR (registers at each hit)] [--watch ADDR (each change of a word)]\n"
    "tools: --list IMAGE START END | --describe OBJDUMP | --check-decode FILE | --sem-run FILE\n"
    "       | --exec-check OBJDUMP IMAGE | --coverage | --version | --help\n"
    "(addresses in hex)\n"
    "env:   ZT9_BREAK_MAX=N (8)        stop reporting --break-pc after N hits\n"
    "       ZT9_BREAK_PCS=ADDR,ADDR    more breakpoints\n"
    "       ZT9_TRACE_RANGE=FROM:TO    trace every instruction from step FROM to TO\n"
    "       ZT9_HIST_TOP=N (12)        lines of the class histogram\n"
    "       ZT9_LIST_END=ADDR:LEN,...  list memory as it is after the run\n"
    "       ZT9_IRQ_TRACE, ZT9_DUAL_TRACE, ZT9_FLASH_TRACE, ZT9_LCD_TRACE, ZT9_AUDIO_TRACE,\n"
    "       ZT9_GPIO_TRACE, ZT9_TRACE  logs\n"
    "       ZT9_FWSC_XIP=FILE          save a package's XIP window; ZT9_FWSC_DIR lists its directory\n"
    "       ZT9_SUPERVISOR_START       start in supervisor mode (the old single stack)\n"
    "       ZT9_NO_RAM_BLOCKS          RAM code a step at a time (the reference)\n"
    "       ZT9_LCD_TIMED              the LCD's transfers take their time at the SPI clock, as on an ZT-9\n"
    "                                  (also with ZT9_STRICT; ZT9_LCD_INSTANT turns it off; default: at once)\n"
    "a bare-metal program ends its run by jumping outside every code region: a halt, exit status 1\n"
    "(else it runs to --steps: 0)";

std::optional<uint32_t> parse_hex(std::string_view s) { return num::parse_hex_addr(s); }

namespace {

// The options and the number of values each takes.
struct OptionSpec {
    std::string_view name;
    // apply indexes its value span by this count without a check: a row that says 1 allows v[0],
    // and only --dump with its 2 may read v[1].
    unsigned values;
};
constexpr OptionSpec OPTIONS[] = {
    {"--bin", 1},        {"--fwsc", 1},        {"--flash", 1},       {"--raw-flash", 1}, {"--syx", 1},
    {"--entry", 1},      {"--steps", 1},       {"--ms", 1},          {"--ram", 1},       {"--quiet", 0},
    {"--flaky-core1", 1}, {"--seed", 1},       {"--cpu1-survives", 0}, {"--flash-chip", 1}, {"--keys", 1},
    {"--wav", 1},        {"--snap", 1},        {"--dump", 2},        {"--trace", 1},     {"--break-pc", 1},
    {"--watch", 1},
};

// Matches whole names, so --steps=5 or a shortened --step finds nothing. The length bounds come
// from --ms (4) and --cpu1-survives (15); a longer name added to OPTIONS stays unfound until the
// upper bound grows.
const OptionSpec* find_option(std::string_view arg) {
    // Options are 4 to 15 bytes long.
    if (arg.size() < 4 || arg.size() > 15) return nullptr;
    for (const OptionSpec& o : OPTIONS)
        if (o.name == arg) return &o;
    return nullptr;
}

// Case does not matter: Puya gives 0 and UC25 gives 1. start_options compares the number with 1 to
// choose the newer part.
std::optional<uint8_t> flash_chip_of(std::string_view name) {
    std::string n = ascii_lower(name);
    for (std::string_view s : {"old", "puya", "p25q80", "stock"})
        if (n == s) return uint8_t(0);
    for (std::string_view s : {"new", "uc25", "uc25hq80"})
        if (n == s) return uint8_t(1);
    return std::nullopt;
}

// Applies one option with its values; false when a value does not parse.
bool apply(Args& a, bool& image_named, std::string_view opt, std::span<const std::string> v) {
    // Stores a value only if it parsed; a field left empty tells the run that the option was not
    // given.
    auto set_u64 = [&](std::optional<uint64_t>& field) {
        auto x = num::parse_u64(v[0]);
        if (!x) return false;
        field = *x;
        return true;
    };
    auto set_hex = [&](std::optional<uint32_t>& field) {
        auto x = parse_hex(v[0]);
        if (!x) return false;
        field = *x;
        return true;
    };
    if (opt == "--bin") {
        a.bin = v[0];
        image_named = true;
    } else if (opt == "--fwsc") {
        a.fwsc = v[0];
        image_named = true;
    } else if (opt == "--flash") {
        a.flash = v[0];
    } else if (opt == "--raw-flash") {
        a.raw_flash = v[0];
    } else if (opt == "--syx") {
        a.syx = v[0];
    } else if (opt == "--wav") {
        a.wav = v[0];
    } else if (opt == "--entry") {
        auto x = parse_hex(v[0]);
        if (!x) return false;
        a.entry = *x;
    } else if (opt == "--steps") {
        auto x = num::parse_u64(v[0]);
        if (!x) return false;
        a.steps = *x;
    } else if (opt == "--ram") {
        auto x = num::parse_u64(v[0]);
        if (!x) return false;
        a.ram = *x;
    } else if (opt == "--ms") {
        return set_u64(a.ms);
    } else if (opt == "--trace") {
        return set_u64(a.trace);
    } else if (opt == "--seed") {
        return set_u64(a.seed);
    } else if (opt == "--quiet") {
        a.quiet = true;
    } else if (opt == "--cpu1-survives") {
        a.cpu1_survives = true;
    } else if (opt == "--flaky-core1") {
        auto x = num::parse_f64(v[0]);
        // NaN fails both comparisons.
        if (!x || !(*x >= 0.0 && *x <= 1.0)) return false;
        a.flaky_core1 = *x;
    } else if (opt == "--flash-chip") {
        auto x = flash_chip_of(v[0]);
        if (!x) return false;
        a.flash_chip = *x;
    } else if (opt == "--keys") {
        // Repeated --keys options add up. Blank items vanish, so 5:PLAY,,9:n7, gives two; whether
        // an item makes sense is decided later, when run builds the key queue.
        for (std::string_view item : split(v[0], ',')) {
            item = trim(item);
            if (!item.empty()) a.keys.emplace_back(item);
        }
    } else if (opt == "--snap") {
        // Collected aside first, so one bad time adds none of the list. The times keep the order
        // given here; run sorts its own copy.
        std::vector<uint64_t> list;
        for (std::string_view item : split(v[0], ',')) {
            auto x = num::parse_u64(trim(item));
            if (!x) return false;
            list.push_back(*x);
        }
        a.snap.insert(a.snap.end(), list.begin(), list.end());
    } else if (opt == "--dump") {
        // The address is hexadecimal but the count decimal: --dump 1000 16 means 16 words from
        // 0x1000.
        auto addr = parse_hex(v[0]);
        auto count = num::parse_u32(v[1]);
        if (!addr || !count) return false;
        a.dump = Dump{*addr, *count};
    } else if (opt == "--break-pc") {
        return set_hex(a.break_pc);
    } else if (opt == "--watch") {
        return set_hex(a.watch);
    } else {
        // Reached by a name that has a row in OPTIONS but no branch above.
        return false;
    }
    return true;
}

}  // namespace

std::optional<Args> parse_args(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    Args a;
    bool image_named = false;
    size_t i = 0;
    while (i < args.size()) {
        // i stands at an option name on each round, because the values are skipped below. A value
        // is not looked up, so --bin --quiet takes --quiet as the path.
        const OptionSpec* o = find_option(args[i]);
        if (!o) return std::nullopt;
        // i is below the size, so the subtraction cannot wrap. With just --dump 1000, i = 0 of 2
        // arguments leaves 1, fewer than the 2 it needs.
        if (args.size() - i - 1 < o->values) return std::nullopt;
        if (!apply(a, image_named, o->name, args.subspan(i + 1, o->values))) return std::nullopt;
        i += 1 + o->values;
    }
    if (!image_named) return std::nullopt;
    return a;
}

std::optional<std::string> check_args(const Args& a) {
    if (a.seed && !a.flaky_core1) return std::string("error: --seed needs --flaky-core1 (it seeds its misreads)");
    // RAM_MAX itself is accepted: the RAM then ends exactly where the execute-in-place window
    // begins.
    if (a.ram > RAM_MAX)
        return fmt::format("error: --ram {} is more than the {} bytes between {:#010x} and the code at {:#010x}", a.ram,
                           RAM_MAX, RAM_BASE, XIP_BASE);
    return std::nullopt;
}

std::string bad_keys_message(std::string_view item) { return "error: bad --keys item " + quoted(item); }

}  // namespace zt9::emu
