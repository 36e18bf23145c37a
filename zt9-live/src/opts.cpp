/*
 * Turns the argument list into a filled Opts, or into an Exit with a status and the text to print.
 * Two early passes answer version and help wherever they stand; then one loop reads flags and
 * option-value pairs from left to right, with take checking a value and storing it. Rules that
 * join several options are tested after the loop, so their order on the command line does not
 * matter. A malformed line gives the whole usage with status 2; a bad combination, an unknown
 * theme or a catalog problem gives an error message with the same status.
 */
#include "opts.hpp"

#include "catalog.hpp"
#include "numparse.hpp"
#include "staleness.hpp"
#include "text.hpp"

#include "zt9/panel/theme.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>

#include <cmath>
#include <limits>

namespace zt9::live {

namespace {
#include "buildinfo_gen.inc"
}  // namespace

std::string version_line() { return emu::buildinfo::version_line("zt9-live", ZT9_BUILD_REVISION, ZT9_BUILD_DATE); }

// Has the signature that parse_command_line expects for its stale parameter.
std::optional<std::string> build_stale() { return emu::buildinfo::stale_check(ZT9_BUILD_REVISION, ZT9_SOURCE_DIR); }

// Printed as it stands, for help and for malformed lines. It has no newline at its end, so both
// users add one. The option names here are plain text that nothing compares with the lists in
// takes_value and is_flag: a new option has to be entered in each place.
const std::string_view USAGE = R"USAGE(usage: zt9-live --fwsc FIRMWARE.fwsc   (a firmware package: a community firmware, or Quorvane's own)
       zt9-live --fw ID | --fw list    (the page's list, in a checkout: node tools/fetch_firmwares)
       zt9-live --bin XIP.bin [--entry 0x02000120]
options: [--mhz 240] [--syx BANK.syx] [--midi all|none|NAME] [--midi-ch N] [--flash FILE] [--usb]
         [--theme NAME] [--latency MS] (12 on Windows, else 50)
                                 audio queued ahead of the device to start with; it grows by itself
                                 on underruns and back down after 10 s without one, no lower
                                 than a level that underran
         [--buffer FRAMES]       the audio device's buffer, if it takes one
         [--exclusive]           Windows: the output in WASAPI exclusive mode, the device's shortest
                                 period (lowest latency; other programs can't play on it meanwhile)
         [--flash-chip p25q80|uc25hq80]
                                 the ZT-9's flash part: the stock Puya P25Q80 (85 60 14), or the
                                 UC25HQ80 (B3 60 14) of units sold since autumn 2026
         [--map auto|none|NAME|FILE.json]  a MIDI controller as the panel (profiles: zt9-map;
                                 yours in %APPDATA%\zt9-emu\controllers or ~/.config/zt9-emu/controllers);
                                 auto: the profile made for a controller, for that input only
         [--midi-log]            print each MIDI message and what the profile made of it
         [--flaky-core1 RATE [--seed N]] [--cpu1-survives] [--version] [--help]
window: right-click a control, then move or press one of your controller's: MIDI learn (right-click
        again: cancel, Delete: unbind); F1 labels, F2 keys: panel / MIDI / auto; F3 records a WAV
remote:   --remote PORT  another program plays and reads this run: JSON-RPC over a WebSocket on PORT,
                         and a page with the LCD at http://127.0.0.1:PORT (README: Remote control)
          --host ADDR    with --remote: listen on ADDR, not 127.0.0.1 (0.0.0.0: every interface). There is
                         no password: whoever reaches the address can play and read the emulator
          --headless     with --remote: no window, no sound, no MIDI inputs. It runs until ZT9.quit (which
                         saves --flash, as closing the window does); killed, it saves nothing
headless: --bench MS   run MS emulated ms as fast as it goes, report the speed
          --shot MS    run MS ms, then write the panel to work/panel.ppm
          --record DIR with --shot: a PPM frame every 16 ms (62.5 fps) as DIR/000000.ppm…, and the audio
                       from boot as DIR/audio.raw (44118 Hz stereo s16le; silence until the DMA starts)
          --record -   the frames as one PPM stream on stdout (tools/bench_video pipes it into ffmpeg),
                       audio.raw in work/; the run's reports go to stderr then
          --lcd-only   --shot, --record: the 240x240 LCD alone (work/lcd.ppm), not the panel
env: ZT9_BENCH_KEYS='T:PLAY,T:PLAY^,T:C4@100,T:e0:+3,T:pot:512,T:mHEX'  scripted input (--bench, --shot;
                         times in ms; ^ releases, @VEL the velocity, eN an encoder's clicks, mHEX: MIDI
                         bytes into the DIN jack; @FILE: the script from a file)
     ZT9_BENCH_WAV=FILE    --bench: the audio (44.1 kHz stereo s16le, no header)
     ZT9_BENCH_PANEL=FILE  --bench: the panel at the end (PPM)
     ZT9_BENCH_FRAMES=DIR[,MS]  --bench: a film: the panel every MS ms (40) as DIR/000000.ppm..., and
                           DIR/audio.raw from the boot (tools/film turns them into a video)
     ZT9_DUMPRAM=FILE      --bench, --shot: the 1 MiB of RAM at the end
     ZT9_BENCH_JSON=FILE   --bench: the speed and the starved audio halves as JSON
     ZT9_BENCH_NOKEYS, ZT9_WARMUP_MS=N (1000), ZT9_BENCH_THREAD, ZT9_BENCH_TRACE, ZT9_BENCH_PCS,
     ZT9_BENCH_ROUTES      --bench: no default keys, the steady-speed start, a thread, checkpoints, profiles
     ZT9_KEY_AT, ZT9_KEY_UP, ZT9_NO_PLAY, ZT9_NO_SKIP, ZT9_SKIP_FROM, ZT9_DUMP=ADDR  --shot
     ZT9_NO_JIT            the interpreter (byte-identical, slower); ZT9_NO_BLOCKS: a step at a time
     ZT9_NO_LOOPSKIP       run polling loops round by round instead of skipping them (byte-identical, slower)
     ZT9_FLASH_CUT=N       cut the power half way through the Nth flash erase / program (--flash keeps what is left)
     ZT9_USB_SEND='MS:HEX;…'  --shot --usb: MIDI messages over USB at those times (@PATH: from a file); ZT9_USB_TRACE: the bus
     ZT9_USB_SIE_NS=N      --usb: each SIE register access takes N ns (default 1000)
     ZT9_USB_WAV=FILE      --usb, --bench / --shot: record the USB audio as a computer would (s16le, no header);
                           ZT9_USB_RATE=HZ asks for that rate if the device lists it (default 44100)
     ZT9_ADC_QUIET=1       the keys' pills read without their count of noise: a held key's pressure is steady
                           (runs that must not depend on when the firmware reads it)
     ZT9_LCD_TIMED=1       the LCD's transfers take their time at the SPI clock, as on an ZT-9 (a 240 x 240
                           frame ~77 ms at 12 MHz; by default they finish at once). On with ZT9_STRICT too;
                           ZT9_LCD_INSTANT=1 turns it off again
     ZT9_STRICT=1          as an ZT-9 is: a misaligned 16- / 32-bit RAM access faults (EMU_MSG bit 0), the
                           LCD is timed (ZT9_LCD_TIMED), and each instruction takes its measured cycles (a
                           taken branch ~5, a call ~5, ALU ~0.6), both cores, the flash cache's misses each
                           core's own; the interpreter, no JIT: slower. ZT9_STRICT_LOG: list misaligned
                           accesses
     ZT9_TPROF=PATH,FROM,TO  --shot: both cores' time-weighted PCs and the flash cache's misses by line from
                           FROM to TO ms, into PATH (with ZT9_STRICT: where the cycles go))USAGE";

// Takes the last path component and cuts its final extension: "dir/a.b.fwsc" gives "a.b". A
// leading dot does not start an extension, so ".fwsc" stays whole. A path that ends in a slash,
// "." or ".." gives an empty name.
std::string package_name(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "..") return {};
    if (last == ".") return {};
    size_t dot = last.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot);
    return emu::utf8_lossy(stem);
}

std::string image_name(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view s = slash == std::string_view::npos ? path : path.substr(slash + 1);
    while (s.ends_with(".bin")) s.remove_suffix(4);
    while (s.ends_with(".xip")) s.remove_suffix(4);
    return std::string(s);
}

namespace {

// Tells the caller that a value was not accepted. It carries no reason, since the answer is the
// whole usage text.
struct Refused {};

// The same text as for --help, but with status 2 and not in the out field.
Exit usage_exit() { return Exit{2, {}, std::string(USAGE) + "\n"}; }
Exit error_exit(std::string_view message) { return Exit{2, {}, fmt::format("error: {}\n", message)}; }

// The options that take a value, and the flags.
bool takes_value(std::string_view o) {
    // Must agree with the branches of take. A name missing here is answered with the usage before
    // take sees it; a name listed here without a branch there would be accepted and have no
    // effect.
    static constexpr std::string_view WITH[] = {
        "--fwsc",  "--fw",       "--bin",       "--entry", "--mhz",          "--syx",  "--midi",
        "--midi-ch", "--flash",  "--theme",     "--latency", "--buffer",     "--flash-chip", "--map",
        "--flaky-core1", "--seed", "--remote",  "--host",  "--bench",        "--shot", "--record"};
    // The whole argument has to match, so "--mhz=240" is not recognised: the value must be the
    // next argument.
    for (auto w : WITH)
        if (o == w) return true;
    return false;
}

bool is_flag(std::string_view o) {
    // Each name here also needs its line in set_flag, which ignores names it does not know.
    static constexpr std::string_view FLAGS[] = {"--usb",      "--exclusive", "--midi-log", "--cpu1-survives",
                                                 "--headless", "--lcd-only"};
    for (auto f : FLAGS)
        if (o == f) return true;
    return false;
}

// Accepts "localhost" and numeric IPv4 or IPv6 addresses, and returns an address as it was typed.
// Other host names are refused, as nothing is looked up here.
std::optional<std::string> host_address(const std::string& v) {
    if (v == "localhost") return "127.0.0.1";
    // Sixteen bytes hold an IPv6 address, the larger of the two results. The bytes are not used;
    // only the success of the conversion counts.
    unsigned char buf[16];
    if (inet_pton(AF_INET, v.c_str(), buf) == 1 || inet_pton(AF_INET6, v.c_str(), buf) == 1) return v;
    return std::nullopt;
}

// Both bounds are allowed values. NaN needs its own test because comparing it with either bound is
// false, which would let it pass as in range.
std::optional<double> real_in(std::string_view v, double lo, double hi) {
    auto d = num::parse_f64(v);
    if (!d || std::isnan(*d) || *d < lo || *d > hi) return std::nullopt;
    return d;
}

// --fw: the catalog entry, "list", or the catalog's errors.
std::optional<Exit> choose_catalog_firmware(Opts& o, const std::string& id) {
    std::vector<CatalogEntry> entries = catalog();
    // Tested before "list", so listing without a catalog is an error too and not an empty list
    // with status 0.
    if (entries.empty())
        return error_exit(
            "--fw: no firmware catalog here: web/firmwares.json is looked for in the current directory, so --fw "
            "works from the top of a checkout (anywhere else: --fwsc FILE)");
    if (id == "list") {
        std::string out;
        for (const CatalogEntry& e : entries) out += catalog_line(e) + "\n";
        // Status 0, but still an Exit: parsing ends here and the arguments after it are not looked
        // at.
        return Exit{0, out, {}};
    }
    for (const CatalogEntry& e : entries) {
        if (e.id == id) {
            // Fills the same field as --fwsc, so the choice from the catalog goes on as an
            // ordinary package path; only the displayed name is built differently, from the
            // entry's name and version.
            o.fwsc = e.package;
            o.firmware_name = e.name + " " + e.version;
            return std::nullopt;
        }
    }
    return error_exit(fmt::format("--fw: no firmware {} in web/firmwares.json (--fw list lists them)", emu::quoted(id)));
}

// One option with its value; Refused for a value the option does not take, an Exit for --fw.
std::variant<std::monostate, Refused, Exit> take(Opts& o, std::string_view opt, const std::string& v) {
    auto refuse = [](bool ok) -> std::variant<std::monostate, Refused, Exit> {
        if (ok) return std::monostate{};
        return Refused{};
    };
    if (opt == "--fwsc") {
        o.fwsc = v;
        o.firmware_name = package_name(v);
    } else if (opt == "--fw") {
        if (auto e = choose_catalog_firmware(o, v)) return *e;
    } else if (opt == "--bin") {
        o.bin = v;
        o.firmware_name = image_name(v);
    } else if (opt == "--entry") {
        auto a = num::parse_hex_addr(v);
        if (!a) return Refused{};
        o.entry = *a;
    } else if (opt == "--mhz") {
        // A clock of 0 MHz, or one whose time units would overflow, cannot run.
        auto n = num::parse_u64(v);
        // The division keeps the test itself from overflowing: the largest value let through is
        // 2305843009213, and that times 8000000 still fits 64 bits.
        if (!n || *n == 0 || *n > std::numeric_limits<uint64_t>::max() / 8'000'000) return Refused{};
        o.mhz = *n;
    } else if (opt == "--syx") {
        o.syx = v;
    } else if (opt == "--midi") {
        o.midi = v;
    } else if (opt == "--midi-ch") {
        auto n = num::parse_u64(v);
        // The range 0 to 16 is tested on the 64-bit number, before the cast to 8 bits: 257 would
        // otherwise be cut down to 1 and accepted.
        if (!n || *n > 16) return Refused{};
        o.midi_ch = uint8_t(*n);
    } else if (opt == "--flash") {
        o.flash = v;
    } else if (opt == "--theme") {
        o.theme = v;
    } else if (opt == "--latency") {
        // Fractions are allowed, from 1 to 500 ms inclusive.
        auto d = real_in(v, 1.0, 500.0);
        if (!d) return Refused{};
        o.latency_ms = *d;
    } else if (opt == "--buffer") {
        auto n = num::parse_u32(v);
        // Both ends count, so 16 and 8192 frames are accepted; powers of two are not required.
        if (!n || *n < 16 || *n > 8192) return Refused{};
        o.buffer = *n;
    } else if (opt == "--flash-chip") {
        // Compared in lower case, so "P25Q80" and "Puya" work as well. The short words are further
        // spellings of the two parts that the usage names.
        std::string w = emu::ascii_lower(v);
        if (w == "p25q80" || w == "puya" || w == "stock" || w == "old")
            o.uc25hq80 = false;
        else if (w == "uc25hq80" || w == "uc25" || w == "new")
            o.uc25hq80 = true;
        else
            return Refused{};
    } else if (opt == "--map") {
        o.map = v;
    } else if (opt == "--flaky-core1") {
        // A rate is a fraction, not a percentage: 0.05 is accepted and 5 is refused.
        auto d = real_in(v, 0.0, 1.0);
        if (!d) return Refused{};
        o.flaky_core1 = *d;
    } else if (opt == "--seed") {
        auto n = num::parse_u64(v);
        if (!n) return Refused{};
        o.seed = *n;
    } else if (opt == "--remote") {
        auto n = num::parse_u16(v);
        if (!n) return Refused{};
        o.remote = *n;
    } else if (opt == "--host") {
        auto h = host_address(v);
        // The stored text is the converted one, so "localhost" ends up in the options as
        // 127.0.0.1.
        if (!h) return Refused{};
        o.host = *h;
    } else if (opt == "--bench") {
        auto n = num::parse_u64(v);
        if (!n) return Refused{};
        o.bench = *n;
    } else if (opt == "--shot") {
        auto n = num::parse_u64(v);
        if (!n) return Refused{};
        o.shot = *n;
    } else if (opt == "--record") {
        o.record = v;
    }
    return refuse(true);
}

void set_flag(Opts& o, std::string_view f) {
    if (f == "--usb") o.usb = true;
    if (f == "--exclusive") o.exclusive = true;
    if (f == "--midi-log") o.midi_log = true;
    if (f == "--cpu1-survives") o.cpu1_survives = true;
    if (f == "--headless") o.headless = true;
    if (f == "--lcd-only") o.lcd_only = true;
}

}  // namespace

// Returns options only when the whole line is acceptable; the first problem found ends the parse.
// The caller supplies the staleness check, and a null pointer leaves it out.
std::variant<Opts, Exit> parse_command_line(const std::vector<std::string>& args,
                                            std::optional<std::string> (*stale)()) {
    // A pass of its own, ahead of the real parse, so the version is shown even if other arguments
    // are wrong. It looks at each argument, including one that stands where a value would.
    for (const std::string& a : args) {
        if (a == "-V" || a == "--version") {
            Exit e{0, version_line() + "\n", {}};
            // The check runs only when the version was asked for. Its warning is added to the
            // normal output and the status stays 0.
            if (stale)
                if (auto w = stale()) e.out += "warning: " + *w + "\n";
            return e;
        }
    }
    // Comes second, so a line with both --version and --help prints the version.
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") return Exit{0, std::string(USAGE) + "\n", {}};

    Opts o;
    o.any_arguments = !args.empty();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Checked before the text is compared or stored, so the strings that reach take are valid
        // UTF-8. The same test follows for the value.
        if (!emu::valid_utf8(a)) return usage_exit();
        if (is_flag(a)) {
            set_flag(o, a);
            continue;
        }
        // Catches an unknown name and an option at the end of the line that lacks its value.
        if (!takes_value(a) || i + 1 >= args.size()) return usage_exit();
        // The next argument is the value whatever it looks like: "--record -" needs this, and
        // "--midi --usb" stores "--usb" as the MIDI name and leaves the flag unset. Advancing i
        // here keeps the loop from reading the value as an option.
        const std::string& v = args[++i];
        if (!emu::valid_utf8(v)) return usage_exit();
        auto r = take(o, a, v);
        if (std::holds_alternative<Refused>(r)) return usage_exit();
        if (auto* e = std::get_if<Exit>(&r)) return *e;
    }

    // These tests wait until the whole line is read, so "--seed 3 --flaky-core1 0.1" is as good as
    // the other order.
    if (o.seed && !o.flaky_core1) return error_exit("--seed needs --flaky-core1 (it seeds its misreads)");
    if (o.record && !o.shot) return error_exit("--record needs --shot (it records that run)");
    // The two branches divide the cases: without --remote the options that depend on it are
    // refused, and with it the two runs of fixed length are.
    if (!o.remote) {
        if (o.host || o.headless)
            return error_exit(
                "--host and --headless need --remote PORT (the address it listens on; a run with nothing but it)");
    } else if (o.shot || o.bench) {
        return error_exit("--remote is for the live run: --shot and --bench take their input from ZT9_BENCH_KEYS");
    }
    // Tested here and not in take, so that an unknown name gets the list of themes instead of the
    // usage. A theme that was not given is looked up as well, so the default in Opts has to be a
    // known one.
    if (!panel::find_theme(o.theme)) {
        std::string ids;
        // The separator goes before each name but the first, where k is 0.
        for (size_t k = 0; k < panel::THEMES.size(); ++k) ids += (k ? ", " : "") + std::string(panel::THEMES[k].id);
        return Exit{2, {}, fmt::format("error: unknown --theme {}; available: {}\n", emu::quoted(o.theme), ids)};
    }
    return o;
}

}  // namespace zt9::live
