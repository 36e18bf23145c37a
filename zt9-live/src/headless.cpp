/*
 * Runs a machine without a window in two ways: one run ends in a picture with reports and can
 * record frames and sound, the other measures speed. Both build the machine, queue keys from a
 * script or a built-in default, advance it in slices to the wanted emulated time, then report and
 * save the flash. Environment variables switch many of the extras. Reading the LEDs starts a new
 * measuring window, so the places where they are read decide which stretch of time a picture's
 * lights cover. A halt of the machine ends the process with status 1.
 */
#include "headless.hpp"

#include "diag.hpp"
#include "flash_save.hpp"
#include "keys.hpp"
#include "machine.hpp"

#include "zt9/panel/wav.hpp"
#include "numparse.hpp"
#include "picture.hpp"
#include "ppm.hpp"
#include "report.hpp"
#include "scripts.hpp"
#include "text.hpp"
#include "usb_port.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unordered_map>

namespace zt9::live {

namespace {

using Clock = std::chrono::steady_clock;

// Ends the process, so callers need no path for going on. Errors that should not stop a run go
// through err_line instead.
[[noreturn]] void fail(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::exit(1);
}

void err_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

// A machine that cannot be created ends the process here with the load error, so the callers
// always get a usable one.
Machine build(const Opts& opts) {
    auto m = Machine::create(opts);
    if (!m) fail(load_error(opts, m.error()));
    return std::move(*m);
}

// The USB audio is saved first, because the exit skips the steps at the end of the run that would
// have done it.
[[noreturn]] void halt_exit(Machine& m, const std::string& reason) {
    usb_audio_save(m);
    std::fflush(stdout);
    halted(reason);
    std::exit(1);
}

// The LED on-fractions since the last look, and a new look from now.
Lights take_leds(Machine& m) {
    auto& p = m.machine.soc.periph;
    // The fractions must be read before led_shown is called, since that call starts the new look.
    Lights l = p.led_peek();
    (void)p.led_shown();
    return l;
}

// An unset variable and one that is not a number both give nothing, so callers fall back to their
// default in either case.
std::optional<uint64_t> env_u64(const char* name) {
    auto v = env_text(name);
    if (!v) return std::nullopt;
    return num::parse_u64(*v);
}

// The lower bound is left out and the upper one included. The ranges 0 to 0.01 and 0.01 to 2 can
// thus be listed side by side without an index appearing in both.
std::string index_list(const Lights& l, float lo, float hi) {
    std::string s = "[";
    bool first = true;
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i] > lo && l[i] <= hi) {
            s += fmt::format("{}{}", first ? "" : ", ", i);
            first = false;
        }
    return s + "]";
}

// Looks at the last `last` samples, or at all of them when there are fewer. The count is of single
// samples, not stereo frames, so 44100 of them are half a second.
uint32_t audio_peak(const std::vector<int16_t>& audio, size_t last) {
    size_t from = audio.size() > last ? audio.size() - last : 0;
    uint32_t peak = 0;
    for (size_t i = from; i < audio.size(); ++i) peak = std::max<uint32_t>(peak, uint32_t(std::abs(int32_t(audio[i]))));
    return peak;
}

// Turns samples into bytes, low byte first on any host, after a stretch of silence. A silent frame
// is four bytes, two for each channel, and the zero fill of the vector supplies them: one silent
// frame and two samples give 8 bytes.
std::vector<uint8_t> le_samples(std::span<const int16_t> s, size_t silent_frames) {
    std::vector<uint8_t> b(silent_frames * 4 + s.size() * 2, 0);
    uint8_t* o = b.data() + silent_frames * 4;
    for (int16_t v : s) {
        *o++ = uint8_t(uint16_t(v));
        *o++ = uint8_t(uint16_t(v) >> 8);
    }
    return b;
}

// A WAV recording's file at a path the user named, created or replaced.
class PlainFile final : public wav::File {
public:
    // Takes over the open file, which must not be null: the methods use it unchecked.
    explicit PlainFile(std::FILE* f) : f_(f) {}
    ~PlainFile() override {
        // Covers a recording that is dropped without being closed.
        if (f_) std::fclose(f_);
    }
    std::optional<std::string> write(std::span<const uint8_t> b) override {
        if (std::fwrite(b.data(), 1, b.size(), f_) != b.size()) return std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> seek(uint64_t off) override {
        if (std::fseek(f_, long(off), SEEK_SET) != 0) return std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> seek_end() override {
        if (std::fseek(f_, 0, SEEK_END) != 0) return std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> close() override {
        // The pointer is cleared before fclose, so the destructor does not close the file a second
        // time. That holds on failure too, since the stream is gone either way.
        std::FILE* f = std::exchange(f_, nullptr);
        if (std::fclose(f) != 0) return std::strerror(errno);
        return std::nullopt;
    }

private:
    std::FILE* f_;
};

// ZT9_BENCH_WAV: raw samples, or a WAV file when the name ends in ".wav".
void write_bench_audio(const std::string& path, std::span<const int16_t> samples);

// Writes straight onto the path, so a failure can leave a partial file, unlike write_file_whole.
bool write_plain(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it also happens after a short write. Its
    // result counts because buffered bytes may only reach the disk there.
    return std::fclose(f) == 0 && ok;
}

// Writes one JSON object of names and counts, the most frequent first.
void write_isa_hist(Machine& m, const std::string& path) {
    std::vector<std::pair<std::string_view, uint64_t>> v(m.machine.cpu0.syntax_profile.begin(),
                                                         m.machine.cpu0.syntax_profile.end());
    // Equal counts are ordered by name, so the output does not depend on the order of the source
    // table.
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) s += fmt::format("{}{}: {}", i ? ", " : "", emu::quoted(v[i].first), v[i].second);
    s += "}\n";
    (void)write_plain(path, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The frame recorder of --record: a folder of numbered PPM files, or one stream on stdout.
struct Recorder {
    bool lcd_only = false;
    std::optional<std::string> folder;  // none: standard output
    // Set in both modes, because the sound goes to a file even when the frames go to standard
    // output.
    std::string audio_path;
    // The background is drawn once at the start. The frame is handed to each render, so its
    // storage can be used again.
    PanelFrame background, frame;
    uint64_t frames = 0;
    // Emulated time from which the next frame is due.
    uint64_t next_ms = 0;
};

void record_frame(Machine& m, Recorder& r, const Lights& leds, const KpxLights& kpx, std::string_view theme) {
    std::vector<uint8_t> picture;
    if (r.lcd_only) {
        picture = lcd_ppm(m.machine.soc.lcd.frame);
    } else {
        // Recorded panels show no pressed keys and the encoders in their default pose; only the
        // screen and the lights come from the machine.
        render_panel(m, r.background, Pressed{}, leds, kpx, EncoderPose{}, r.frame, theme);
        picture = panel_ppm(r.frame.pixels, r.frame.width, r.frame.height);
    }
    if (r.folder) {
        // Six digits with leading zeros keep the names in frame order when sorted as text: 000009
        // comes before 000010.
        std::string path = fmt::format("{}/{:06}.ppm", *r.folder, r.frames);
        if (!write_plain(path, picture)) fail(fmt::format("write frame PPM: {}", std::strerror(errno)));
    } else {
        if (std::fwrite(picture.data(), 1, picture.size(), stdout) != picture.size())
            fail(fmt::format("write the frame to stdout: {}", std::strerror(errno)));
    }
    ++r.frames;
    // Counted from the start and not from the last capture, so a late frame does not delay the
    // ones after it. If the frame due at 16 ms is taken at 20, the next is still due at 32.
    r.next_ms = r.frames * 16;
}

void frame_if_due(Machine& m, Recorder* r, std::string_view theme) {
    // A null recorder means no recording. Otherwise at most one frame is written per call, even if
    // several are due.
    if (!r || m.ms() < r->next_ms) return;
    // Both kinds of lights are taken here, after the check, so each frame covers the time since
    // the one before it.
    Lights leds = take_leds(m);
    soc::kpx::LedLevels k = m.machine.soc.periph.panel.led_take();
    KpxLights kpx{};
    std::copy_n(k.begin(), std::min(k.size(), kpx.size()), kpx.begin());
    record_frame(m, *r, leds, kpx, theme);
}

// ZT9_TPROF: both cores' time-weighted program counters and the flash cache's misses between
// two emulated times.
struct Tprof {
    std::string path;
    // Emulated milliseconds; the start is included and the end is not.
    uint64_t from = 0, to = 0;
    std::unordered_map<uint32_t, uint64_t> cpu0, cpu1;
    // Set once the profile is written, so the window is neither measured nor written again.
    bool done = false;
};

// Expects "path,from,to" and ignores further fields. Too few fields, an empty path or a bad number
// turn the profile off without a message.
std::optional<Tprof> tprof_from_env() {
    auto v = env_text("ZT9_TPROF");
    if (!v) return std::nullopt;
    auto parts = emu::split(*v, ',');
    if (parts.size() < 3 || parts[0].empty()) return std::nullopt;
    auto from = num::parse_u64(parts[1]), to = num::parse_u64(parts[2]);
    if (!from || !to) return std::nullopt;
    Tprof t;
    t.path = std::string(parts[0]);
    t.from = *from;
    t.to = *to;
    return t;
}

// One line per entry: core 0 or 1, address and weight, then the misses. Lines come in table order,
// so a reader that needs them ranked must sort them.
void write_tprof(const Tprof& t, const std::unordered_map<uint64_t, uint64_t>& misses) {
    std::string s;
    for (const auto& [pc, w] : t.cpu0) s += fmt::format("0 {:#010x} {}\n", pc, w);
    for (const auto& [pc, w] : t.cpu1) s += fmt::format("1 {:#010x} {}\n", pc, w);
    // The key packs two numbers, the upper 32 bits printed after the "m" and the lower 32 as an
    // address: 0x1'10002000 with a count of 7 becomes "m1 0x10002000 7".
    for (const auto& [key, n] : misses) s += fmt::format("m{} {:#010x} {}\n", key >> 32, uint32_t(key), n);
    (void)write_plain(t.path, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Lists the lit indices with their fractions, such as "3:0.500 7:1.000"; dark ones are left out
// and an all-dark panel gives an empty string.
std::string lights_line(const Lights& l) {
    std::string s;
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i] > 0.0f) s += fmt::format("{}{}:{:.3f}", s.empty() ? "" : " ", i, l[i]);
    return s;
}

void write_bench_audio(const std::string& path, std::span<const int16_t> samples) {
    if (!path.ends_with(".wav")) {
        (void)write_plain(path, le_samples(samples, 0));
        return;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    // The WAV object takes the file over. finish consumes the object, so it has to be the last
    // call.
    wav::Wav w(path, std::make_unique<PlainFile>(f));
    w.write(samples);
    (void)std::move(w).finish();
}

}  // namespace

// Formats a number in its shortest form, with ".0" added on request when it would look like an
// integer: 2 becomes "2.0". Looking for "e", "E" and "n" keeps the suffix off exponents, nan and
// inf.
std::string real_text(double v, bool point) {
    std::string s = fmt::format("{}", v);
    if (point && s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

void shot(const Opts& opts, uint64_t total_ms, std::string_view theme) {
    // Set before the machine is built, because standard output will carry the frames and a report
    // line among them would break the picture stream.
    if (opts.record && *opts.record == "-") REPORTS_TO_STDERR = true;
    Machine m = build(opts);
    soc::Soc& soc = m.machine.soc;
    auto& p = soc.periph;
    usb_audio_arm(m);
    if (env_text("ZT9_NO_SKIP")) p.time_jumps = false;
    bool scripted = script_keys(m);
    auto key_at = env_u64("ZT9_KEY_AT").value_or(800);
    auto key_up = env_u64("ZT9_KEY_UP");
    // The keys drawn as pressed in the final picture. They are marked only when the default chord
    // is used and no release is queued for it.
    Pressed held{};
    if (!scripted) {
        // The default chord, keys 21, 25 and 28, goes down together at 800 ms unless ZT9_KEY_AT
        // says otherwise.
        for (uint8_t k : {21, 25, 28}) p.queue.push_back({emu::ms_to_cycles(p.clock, key_at), soc::periph::Action::key(k, 1)});
        if (key_up)
            for (uint8_t k : {21, 25, 28})
                p.queue.push_back({emu::ms_to_cycles(p.clock, *key_up), soc::periph::Action::key(k, 0)});
        else
            held[21] = held[25] = held[28] = true;
        // Key 12 is tapped for 150 ms after the chord's default time, unless ZT9_NO_PLAY is set.
        if (!env_text("ZT9_NO_PLAY")) {
            p.queue.push_back({emu::ms_to_cycles(p.clock, 1200), soc::periph::Action::key(12, 1)});
            p.queue.push_back({emu::ms_to_cycles(p.clock, 1350), soc::periph::Action::key(12, 0)});
        }
        // The entries above are not added in time order: a release at 2000 ms is pushed before the
        // tap at 1200. The stable sort keeps a press ahead of a release set for the same moment.
        std::stable_sort(p.queue.begin(), p.queue.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        // The keys were put into the queue directly, which leaves the deadline as it was. Zero is
        // a time already reached, so an older, later deadline does not stay in force.
        p.deadline = 0;
    }
    uint64_t skip_from = env_u64("ZT9_SKIP_FROM").value_or(0);
    // Remembers whether jumps were allowed at all. With ZT9_NO_SKIP this is false, and the loop
    // below does not turn them back on.
    bool skipping = p.time_jumps;
    if (skip_from > 0) p.time_jumps = false;
    std::deque<UsbScriptEntry> usb_queue = usb_script();

    std::optional<Recorder> rec;
    std::FILE* audio_file = nullptr;
    if (opts.record) {
        rec.emplace();
        rec->lcd_only = opts.lcd_only;
        std::error_code ec;
        // With "-" the frames take standard output, so the sound needs a folder of its own and
        // goes to "work".
        std::string dir = *opts.record == "-" ? "work" : *opts.record;
        std::filesystem::create_directories(dir, ec);
        if (ec) fail(fmt::format("--record {}: {}", *opts.record, std::strerror(ec.value())));
        if (*opts.record != "-") rec->folder = dir;
        rec->audio_path = dir + "/audio.raw";
        // Opened now and written at the end, so a path that cannot be written fails before the run
        // and not after it.
        audio_file = std::fopen(rec->audio_path.c_str(), "wb");
        if (!audio_file) fail(fmt::format("--record {}: {}", *opts.record, std::strerror(errno)));
        rec->background = panel_background(m.kpx(), theme);
    }
    Recorder* r = rec ? &*rec : nullptr;

    std::optional<Tprof> tprof = tprof_from_env();
    // Covers the run up to its last 40 ms, which are stepped singly further down. Adding 40 on the
    // left avoids the wrap that total_ms - 40 would have for a total below 40.
    while (m.ms() + 40 < total_ms) {
        if (skipping && m.ms() >= skip_from) p.time_jumps = true;
        // Inside the profile window the machine goes one step at a time, in batches of 20000. The
        // rest of the pass is skipped, so USB script entries and frames wait until the window is
        // over.
        if (tprof && !tprof->done && m.ms() >= tprof->from && m.ms() < tprof->to) {
            // Counting of misses starts with the first batch, so the figures belong to the window
            // alone.
            if (!soc.miss_stats) soc.miss_stats.emplace();
            for (int i = 0; i < 20000; ++i) {
                // Read before the step, so the time is charged to the instruction that spent it
                // and not to the one after it.
                const uint32_t pc0 = m.machine.cpu0.pc;
                // Time in blocks of 64 CPU cycles. A step weighs as many blocks as it crosses
                // into: from cycle 60 to 70 is one, from 70 to 80 none. Most short steps therefore
                // add nothing, and the totals act as samples spread evenly over time.
                const uint64_t before = p.now / p.units_per_cycle / 64;
                if (auto h = m.run(1)) halt_exit(m, *h);
                const uint64_t weight = p.now / p.units_per_cycle / 64 - before;
                if (weight == 0) continue;
                tprof->cpu0[pc0] += weight;
                if (m.machine.cpu1) tprof->cpu1[m.machine.cpu1->pc] += weight;
            }
            continue;
        }
        // The profile is written here and nowhere else, so the window must end before the last 40
        // ms of the run.
        if (tprof && !tprof->done && soc.miss_stats && m.ms() >= tprof->to) {
            write_tprof(*tprof, *soc.miss_stats);
            soc.miss_stats.reset();
            tprof->done = true;
        }
        // USB entries and frames are looked at between slices, so they can come late by up to one
        // slice.
        if (auto h = m.run(100000)) halt_exit(m, *h);
        uint64_t now_ms = m.ms();
        if (opts.usb) {
            soc::usb::Usb& usb = soc.usb;
            // The script is read from the front and stops at the first entry not yet due, so it
            // relies on the entries being in time order.
            while (!usb_queue.empty() && usb_queue.front().ms <= now_ms) {
                say(fmt::format("[{:6} ms] usb out: {}", now_ms, hex(usb_queue.front().bytes)));
                usb.midi_send(usb_queue.front().bytes);
                usb_queue.pop_front();
            }
            for (const auto& e : usb.take_events()) say(fmt::format("[{:6} ms] usb: {}", now_ms, e.debug()));
            for (const auto& msg : usb.midi_take()) say(fmt::format("[{:6} ms] usb in:  {}", now_ms, hex(msg)));
        }
        frame_if_due(m, r, theme);
    }
    if (opts.usb) {
        const soc::usb::Usb& usb = soc.usb;
        say(fmt::format("usb: {} SIE accesses ({:.1f} ms of CPU at {} cycles each), {} packets out, {} in",
                        usb.sie_accesses,
                        double(usb.sie_accesses) * double(usb.sie_cost) * 1000.0 / double(m.clock()), usb.sie_cost,
                        usb.midi_out_count, usb.midi_in_count));
    }
    usb_audio_save(m);
    std::string levels = "[";
    for (size_t i = 0; i < m.machine.cpu0.nesting.size(); ++i)
        levels += fmt::format("{}{}", i ? ", " : "", m.machine.cpu0.nesting[i]);
    levels += "]";
    say(fmt::format("irq levels at the end: {}, ie {}, skipped {} cycles", levels, m.machine.cpu0.ie,
                    p.idle_skipped));
    (void)take_leds(m);
    // The last 40 ms run one step per call, so that each can be checked for being inside an
    // interrupt. The lights were reset just above, and without a recording the final reading
    // covers this stretch alone.
    uint64_t steps = 0, isr_steps = 0;
    while (m.ms() < total_ms) {
        if (auto h = m.run(1)) halt_exit(m, *h);
        ++steps;
        // A non-empty nesting list means that at least one interrupt handler is active.
        if (!m.machine.cpu0.nesting.empty()) ++isr_steps;
        frame_if_due(m, r, theme);
    }
    // The rate divides by the fixed 0.04 s of this stretch: 80000 handler steps give 2.0 M per
    // second. The step count is replaced by 1 when the loop did not run, to avoid dividing by
    // zero.
    say(fmt::format("last 40 ms: {:.0f}% of instructions in ISRs = {:.1f} M ISR instructions per second (clock {} MHz)",
                    100.0 * double(isr_steps) / double(steps ? steps : 1), double(isr_steps) / 0.04 / 1e6,
                    p.clock / p.units_per_cycle / 1'000'000));
    Lights leds = take_leds(m);
    // Needs both the variable and an audit kept by the machine; the variable alone writes nothing.
    if (auto path = std::getenv("ZT9_FLAG_AUDIT"); path && m.flag_audit) {
        std::string rep = m.flag_audit->report();
        (void)write_plain(path, std::span(reinterpret_cast<const uint8_t*>(rep.data()), rep.size()));
    }
    if (auto path = std::getenv("ZT9_ISA_HIST"); path && m.machine.cpu0.syntax_profile_on) write_isa_hist(m, path);
    if (soc.lcd_timed) {
        // Replaced by 1 at time zero, so the share below can be worked out.
        double total = double(p.now ? p.now : 1);
        double pct = 100.0 * double(soc.spi1_busy) / total;
        say(fmt::format("LCD: on the wire {:.0f}% of the run ({:.0f} ms of {:.0f} ms)", pct,
                        double(soc.spi1_busy) * 1000.0 / double(m.clock()), double(p.now) * 1000.0 / double(m.clock())));
        if (pct > 50)
            say(fmt::format("warning: the LCD's transfers take {:.0f}% of the time: a main loop that waits for them has "
                            "little left for anything else (send only what changed; ZT9_LCD_INSTANT=1: the instant LCD)",
                            pct));
    }
    if (m.skip_log) {
        std::vector<std::pair<uint32_t, uint64_t>> v(m.skip_log->begin(), m.skip_log->end());
        // The most frequent addresses come first, and equal counts are ordered by address, so the
        // ten lines shown are the same for the same counts.
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        for (size_t i = 0; i < v.size() && i < 10; ++i) say(fmt::format("skip at {:#010x} x{}", v[i].first, v[i].second));
    }
    if (auto d = env_text("ZT9_DUMP")) {
        if (auto a = num::parse_hex_addr(*d)) {
            std::string words;
            // Four consecutive words: for address 0x100 these are 0x100, 0x104, 0x108 and 0x10c.
            for (uint32_t k = 0; k < 4; ++k) words += fmt::format("{}{:08x}", k ? " " : "", soc.read32(*a + 4 * k));
            say(fmt::format("dump {:#x}: {}", *a, words));
        }
    }
    dump_ram(m);
    say("LED on-fractions: " + lights_line(leds));
    if (m.kpx()) {
        std::string pads;
        for (uint32_t c : p.panel.pad_colours) pads += fmt::format("{}{:06x}", pads.empty() ? "" : " ", c);
        say(fmt::format("KPX-37 pads ({} frames): {}", p.panel.pad_frames, pads));
    }
    std::string image = opts.lcd_only ? "work/lcd.ppm" : "work/panel.ppm";
    std::expected<void, std::string> w;
    if (opts.lcd_only)
        w = write_file_whole(image, lcd_ppm(soc.lcd.frame));
    else
        w = write_panel(m, held, leds, image, theme);
    // A picture that cannot be written is reported without ending the run, so the recording and
    // the flash below are still saved.
    if (!w) {
        err_line(fmt::format("{}: {}", image, w.error()));
    } else {
        // Lights above 0.01 count as lit and weaker ones as glowing; those at zero appear in
        // neither list.
        say(fmt::format("{} at {} ms; LEDs lit: {}, glowing: {}; audio peak over the last 0.5 s: {}", image, m.ms(),
                        index_list(leds, 0.01f, 2.0f), index_list(leds, 0.0f, 0.01f), audio_peak(soc.audio, 44100)));
    }
    if (rec) {
        __extension__ typedef unsigned __int128 u128;
        uint64_t cycles = p.now / p.units_per_cycle;
        // The number of stereo frames the whole run should hold, at 24'000'000 / 544 or about
        // 44117.6 per second, so one second gives 44117. The product is worked out in 128 bits
        // because a long run's cycles times 24 million would overflow 64.
        uint64_t expected = uint64_t(u128{cycles} * 24'000'000 / (u128{p.clock / p.units_per_cycle} * 544));
        uint64_t have = soc.audio.size() / 2;
        // The missing frames go in front as silence, so the sound lines up with pictures that
        // start at time zero. With 44117 expected and 40000 present, 4117 are added. The
        // comparison keeps the unsigned difference from wrapping when there are more than
        // expected.
        auto bytes = le_samples(soc.audio, expected > have ? expected - have : 0);
        if (std::fwrite(bytes.data(), 1, bytes.size(), audio_file) != bytes.size() || std::fclose(audio_file) != 0)
            fail(fmt::format("audio.raw: {}", std::strerror(errno)));
        std::string what;
        if (rec->folder) {
            what = fmt::format("{} frames -> {}/", rec->frames, *rec->folder);
        } else {
            // Pushes out the last frame before the report says it was recorded.
            std::fflush(stdout);
            what = fmt::format("{} frames on stdout", rec->frames);
        }
        say(fmt::format("recorded {} + {}", what, rec->audio_path));
    }
    save_flash(m, opts.flash);
}

// Measures speed: wall time is taken around the run loop, and the figures, with any extras asked
// for, are printed after it. Pictures, traces and PC samples are made inside the timed stretch, so
// they lower the result.
void bench(const Opts& opts, uint64_t total_ms, std::string_view theme) {
    Machine m = build(opts);
    soc::Soc& soc = m.machine.soc;
    auto& p = soc.periph;
    usb_audio_arm(m);
    // Clearing the queue also removes keys put there before this point. Without the variable, a
    // script wins over the three default presses, which are not released.
    if (env_text("ZT9_BENCH_NOKEYS")) {
        p.queue.clear();
    } else if (!script_keys(m)) {
        uint64_t at[3] = {800, 900, 1000};
        uint8_t key[3] = {21, 25, 28};
        for (int i = 0; i < 3; ++i) p.schedule(emu::ms_to_cycles(p.clock, at[i]), soc::periph::Action::key(key[i], 1));
    }
    p.deadline = 0;
    if (env_text("ZT9_BENCH_ROUTES")) m.machine.cpu0.stats = true;
    uint64_t warm = env_u64("ZT9_WARMUP_MS").value_or(1000);
    // The warm-up is held below the total, so a run of 500 ms uses 499 at most. Zero is handled
    // apart because total_ms - 1 would wrap.
    warm = total_ms == 0 ? 0 : std::min(warm, total_ms - 1);
    // Started after the machine is built, so loading is not counted.
    const auto start = Clock::now();
    bool pcs = env_text("ZT9_BENCH_PCS").has_value();
    bool panel_wanted = env_present("ZT9_BENCH_PANEL");
    struct Film {
        std::string dir;
        // Emulated milliseconds between pictures.
        uint64_t every = 40;
        uint32_t frames = 0;
        uint64_t next = 0;
        // In the units of the machine's own clock, not milliseconds, so short gaps are not rounded
        // away.
        uint64_t last_look = 0;
    };
    std::optional<Film> film;
    if (auto f = env_text("ZT9_BENCH_FRAMES")) {
        film.emplace();
        size_t comma = f->find(',');
        // The value is "folder" or "folder,interval". Without a comma, substr takes the whole
        // text.
        film->dir = f->substr(0, comma);
        if (comma != std::string::npos)
            if (auto n = num::parse_u64(f->substr(comma + 1)); n && *n > 0) film->every = *n;
        std::error_code ec;
        std::filesystem::create_directories(film->dir, ec);
        if (ec) fail(fmt::format("{}: {}", film->dir, std::strerror(ec.value())));
        (void)take_leds(m);
        // Set together with the LED reset above, so the first picture's elapsed time matches the
        // window of its lights.
        film->last_look = p.now;
    }
    // Stays empty if no pass begins after the warm-up; the steady figure is then printed as "-"
    // and written as null.
    std::optional<Clock::time_point> steady_at;
    uint64_t steady_ms = 0;
    std::map<uint32_t, uint64_t> pc_samples;
    uint64_t step_count = 0;
    bool final_window = false;
    while (m.ms() < total_ms) {
        // A slice can pass several picture times. The loop then writes one picture for each, so
        // picture number times interval remains the emulated time.
        while (film && m.ms() >= film->next) {
            double dt = double(p.now - film->last_look) / double(m.clock());
            film->last_look = p.now;
            Lights t = take_leds(m);
            // The share of the old brightness that is kept, falling with a time constant of 40 ms:
            // after 40 ms it is about 0.37, after no time 1.
            float k = float(std::exp(-dt / 0.04));
            for (size_t i = 0; i < t.size(); ++i) {
                float& s = m.shown_leds[i];
                // Changes above 0.03 show at once and smaller ones are smoothed, which calms
                // flicker without delaying a real change. After 40 ms, 0.50 with a reading of 0.52
                // moves to about 0.513, while a reading of 0.60 is taken as it is.
                s = std::fabs(t[i] - s) > 0.03f ? t[i] : s + (1.0f - k) * (t[i] - s);
            }
            Pressed held{};
            for (size_t i = 0; i < held.size(); ++i) held[i] = p.key_down[i];
            std::string path = fmt::format("{}/{:06}.ppm", film->dir, film->frames);
            if (auto w = write_panel(m, held, m.shown_leds, path, theme); !w) fail(fmt::format("{}: {}", film->dir, w.error()));
            ++film->frames;
            film->next += film->every;
        }
        // Restarts the LED window once, near the end, so the final panel picture does not average
        // its lights over the whole run.
        if (panel_wanted && !final_window && m.ms() + 40 >= total_ms) {
            (void)take_leds(m);
            final_window = true;
        }
        if (!steady_at && m.ms() >= warm) {
            steady_at = Clock::now();
            steady_ms = m.ms();
        }
        // The program counter is sampled in the second half only, which keeps the start-up code
        // out of the profile.
        if (pcs && m.ms() > total_ms / 2) {
            for (int i = 0; i < 1000; ++i) {
                // A stride of 97 steps falls on changing places in a loop, unless the loop's
                // length is a multiple of 97.
                if (auto h = m.run(97)) halt_exit(m, *h);
                ++pc_samples[m.machine.cpu0.pc];
            }
            // The 1000 strides of 97. The pass then goes on to the normal slice, so it adds 197000
            // steps in all.
            step_count += 97000;
        }
        if (auto h = m.run(100000)) halt_exit(m, *h);
        // Counts the steps asked for; the rates printed below are based on this number.
        step_count += 100000;
        // One line per pass with the step count, time and registers, so two runs can be compared
        // to find the slice where they part.
        if (env_present("ZT9_BENCH_TRACE")) {
            const auto& c = m.machine.cpu0;
            std::string regs;
            for (int i = 0; i < 8; ++i) regs += fmt::format("{}{:x}", i ? ", " : "", c.r[i]);
            err_line(fmt::format("cp {} cyc {} pc {:#010x} sp {:#x} r [{}]", step_count, p.now, c.pc, c.sp, regs));
        }
    }
    if (pcs) {
        std::vector<std::pair<uint32_t, uint64_t>> v(pc_samples.begin(), pc_samples.end());
        // The map hands the entries over in address order, and the stable sort keeps that order
        // among equal counts.
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        uint64_t all = 0;
        for (auto& e : v) all += e.second;
        for (size_t i = 0; i < v.size() && i < 25; ++i)
            say(fmt::format("pc {:#010x} {:5.1f}%", v[i].first, 100.0 * double(v[i].second) / double(all)));
    }
    const auto end = Clock::now();
    double wall = std::chrono::duration<double>(end - start).count();
    std::optional<double> steady;
    if (steady_at) {
        double secs = std::chrono::duration<double>(end - *steady_at).count();
        // Emulated seconds over wall seconds since the warm-up: 2000 ms emulated in 0.5 s is 4
        // times real time.
        steady = (double(m.ms() - steady_ms) / 1000.0) / secs;
    }
    uint64_t frames = soc.audio.size() / 2;
    say(fmt::format("steady: {}x real time; {} real audio frames", steady ? real_text(*steady, true) : "-", frames));
    say(fmt::format("starved: {} audio halves the firmware did not refill in time", soc.refill.starved));
    if (auto j = env_text("ZT9_BENCH_JSON")) {
        std::string line = fmt::format(
            "{{\"emulatedMs\":{},\"wallSeconds\":{},\"realtime\":{},\"audioFrames\":{},\"steadyRealtime\":{},"
            "\"starvedHalves\":{}}}\n",
            m.ms(), real_text(wall, false), real_text(double(m.ms()) / 1000.0 / wall, false), frames,
            steady ? real_text(*steady, false) : "null", soc.refill.starved);
        // A failure here ends the process, unlike a failed film soundtrack or panel picture, which
        // is only reported.
        if (!write_plain(*j, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size())))
            fail(fmt::format("write benchmark JSON: {}", std::strerror(errno)));
    }
    say(fmt::format("icache: {} decodes for {} instructions", m.machine.cpu0.decodes, step_count));
    if (auto path = std::getenv("ZT9_FLAG_AUDIT"); path && m.flag_audit) {
        std::string rep = m.flag_audit->report();
        (void)write_plain(path, std::span(reinterpret_cast<const uint8_t*>(rep.data()), rep.size()));
    }
    // Instructions per emulated millisecond, divided by 1000, are millions per second: 48'000'000
    // in 1000 ms print as 48.0.
    if (m.machine.cpu1)
        say(fmt::format("cpu1: {} instructions ({:.1f} M per emulated s)", m.machine.cpu1->executed,
                        double(m.machine.cpu1->executed) / 1000.0 / double(total_ms ? total_ms : 1)));
    const auto& ls = soc::machine::loop_skip(soc);
    if (ls.enabled)
        say(fmt::format("loop skip: {:.1f}% of cycles ({} probes, {} found a loop)",
                        double(ls.skipped) * 100.0 / double(p.now ? p.now : 1), ls.probes, ls.loops_found));
    if (soc.flaky.on) say(fmt::format("flaky core 1: {} misreads in {} RAM loads", soc.flaky.flipped, soc.flaky.drawn));
    if (auto wav = env_text("ZT9_BENCH_WAV")) {
        write_bench_audio(*wav, soc.audio);
        say(fmt::format("audio: {} samples -> {}", soc.audio.size(), *wav));
    }
    if (film) {
        // The time at which the sound begins, taking it to end with the run. A run of 3000 ms with
        // 220500 samples holds 2500 ms of sound, so it begins at 500 ms.
        double a = double(m.ms()) - double(soc.audio.size()) * 0.5 / 44.1;
        // That lead becomes silent frames, 22050 for 500 ms, which keeps the sound in step with
        // the film. A negative lead counts as none.
        auto silent = size_t(std::llround(std::max(a, 0.0) * 44.1));
        std::string path = film->dir + "/audio.raw";
        if (!write_plain(path, le_samples(soc.audio, silent)))
            err_line(fmt::format("{}: {}", path, std::strerror(errno)));
        else
            say(fmt::format("film: {} frames every {} ms -> {}/, audio from {:.1f} ms -> {}", film->frames, film->every,
                            film->dir, a, path));
    }
    usb_audio_save(m);
    dump_ram(m);
    if (auto panel = env_text("ZT9_BENCH_PANEL")) {
        // Covers the time since the last LED reading, normally the reset 40 ms before the end or a
        // later film picture.
        Lights leds = take_leds(m);
        if (auto w = write_panel(m, Pressed{}, leds, *panel, theme); !w)
            err_line(fmt::format("{}: {}", *panel, w.error()));
        else
            say(fmt::format("panel at {} ms -> {}", m.ms(), *panel));
    }
    save_flash(m, opts.flash);
    if (env_text("ZT9_BENCH_ROUTES")) {
        say("JIT cpu0: " + jit_profile_json(m.machine.cpu0));
        if (m.machine.cpu1) say("JIT cpu1: " + jit_profile_json(*m.machine.cpu1));
        const auto& c = m.machine.cpu0;
        // The total over the routes is the base for the percentages below, so they are shares of
        // the slow path and not of all instructions.
        uint64_t s = 0;
        for (uint64_t n : c.route_counts) s += n;
        say(fmt::format("slow path: {} of {} instructions ({:.1f}%)", s, step_count,
                        double(s) * 100.0 / double(step_count ? step_count : 1)));
        for (size_t j = 0; j < c.route_counts.size(); ++j)
            if (c.route_counts[j])
                say(fmt::format("route {:2}: {:5.1f}%", j, double(c.route_counts[j]) * 100.0 / double(s ? s : 1)));
        std::vector<std::pair<std::string, uint64_t>> v(c.stat_keys.begin(), c.stat_keys.end());
        // Ranked by count and then by name, so equal entries keep the same order from run to run;
        // the first 40 are printed.
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        for (size_t i = 0; i < v.size() && i < 40; ++i)
            say(fmt::format("slow {:28} {:5.2f}%", v[i].first, double(v[i].second) * 100.0 / double(s ? s : 1)));
    }
    // The speed here covers the whole run including the warm-up, so it can differ from the steady
    // figure above.
    say(fmt::format("{} ms emulated at {} MHz in {:.2f} s wall: {:.2f}x real time, {:.1f} M instructions/s, {:.0f}% of "
                    "cycles skipped as idle",
                    m.ms(), opts.mhz, wall, double(m.ms()) / 1000.0 / wall, double(step_count) / wall / 1e6,
                    double(p.idle_skipped) * 100.0 / double(p.now ? p.now : 1)));
}

}  // namespace zt9::live
