/*
 * Drives one machine through a loop whose passes keep a fixed order. Input and remote jobs change
 * the machine first, then pacing chooses between a slice of emulation and a 1 ms sleep, and then
 * finished audio goes out, with the screen and the status at their own intervals. Other threads
 * reach the loop through the context's channels, audio queue and locked values. The output's
 * underrun count sets the latency target, which in turn paces the slices. Quit and halt leave by
 * the same end, which closes the jobs and then saves the flash.
 */
#include "emu_thread.hpp"

#include "diag.hpp"
#include "flash_save.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zt9::live {

namespace {

class SystemClock final : public MonoClock {
public:
    uint64_t now_ns() override {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
    }
    void sleep_ns(uint64_t ns) override {
        // The nanoseconds are split because tv_nsec must stay below one second: 1'500'000'000
        // becomes 1 s and 500'000'000 ns.
        timespec want{time_t(ns / 1'000'000'000u), long(ns % 1'000'000'000u)};
        // A signal can end the sleep early. The kernel then leaves the rest of the time here, and
        // the loop sleeps for that rest instead of starting over.
        timespec left{};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &want, &left) == EINTR) want = left;
    }
};

constexpr uint64_t MS = 1'000'000;

// Gives 0 when `from` lies after `now`, since the unsigned difference would wrap to a huge time.
double since_ms(uint64_t now, uint64_t from) { return now >= from ? double(now - from) / 1e6 : 0.0; }

}  // namespace

MonoClock& system_clock() {
    static SystemClock c;
    return c;
}

// Raises the target by 4 ms when new underruns appear and lowers it after ten seconds without a
// change. The floor remembers which level was too low, so the target does not keep sinking to a
// level that has just failed.
void LatencyTarget::step(uint64_t underruns, uint64_t now_ns) {
    if (underruns > seen_underruns) {
        // Taking the value out means that one lowering is judged once, by the first underrun after
        // it.
        if (auto l = std::exchange(lowered, std::nullopt)) {
            // An underrun within 10 s of a lowering blames that lowering, and the level before it
            // becomes the new floor. With a target lowered from 70 to 65, the floor becomes 70,
            // and the next line gives max(70, min(69, 80)) = 70 for a base of 80 or less.
            if (now_ns < l->second || now_ns - l->second < 10'000 * MS) floor_ms = std::max(floor_ms, l->first);
        }
        last_change_ns = now_ns;
        // The rise stops at 80 ms, or at the base if that is higher, but the floor wins over this
        // cap.
        target_ms = std::max(floor_ms, std::min(target_ms + 4.0, std::max(base_ms, 80.0)));
    } else if (target_ms > floor_ms && now_ns >= last_change_ns && (now_ns - last_change_ns) / 1'000'000'000u >= 10) {
        // A quarter of the way to the floor, and at least 2 ms so that the approach ends: from 70
        // with a floor of 50 the step is 5, from 54 it is 2.
        double step = std::max((target_ms - floor_ms) * 0.25, 2.0);
        lowered = std::make_pair(target_ms, now_ns);
        last_change_ns = now_ns;
        target_ms = std::max(target_ms - step, floor_ms);
    }
    // The count passed in is a running total, so the last value is kept to tell new underruns from
    // old ones.
    seen_underruns = underruns;
}

std::string status_line(double speed, uint64_t mhz, double queued_ms, double target_ms, uint64_t underruns,
                        bool stopped) {
    return fmt::format("{:.2f}x real time | {} MHz | audio {:.0f} ms queued (target {:.0f}), {} underruns{}", speed,
                       mhz, queued_ms, target_ms, underruns, stopped ? " | AUDIO STOPPED" : "");
}

void emulation_thread(EmulationContext ctx) {
    Machine& m = ctx.machine;
    soc::Soc& soc = m.machine.soc;
    MonoClock& clock = *ctx.clock;
    const uint64_t start = clock.now_ns();
    // Milliseconds of wall time written off, so that wall and emulated time can be compared after
    // a stall or a change of pacing.
    double offset = 0.0;
    // Stays true once set: after the output has stopped, the loop keeps to wall time for the rest
    // of its life.
    bool stopped_seen = false;
    uint64_t last_frame = start, last_status = start;
    uint64_t last_status_ms = 0;
    LatencyTarget latency(ctx.latency_ms, start);
    auto emulated_ms = [&] { return double(soc.periph.now) * 1000.0 / double(m.clock()); };
    // However the thread ends, the remote server's jobs are no longer taken.
    struct CloseJobs {
        Channel<Job>* jobs;
        ~CloseJobs() {
            if (jobs) jobs->close();
        }
    } close_jobs{ctx.jobs.get()};

    while (!ctx.quit->load()) {
        // Input from the window and the controllers, all of it.
        while (auto a = ctx.actions->try_recv()) soc.periph.apply(*a);

        if (ctx.jobs) {
            const uint64_t now = soc.periph.now;
            // The earliest pending release is kept in next_release, so the table is scanned only
            // when something is due. A zero entry in it means no release is pending.
            if (now >= m.next_release) {
                std::vector<uint8_t> due;
                // The largest value stands for no pending release, and the scan brings it down to
                // the earliest one left.
                uint64_t next = ~uint64_t{0};
                for (size_t i = 0; i < m.release_at.size(); ++i) {
                    uint64_t& at = m.release_at[i];
                    if (at != 0 && at <= now) {
                        due.push_back(uint8_t(i));
                        at = 0;
                    } else if (at != 0) {
                        next = std::min(next, at);
                    }
                }
                m.next_release = next;
                for (uint8_t i : due) soc.periph.apply(soc::periph::Action::key(i, 0));
            }
            const uint64_t t0 = clock.now_ns();
            if (t0 >= ctx.jobs_next_ns) {
                bool ran = false;
                while (auto job = ctx.jobs->try_recv()) {
                    (*job)(m);
                    ran = true;
                    uint64_t t = clock.now_ns();
                    // The limit of 200 µs is checked after a job has run, so one long job can
                    // exceed it; the jobs left over wait in the channel.
                    if ((t > t0 ? t - t0 : 0) >= 200'000) break;
                }
                if (ran) {
                    uint64_t t = clock.now_ns();
                    uint64_t took = t > t0 ? t - t0 : 0;
                    // A rest of nine times the time taken holds the jobs to about a tenth of wall
                    // time: a burst of 200 µs is followed by 1.8 ms without jobs. When nothing
                    // ran, the time is left alone and a new job is taken on the next pass.
                    ctx.jobs_next_ns = t + 9 * took;
                }
            }
        }

        if (ctx.usb && ctx.usb_bridge) ctx.usb_bridge(ctx);

        // Pacing: by the audio queue once the firmware plays, else by wall time.
        const uint64_t t = clock.now_ns();
        const double wall = since_ms(t, start) - offset;
        const double emulated = emulated_ms();
        const double lag = wall - emulated;
        const size_t queued_samples = ctx.audio->queued();
        const bool stopped = ctx.audio->stopped.load();
        // Interleaved stereo at 44.1 kHz is 88.2 samples per millisecond, so 4410 queued samples
        // are 50 ms.
        const double queued = double(queued_samples) / 88.2;
        latency.step(ctx.audio->underruns.load(), t);
        bool run;
        if (ctx.audio_out && !stopped_seen && stopped) {
            // Wall time is lined up with emulated time at the moment the output stops. Otherwise
            // the drift gathered under audio pacing would show up as a sudden lead or lag.
            offset = since_ms(t, start) - emulated;
            stopped_seen = true;
            run = wall + 60.0 > emulated;
        } else {
            // After a long stall, all but 60 ms of the lag is forgiven instead of being caught up
            // at full speed. A lag of 300 ms adds 240 to the offset, which counts from the next
            // pass on.
            if (lag > 250.0) offset += lag - 60.0;
            // The queue can set the pace only when the firmware is filling it. Until then, and
            // without a working output, the machine may run up to 60 ms ahead of wall time.
            if (ctx.audio_out && !stopped_seen && soc.periph.audio.halves != 0)
                run = latency.target_ms > queued;
            else
                run = wall + 60.0 > emulated;
        }
        if (run) {
            if (auto halt = m.run(SLICE_STEPS)) {
                ctx.status->set("halted: " + *halt);
                halted(*halt);
                // Leaving here also skips the status step below, which would overwrite the halt
                // message.
                break;
            }
        } else {
            clock.sleep_ns(MS);
        }

        // The finished audio: to the recording, to the remote server's figures, to the output.
        if (!soc.audio.empty()) {
            // A failed recording is moved out under the lock and finished after it, so other
            // threads are not held up by the file work.
            std::optional<wav::Wav> failed;
            {
                std::lock_guard g(ctx.recording->mutex);
                auto& rec = ctx.recording->value;
                if (rec && !rec->error()) rec->write(soc.audio);
                // Emptying the shared slot ends the recording, so later passes write nothing more
                // to it.
                if (rec && rec->error()) failed = std::exchange(rec, std::nullopt);
            }
            if (failed) {
                if (auto r = std::move(*failed).finish(); !r) {
                    std::string line = "recording: " + r.error() + "\n";
                    std::fwrite(line.data(), 1, line.size(), stderr);
                }
            }
            if (ctx.jobs) {
                m.audio_frames += soc.audio.size() / 2;
                // The sample is widened before abs because -32768 has no positive 16-bit
                // counterpart; 32768 fits the unsigned peak.
                for (int16_t s : soc.audio) m.audio_peak = uint16_t(std::max<int32_t>(m.audio_peak, std::abs(int32_t(s))));
            }
            ctx.audio->push(soc.audio);
            soc.audio.clear();
        }

        // The screen and the lights, every 16 ms.
        const uint64_t now_ns = clock.now_ns();
        // A clock that has stepped back publishes at once and restarts the interval from the new
        // time.
        if (now_ns - last_frame >= 16 * MS || now_ns < last_frame) {
            ctx.lcd->set(soc.lcd.frame);
            if (m.kpx()) {
                soc::kpx::LedLevels k = soc.periph.panel.led_take();
                // The shared array has 41 places. This model fills at most the first 19, and the
                // rest stay zero.
                std::array<float, 41> l{};
                std::copy_n(k.begin(), std::min<size_t>(19, k.size()), l.begin());
                ctx.leds->set(l);
                std::array<uint32_t, 16> pads{};
                std::copy_n(soc.periph.panel.pad_colours.begin(), 16, pads.begin());
                ctx.pads->set(pads);
            } else {
                ctx.leds->set(soc.periph.led_shown());
            }
            last_frame = now_ns;
        }

        // The status line, every 500 ms.
        if (now_ns - last_status >= 500 * MS || now_ns < last_status) {
            const uint64_t e = m.ms();
            double secs = double(now_ns - last_status) / 1e9;
            // Emulated milliseconds per wall second, divided by 1000: 500 ms emulated in 0.5 s
            // gives 1.00.
            double speed = secs > 0 ? double(e - last_status_ms) / secs / 1000.0 : 0.0;
            const size_t n = ctx.audio->queued();
            std::string text = status_line(speed, m.clock() / soc.periph.units_per_cycle / 1'000'000, double(n) / 88.2,
                                           latency.target_ms, ctx.audio->underruns.load(), stopped_seen);
            {
                std::lock_guard g(ctx.status->mutex);
                ctx.status->value = text;
                // Prints when emulated time enters a new 2 s block: going from 1990 to 2490 ms
                // prints, from 2490 to 2990 does not.
                if (e / 2000 != last_status_ms / 2000 && !ctx.headless) {
                    std::string line = fmt::format("[{:5.1f} s] {}\n", double(e) / 1000.0, text);
                    std::fwrite(line.data(), 1, line.size(), stderr);
                }
            }
            last_status = now_ns;
            last_status_ms = e;
        }
    }
    // Closed before the flash is written, so the remote server is not left queueing jobs that no
    // pass will take.
    if (ctx.jobs) ctx.jobs->close();
    save_flash(m, ctx.flash_path);
    if (ctx.usb_close) ctx.usb_close();
}

}  // namespace zt9::live
