/*
 * Runs one emulated instrument on its own thread and keeps the audio ring filled ahead of the
 * host. Each pass of the loop carries out waiting commands, applies a changed clock, moves exports
 * along and takes in host MIDI, then does one machine step, waits or writes silence. Host MIDI
 * goes either straight into the machine or through the controller mapper, whose output Ctl turns
 * into panel actions and editor state. A machine is only ever replaced as a whole, by booting
 * another from a package and flash sectors. Data shared with other threads sits behind one mutex
 * per field, while the machine itself is used without a lock.
 */
#include "engine.hpp"

#include "platform.hpp"
#include "savefile.hpp"

#include "jit/jit.hpp"
#include "zt9/soc/lcd.hpp"
#include "zt9/soc/stock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

namespace zt9::plugin::engine {

using soc::periph::Action;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ------------------------------------------------------------------ records

std::vector<Sector> to_records(const SectorList& list) {
    std::vector<Sector> out;
    out.reserve(list.size());
    for (const auto& s : list) out.push_back(Sector{s.offset, s.bytes});
    return out;
}

// Nothing is checked here; boot() validates the sectors before they reach a machine.
SectorList from_records(const std::vector<Sector>& records) {
    SectorList out;
    out.reserve(records.size());
    for (const auto& s : records) out.push_back(soc::FlashSector{s.at, s.data});
    return out;
}

// ------------------------------------------------------------------ boot and steps

std::expected<std::unique_ptr<Machine>, std::string> boot(std::span<const uint8_t> package, const SectorList& sectors,
                                                          uint16_t mhz, bool lcd_timed) {
    // The sectors are checked before any machine is built, so a bad list costs nothing and comes
    // back to the caller as text.
    if (auto v = savefile::validate_sectors(to_records(sectors)); !v) return std::unexpected(v.error());
    auto stock = soc::stock_from_package(package);
    if (!stock) return std::unexpected(stock.error());
    soc::machine::StartOptions o;
    o.mhz = mhz;
    o.ram_size = 0x100000;
    o.jit = true;
    o.idle_skip = true;
    o.user_start = true;
    o.strict = false;
    o.lcd_timed = lcd_timed;
    o.uc25hq80 = false;
    o.cpu1_survives = false;
    o.sfc_boot = false;
    // The empty braces clear the key tables, and waiting_ keeps its default of 256, so the first
    // slices after a boot are short ones.
    auto m = std::make_unique<Machine>(Machine{soc::machine::Machine::from_stock(*stock, o), {}, {}});
    if (auto r = m->m.restore_sectors(sectors); !r) return std::unexpected(r.error());
    return m;
}

// A core without a translator adds 0, and cpu1 may be absent altogether.
uint64_t Machine::compiled() const {
    uint64_t n = m.cpu0.jit ? m.cpu0.jit->compiled : 0;
    if (m.cpu1 && m.cpu1->jit) n += m.cpu1->jit->compiled;
    return n;
}

std::optional<std::string> Machine::run() {
    // A halted machine is not run again; each later call returns the same reason.
    if (m.halted) return m.halted->text;
    // The machine's slices count instructions, and a waiting core jumps to the
    // next device event: while the firmware mostly waits the slices are kept
    // short, so that a step ends near its 20000 cycles. With cpu1 running the
    // two cores stay within 1024 cycles of each other.
    const uint64_t start = cycles();
    // The pass limit bounds a step whose slices hardly advance the clock, so a step may end before
    // its 20000 cycles.
    for (int pass = 0; pass < 4096; ++pass) {
        uint64_t done = cycles() - start;
        if (done >= STEP_CYCLES) break;
        // The chunk is an instruction count capped by the cycles still to go: with 19500 cycles
        // done it is 500 instead of 1024, and while waiting_ is above zero it is 1. One
        // instruction may still jump over many cycles, so a step can end past its goal.
        uint64_t chunk = std::min<uint64_t>(STEP_CYCLES - done, waiting_ ? 1 : 1024);
        uint64_t before = cycles();
        auto r = m.run_slice(uint32_t(chunk));
        if (!r) return m.halted ? m.halted->text : r.error();
        // A slice whose time went to a wait keeps the slices short for the
        // next 256 of them.
        if (cycles() - before > 2 * uint64_t(std::max<uint32_t>(*r, 1)))
            waiting_ = 256;
        else if (waiting_ > 0)
            --waiting_;
    }
    return std::nullopt;
}

void key(Machine& mm, const Key& k) {
    // A tenth of a second in cycles, the least distance between two changes of one key.
    const uint64_t d = mm.rate() / 10;
    const uint64_t now = mm.cycles();
    // The index is a byte and the tables have 256 entries, so no index falls outside them.
    const uint64_t prev = mm.key_next[k.index];
    const uint64_t t = std::max(prev, now);
    const uint8_t p = k.pressed ? 1 : 0;
    if (mm.key_state[k.index] == p) return;
    // Only presses are dropped, since a lost release would leave the key down. Quick taps at cycle
    // 0 land like this: press at 0, release at d, press at 2d, release at 3d; the next press would
    // land at 4d and is dropped. key_state then still says released, so the release that follows
    // it ends at the check above.
    if (p && t - now > 2 * d) return;
    mm.key_state[k.index] = p;
    mm.key_next[k.index] = t + d;
    Action a = Action::key(k.index, p);
    // With no earlier change still ahead the action takes effect at once. Otherwise it is queued
    // for cycle t, converted to the peripheral clock's finer units.
    if (prev <= now)
        mm.m.soc.periph.apply(a);
    else
        mm.m.soc.periph.schedule(t * mm.m.soc.periph.units_per_cycle, a);
}

// ------------------------------------------------------------------ the controller bridge

void Ctl::feed(std::span<const uint8_t> message) {
    // The mapper's output gathers in `outs` until run() carries it out; without a mapper the
    // message goes nowhere.
    if (mapper) mapper->feed(message, outs);
}

void Ctl::run(Machine* machine, const Zt9Params& params) {
    using K = zt9::map::Out::Kind;
    // `m` is null without a machine or with a kpx one. The outputs are still walked then, so that
    // held, enc, labels and the flags follow the controller.
    auto* m = machine && !machine->m.soc.kpx ? &machine->m.soc.periph : nullptr;
    const int32_t c = params.channel.load();
    for (const zt9::map::Out& o : outs) {
        switch (o.kind) {
        case K::Button:
            if (m) {
                // The velocity goes in ahead of the key press it belongs to, and only for indexes
                // from 14 up. The clamp keeps it at 1 or more.
                if (o.index >= 14 && o.down) m->apply(Action::velocity(std::clamp<uint8_t>(o.velocity, 1, 127)));
                m->apply(Action::key(o.index, o.down ? 1 : 0));
            }
            if (o.index < held.size()) held[o.index] = o.down;
            break;
        case K::Encoder:
            if (m) m->apply(Action::encoder(o.index, o.steps));
            // The panel's order differs from the firmware's: encoder 1 counts in slot 2 and
            // encoder 6 in slot 1.
            if (o.index < ENCODER_SLOT.size()) enc[ENCODER_SLOT[o.index]] += o.steps;
            break;
        case K::Pot: break;  // MASTER follows the "master" parameter
        case K::Midi: {
            std::array<uint8_t, 3> b = o.bytes;
            // Channel 0 leaves messages as they are; otherwise the low four bits are replaced.
            // With channel 1 a status of 0x93 becomes 0x90. From 0xF0 up a status byte carries no
            // channel, so it passes unchanged.
            if (c != 0 && b[0] >= 0x80 && b[0] <= 0xEF) b[0] = uint8_t((b[0] & 0xF0) | (c - 1));
            if (m)
                for (uint8_t i = 0; i < o.len && i < 3; ++i) m->apply(Action::midi(b[i]));
            break;
        }
        // Only a request: the recording belongs to the thread, whose pass() picks the flag up and
        // clears it.
        case K::Record: record = true; break;
        case K::Labels: ++labels; break;
        case K::KeysMode: {
            static constexpr const char* NAMES[] = {"panel keys", "MIDI IN", "auto"};
            // The index is capped at the last name, so a mode value beyond the table cannot read
            // past its end.
            status = fmt::format("Keys: {}", NAMES[std::min<std::size_t>(std::size_t(o.mode), 2)]);
            break;
        }
        case K::Learned:
            changed = save = true;
            status = "Learned";
            break;
        }
    }
    // Emptied even when no machine took the actions, or they would be carried out again by the
    // next call.
    outs.clear();
}

// Works in two stages, each under its own lock: first the learned or unbound profile goes to the
// host state, then the editor's view is brought up to date. The caller must report a true result
// to the host, as Thread::publish() does.
bool Ctl::publish(Zt9Params& params) {
    std::optional<map::Profile> kept;
    if (save) {
        save = false;
        if (mapper) {
            kept = mapper->profile();
            std::lock_guard lock(params.controller.mutex);
            params.controller.value.chosen = true;
            params.controller.value.profile = *kept;
        }
    }
    std::lock_guard lock(params.map_view.mutex);
    map::MapView& v = params.map_view.value;
    if (kept) v.learned = kept;
    if (changed) {
        changed = false;
        // The version moves only when the profile was replaced, learned into or unbound, not on
        // each refresh of the view.
        ++v.version;
        v.profile = mapper ? std::optional<map::Profile>(mapper->profile()) : std::nullopt;
    }
    v.learn = mapper ? mapper->learn : std::nullopt;
    if (mapper) v.keys_mode = mapper->keys_mode();
    v.labels = labels;
    v.enc = enc;
    v.held = held;
    // A status text stays in the view until a newer one replaces it.
    if (status) {
        v.status = std::move(status);
        status.reset();
    }
    return kept.has_value();
}

// ------------------------------------------------------------------ recording

void record(std::optional<wav::Wav>& recording, Zt9Params& params) {
    std::string note;
    if (!recording) {
        std::string name;
        {
            // The name is copied so that the lock is not held while the file is created.
            std::lock_guard lock(params.firmware.mutex);
            name = params.firmware.value.name;
        }
        auto w = wav::Wav::create(name.empty() ? "zt9" : name);
        if (w) {
            recording.emplace(std::move(*w));
            note = fmt::format("Recording to {}", recording->path().string());
        } else {
            note = fmt::format("Recording: {}", w.error());
        }
    } else {
        // finish() consumes the recording, so it is moved out and the optional emptied first. The
        // view below then shows no path, whether finishing worked or not.
        wav::Wav w = std::move(*recording);
        recording.reset();
        auto done = std::move(w).finish();
        note = done ? fmt::format("Recorded {}", done->string()) : fmt::format("Recording: {}", done.error());
    }
    std::lock_guard lock(params.rec_view.mutex);
    params.rec_view.value.path = recording ? std::optional<std::string>(recording->path().string()) : std::nullopt;
    params.rec_view.value.frames = recording ? recording->frames() : 0;
    params.rec_view.value.note = std::move(note);
}

// ------------------------------------------------------------------ the thread

namespace {

// An export waiting for the flash to come to rest. `flash` is the content last seen and `changed`
// when it last differed; `compared` limits how often the two are compared, and `created` starts
// the time limit.
struct Snapshot {
    Reply<std::expected<std::vector<Sector>, std::string>> reply;
    Bytes flash;
    Clock::time_point created, changed, compared;
    SharedBytes package;
};

bool same_bytes(const SharedBytes& a, const SharedBytes& b) {
    // The same pointer, or two nulls, settles it without comparing contents; one null against a
    // package is unequal.
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

bool same_list(const SectorList& a, const SectorList& b) { return a == b; }

double ms_since(Clock::time_point t, Clock::time_point now) {
    return std::chrono::duration<double, std::milli>(now - t).count();
}

class Thread {
public:
    Thread(std::shared_ptr<Shared> shared, std::shared_ptr<Zt9Params> params, std::shared_ptr<Channel<Cmd>> commands,
           std::shared_ptr<Rings> rings, Notify notify)
        : shared_(std::move(shared)),
          params_(std::move(params)),
          commands_(std::move(commands)),
          rings_(std::move(rings)),
          notify_(std::move(notify)) {
        auto now = Clock::now();
        screen_timer_ = save_timer_ = window_start_ = fill_wanted_ = now;
        lcd_timed_ = soc::lcd::lcd_timed_from_env();
    }

    void run() {
        while (!shared_->stop.load()) pass();
        // An open recording is finished before the thread ends, with the result ignored. Exports
        // still waiting are dropped without an answer, and the command channel closes last.
        if (recording_) (void)std::move(*recording_).finish();
        recording_.reset();
        snapshots_.clear();
        commands_->close();
    }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Zt9Params> params_;
    std::shared_ptr<Channel<Cmd>> commands_;
    std::shared_ptr<Rings> rings_;
    Notify notify_;
    bool lcd_timed_ = false;

    std::unique_ptr<Machine> machine_;
    SharedBytes package_;
    // The sectors last booted with or last written to the host state; save_sectors() compares
    // against them to see whether there is anything to write.
    SectorList boot_list_;
    std::deque<Midi> pending_;
    // Frames pushed into the audio ring so far, silence included. MIDI due times are compared with
    // it, so it runs on across a change of machine.
    uint64_t frame_count_ = 0;
    uint64_t frames_per_block_ = 1024;
    std::optional<uint16_t> last_master_;
    std::vector<Snapshot> snapshots_;
    Clock::time_point screen_timer_, save_timer_, window_start_, fill_wanted_;
    uint64_t window_start_ms_ = 0;
    double window_stepping_ = 0.0;  // seconds inside machine steps
    uint64_t underrun_mark_ = 0;
    // Emulated milliseconds and wall time at the start of a free run, which is paced from that
    // pair.
    std::optional<std::pair<uint64_t, Clock::time_point>> free_run_;
    Ctl ctl_;
    std::optional<wav::Wav> recording_;

    void set_status(std::optional<std::string> text) {
        std::lock_guard lock(params_->status.mutex);
        params_->status.value = std::move(text);
    }

    void changed_fields() {
        // An empty std::function throws when called.
        if (notify_) notify_();
    }

    void pass() {
        while (auto c = commands_->try_recv()) command(std::move(*c));

        const uint32_t lead = lead_samples(params_->lead.load());
        const uint16_t mhz = clock_mhz(params_->clock.load());

        // A clock change replaces the machine, so it waits until no export is watching the old
        // one's flash.
        if (machine_ && package_ && machine_->rate() != uint64_t{mhz} * 1'000'000 && snapshots_.empty()) clock_change(mhz);
        step_snapshots();
        master();

        // The goal is one host block plus the lead, for example 1024 + 256 = 1280 frames, and
        // stays below the ring's 16384.
        uint64_t target = std::min<uint64_t>(frames_per_block_ + lead, AudioRing::CAPACITY - 1);
        while (auto m = rings_->midi.pop()) pending_.push_back(*m);

        // With nothing to run, silence keeps the ring full and frame_count_ moving, and MIDI that
        // falls due is thrown away. A halted machine still shows its last picture and still gets
        // its flash saved.
        if (!machine_ || machine_->m.halted) {
            while (rings_->audio.size() < target && rings_->audio.push(Frame{})) ++frame_count_;
            while (!pending_.empty() && pending_.front().time <= frame_count_) pending_.pop_front();
            if (machine_) {
                auto now = Clock::now();
                if (ms_since(screen_timer_, now) >= 30.0) {
                    screen_timer_ = now;
                    std::lock_guard lock(shared_->mutex);
                    std::copy(machine_->m.soc.lcd.frame.begin(), machine_->m.soc.lcd.frame.end(),
                              shared_->screen.begin());
                    shared_->halted = true;
                }
                if (now - save_timer_ >= 2s) {
                    save_timer_ = now;
                    save_sectors();
                }
            }
            std::this_thread::sleep_for(2ms);
            return;
        }

        if (ctl_.record) {
            ctl_.record = false;
            record(recording_, *params_);
        }
        // Three cases: a ring below its goal gets a step at once; a ring that was short within the
        // last 50 ms means the host is still reading, so the thread naps briefly; after that the
        // host has stopped reading, and the machine runs on at real-time speed with its sound
        // discarded.
        if (rings_->audio.size() < target) {
            fill_wanted_ = Clock::now();
            deliver_midi();
            step(true);
            free_run_.reset();
        } else if (ms_since(fill_wanted_, Clock::now()) < 50.0) {
            std::this_thread::sleep_for(500us);
        } else {
            auto now = Clock::now();
            uint64_t ems = emulated_ms();
            if (!free_run_) free_run_ = std::make_pair(ems, now);
            // Steps only while emulated time lags behind wall time: 40 ms into a free run that
            // began at 5000, a machine at 5030 steps and one at 5040 sleeps. The min() keeps the
            // unsigned difference from wrapping when emulated time is below the start value.
            if (double(ems - std::min(ems, free_run_->first)) >= ms_since(free_run_->second, now))
                std::this_thread::sleep_for(1ms);
            else
                step(false);
        }
        auto now = Clock::now();
        if (machine_ && ms_since(screen_timer_, now) >= 30.0) status(now);
        if (machine_ && now - save_timer_ >= 2s) {
            save_timer_ = now;
            save_sectors();
        }
    }

    uint64_t emulated_ms() const {
        uint64_t rate = std::max<uint64_t>(machine_->rate(), 1);
        // Cycles times 1000 would overflow 64 bits from about 1.8e16 cycles on.
        __extension__ using u128 = unsigned __int128;
        return uint64_t(u128(machine_->cycles()) * 1000 / rate);
    }

    // One machine step; with `keep` its frames go to the audio ring.
    void step(bool keep) {
        auto t0 = Clock::now();
        auto halt = machine_->run();
        // Host time spent inside run() alone, which status() uses to work out the speed.
        window_stepping_ += std::chrono::duration<double>(Clock::now() - t0).count();
        if (halt) set_status(fmt::format("The firmware stopped: {}", *halt));
        auto& audio = machine_->m.soc.audio;
        if (keep && recording_) {
            recording_->write(audio);
            // A recording is open here, so this call finishes it and puts the result in the
            // recording view.
            if (recording_->error()) record(recording_, *params_);
        }
        if (keep) {
            // Samples alternate left and right, and 16384 becomes 0.5. A frame the ring refuses is
            // not counted, so frame_count_ matches what the host will read.
            for (std::size_t i = 0; i + 1 < audio.size(); i += 2) {
                Frame f{float(audio[i]) / 32768.0f, float(audio[i + 1]) / 32768.0f};
                if (rings_->audio.push(f)) ++frame_count_;
            }
        }
        // Also cleared when the frames are not kept, or sound from a free run would come out with
        // the next kept step.
        audio.clear();
    }

    void deliver_midi() {
        const int32_t c = params_->channel.load();
        // Messages are taken from the front until one is not yet due, so the queue must be in time
        // order. They take effect between steps, before the frames of the next step are made.
        while (!pending_.empty() && pending_.front().time <= frame_count_) {
            Midi m = pending_.front();
            pending_.pop_front();
            uint8_t bytes[3] = {m.status, m.data[0], m.data[1]};
            // Through the mapper one message may become any mix of panel actions and MIDI, and
            // Ctl::run() sets the channel. Raw messages skip that, so the channel is set again
            // below.
            if (ctl_.mapper && !machine_->m.soc.kpx) {
                ctl_.feed(std::span<const uint8_t>(bytes, std::min<uint8_t>(m.count, 3)));
                ctl_.run(machine_.get(), *params_);
                continue;
            }
            if (c != 0 && bytes[0] >= 0x80 && bytes[0] <= 0xEF) bytes[0] = uint8_t((bytes[0] & 0xF0) | (c - 1));
            for (uint8_t i = 0; i < m.count && i < 3; ++i) machine_->m.soc.periph.apply(Action::midi(bytes[i]));
        }
    }

    void master() {
        float v = params_->master.load();
        // Rounds to the 0 to 1023 range of the analog input: 0.5 gives 511.5 and so 512.
        uint16_t value = uint16_t(std::clamp<long>(std::lround(double(v) * 1023.0), 0, 1023));
        // The value is remembered only once it was sent. A new machine resets last_master_, which
        // makes the next pass send it again.
        if (last_master_ == value || !machine_ || machine_->m.soc.kpx) return;
        machine_->m.soc.periph.apply(Action::analog(4, value));
        last_master_ = value;
    }

    void status(Clock::time_point now) {
        screen_timer_ = now;
        // Runs before the shared lock is taken, as it takes locks of its own and may call the
        // host's notifier.
        publish();
        {
            std::lock_guard lock(params_->rec_view.mutex);
            params_->rec_view.value.path =
                recording_ ? std::optional<std::string>(recording_->path().string()) : std::nullopt;
            params_->rec_view.value.frames = recording_ ? recording_->frames() : 0;
        }
        auto& soc = machine_->m.soc;
        std::lock_guard lock(shared_->mutex);
        std::copy(soc.lcd.frame.begin(), soc.lcd.frame.end(), shared_->screen.begin());
        if (soc.kpx) {
            auto l = soc.periph.panel.led_take();
            // Cleared first, so that slots beyond the end of the taken list read 0 and keep no old
            // level.
            std::fill(shared_->leds.begin(), shared_->leds.end(), 0.0f);
            std::copy_n(l.begin(), std::min(l.size(), shared_->leds.size()), shared_->leds.begin());
        } else {
            auto l = soc.periph.led_shown();
            std::copy_n(l.begin(), std::min(l.size(), shared_->leds.size()), shared_->leds.begin());
        }
        std::copy_n(soc.periph.panel.pad_colours.begin(), 16, shared_->kpx_state.begin());
        shared_->halted = machine_->m.halted.has_value();
        shared_->compiled = machine_->compiled();
        if (now - window_start_ >= 1s) {
            uint64_t ems = emulated_ms();
            // A start value of 0 means that no window has been opened since the machine was
            // installed, so no speed is given yet. That is why a true 0 ms is stored as 1 below.
            if (window_start_ms_ != 0 && window_stepping_ > 0.0) {
                uint64_t d = ems >= window_start_ms_ ? ems - window_start_ms_ : 0;
                // Emulated seconds per second of stepping: 1000 emulated ms that took 0.25 s to
                // compute give 4.0. Time spent asleep does not count.
                shared_->speed = float(double(d) / window_stepping_ / 1000.0);
                shared_->late = shared_->underruns - underrun_mark_;
            }
            underrun_mark_ = shared_->underruns;
            window_start_ = now;
            window_start_ms_ = ems == 0 ? 1 : ems;
            window_stepping_ = 0.0;
        }
    }

    // ---- flash hand-over

    bool runs_host_firmware() {
        std::lock_guard lock(params_->firmware.mutex);
        return same_bytes(params_->firmware.value.pkg, package_);
    }

    void save_sectors() {
        SectorList now = machine_->m.changed_sectors();
        // An unchanged list is not written, so the host is not told of a change every two seconds.
        if (same_list(now, boot_list_)) return;
        // Only the instrument the host state names gets its flash written there.
        if (!runs_host_firmware()) return;
        {
            std::lock_guard lock(params_->flash.mutex);
            params_->flash.value = to_records(now);
        }
        // Moved on only after the write. When the host state names another package, the old list
        // stays and the next save compares again.
        boot_list_ = std::move(now);
        changed_fields();
    }

    // Moves each waiting export along without blocking the audio. It is answered once the flash
    // has kept its content for 250 ms and is not selected, or with an error after 5 seconds.
    void step_snapshots() {
        auto now = Clock::now();
        for (auto it = snapshots_.begin(); it != snapshots_.end();) {
            Snapshot& s = *it;
            if (now - s.created >= 5s) {
                s.reply.send(std::unexpected(std::string("flash did not finish saving; try exporting again")));
                it = snapshots_.erase(it);
                continue;
            }
            if (!machine_) {
                s.reply.send(std::unexpected(std::string("no firmware is running")));
                it = snapshots_.erase(it);
                continue;
            }
            // Comparing means going through the whole flash, so it is done at most every 20 ms for
            // each export.
            if (ms_since(s.compared, now) < 20.0) {
                ++it;
                continue;
            }
            s.compared = now;
            const auto& flash = machine_->m.soc.flash.data;
            if (flash != s.flash) {
                s.flash = flash;
                s.changed = now;
            }
            if (machine_->m.soc.flash.selected || ms_since(s.changed, now) < 250.0) {
                ++it;
                continue;
            }
            std::vector<Sector> records = to_records(machine_->m.changed_sectors());
            bool handed = false;
            {
                // The firmware lock is held while the flash field is written, so the package
                // cannot be swapped between the check and the write. Code that needs both locks
                // must take them in this order.
                std::lock_guard fw(params_->firmware.mutex);
                if (same_bytes(params_->firmware.value.pkg, s.package)) {
                    std::lock_guard fl(params_->flash.mutex);
                    params_->flash.value = records;
                    handed = true;
                }
                // Moves the records away, so it has to come after the copy into the host state.
                s.reply.send(std::move(records));
            }
            if (handed) changed_fields();
            it = snapshots_.erase(it);
        }
    }

    // ---- commands

    void command(Cmd&& c) {
        // The command's type picks the on() overload, so a type added to Cmd does not compile
        // until it has one.
        std::visit([this](auto&& v) { on(std::move(v)); }, std::move(c));
    }

    void on(BootSectors&& b) {
        // When the same package already runs with these sectors, either as last recorded or as its
        // flash stands now, the machine is left running: a new boot would lose all it holds
        // outside the flash.
        if (package_ && machine_ && same_bytes(package_, b.package)) {
            if (same_list(b.sectors, boot_list_) || same_list(machine_->m.changed_sectors(), b.sectors)) {
                boot_list_ = std::move(b.sectors);
                return;
            }
        }
        auto m = boot(*b.package, b.sectors, clock_mhz(params_->clock.load()), lcd_timed_);
        if (!m) {
            // A failed boot here leaves no machine at all, unlike Load, which keeps the old one.
            install(nullptr, nullptr, {}, m.error());
            return;
        }
        install(std::move(*m), b.package, std::move(b.sectors), std::nullopt);
    }

    // Package and sectors are copied out under one lock after the other, so neither is held during
    // the boot.
    void on(Restore&&) {
        SharedBytes pkg;
        {
            std::lock_guard lock(params_->firmware.mutex);
            pkg = params_->firmware.value.pkg;
        }
        if (!pkg || pkg->empty()) return;
        SectorList list;
        {
            std::lock_guard lock(params_->flash.mutex);
            list = from_records(params_->flash.value);
        }
        on(BootSectors{std::move(list), pkg});
    }

    void on(Load&& l) {
        SectorList list = from_records(l.sectors);
        auto m = boot(*l.package, list, clock_mhz(params_->clock.load()), lcd_timed_);
        if (!m) {
            // The old machine and the host state are untouched when the boot fails; the requester
            // only gets the message.
            l.reply.send(m.error());
            return;
        }
        install(std::move(*m), l.package, list, std::nullopt);
        {
            std::lock_guard lock(params_->firmware.mutex);
            params_->firmware.value = Firmware{l.name, l.package};
        }
        {
            std::lock_guard lock(params_->flash.mutex);
            params_->flash.value = to_records(list);
        }
        changed_fields();
        // Success is reported last, when the host state already names the new firmware and its
        // sectors.
        l.reply.send(std::nullopt);
    }

    void on(Export&& e) {
        if (!package_ || !same_bytes(package_, e.package)) {
            e.reply.send(std::unexpected(std::string("firmware changed before export; try again")));
            return;
        }
        if (!machine_) return;  // the requester sees the reply close
        auto now = Clock::now();
        // The answer comes later, from step_snapshots(). All three times start now, so a flash
        // that stays unchanged is answered after about 250 ms.
        snapshots_.push_back(Snapshot{std::move(e.reply), machine_->m.soc.flash.data, now, now, now, e.package});
    }

    void on(Key&& k) {
        if (machine_) key(*machine_, k);
    }

    void on(Encoder&& e) {
        if (machine_) machine_->m.soc.periph.apply(Action::encoder(e.index, e.clicks));
    }
    void on(Pot&& p) {
        if (machine_) machine_->m.soc.periph.apply(Action::analog(p.index, std::min<uint16_t>(p.value, 1023)));
    }
    void on(Strike&& s) {
        if (machine_) machine_->m.soc.periph.apply(Action::key_delay(s.micros));
    }
    void on(Frames&& f) { frames_per_block_ = f.frames; }
    void on(UseProfile&& u) {
        if (ctl_.mapper) {
            // The old mapper lets go of its controls and the machine gets the releases before the
            // mapper is replaced; the new one would know nothing of keys still held.
            ctl_.mapper->release_all(ctl_.outs);
            ctl_.run(machine_.get(), *params_);
        }
        if (u.profile)
            ctl_.mapper.emplace(std::move(*u.profile));
        else
            ctl_.mapper.reset();
        ctl_.changed = true;
        publish();
    }
    void on(Learn&& l) {
        if (ctl_.mapper) ctl_.mapper->learn = l.target;
        publish();
    }
    void on(Unbind&& u) {
        if (ctl_.mapper) {
            ctl_.mapper->learn.reset();
            ctl_.mapper->unbind(u.target);
            // `save` sends the changed profile to the host state and `changed` sends it to the
            // editor, both in the publish() below.
            ctl_.changed = ctl_.save = true;
            ctl_.status = fmt::format("{}: unbound", u.target.display());
        }
        publish();
    }
    void on(SetKeysMode&& k) {
        if (ctl_.mapper) {
            ctl_.mapper->set_keys_mode(k.mode, ctl_.outs);
            ctl_.run(machine_.get(), *params_);
        }
        publish();
    }
    void on(Record&&) { record(recording_, *params_); }

    void publish() {
        if (ctl_.publish(*params_)) changed_fields();
    }

    // A new machine starts with nothing held by the controller.
    void release_controller() {
        if (ctl_.mapper) {
            ctl_.mapper->release_all(ctl_.outs);
            // Run without a machine: the releases belong to the old one, and the new one must not
            // receive them.
            ctl_.run(nullptr, *params_);
        }
        ctl_.held.fill(false);
        publish();
    }

    // A new machine (or none after a failed boot) takes the old one's place.
    void install(std::unique_ptr<Machine> m, SharedBytes package, SectorList list, std::optional<std::string> error) {
        // Waiting exports refer to the flash of the machine about to go, so they are answered
        // before it is replaced.
        for (Snapshot& s : snapshots_)
            s.reply.send(std::unexpected(std::string("firmware changed during export; try again")));
        snapshots_.clear();
        if (error)
            set_status(fmt::format("The firmware did not start: {}", *error));
        else
            set_status(std::nullopt);
        machine_ = std::move(m);
        package_ = machine_ ? std::move(package) : nullptr;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->running = machine_ != nullptr;
            shared_->halted = false;
            shared_->speed = 0.0f;
            shared_->compiled = 0;
            shared_->kpx = machine_ && machine_->m.soc.kpx;
            // Late blocks are counted from here, so underruns under the old machine are not
            // charged to the new one.
            underrun_mark_ = shared_->underruns;
        }
        window_start_ = Clock::now();
        release_controller();
        boot_list_ = std::move(list);
        // MIDI still waiting was meant for the old machine. frame_count_ is not reset, since the
        // due times of later messages go on from it.
        pending_.clear();
        last_master_.reset();
        window_start_ms_ = 0;
        window_stepping_ = 0.0;
        free_run_.reset();
    }

    // Boots the same package again at the new clock with the flash as it stands; everything else
    // the firmware held is lost. Needs a machine and a package, and no waiting exports, since it
    // does not answer them.
    void clock_change(uint16_t mhz) {
        SectorList list = machine_->m.changed_sectors();
        auto m = boot(*package_, list, mhz, lcd_timed_);
        if (!m) return;  // the old machine runs on; tried again next pass
        // boot_list_ stays as it was, because it stands for what was last saved and not for what
        // this machine started with.
        machine_ = std::move(*m);
        set_status(std::nullopt);
        pending_.clear();
        release_controller();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->halted = false;
            shared_->speed = 0.0f;
            underrun_mark_ = shared_->underruns;
        }
        window_start_ = Clock::now();
        last_master_.reset();
        window_start_ms_ = 0;
        window_stepping_ = 0.0;
        free_run_.reset();
    }
};

}  // namespace

// The Thread object lives on this stack, so the machine is created, run and destroyed on the
// calling thread.
void run(std::shared_ptr<Shared> shared, std::shared_ptr<Zt9Params> params, std::shared_ptr<Channel<Cmd>> commands,
         std::shared_ptr<Rings> rings, Notify notify) {
    platform::name_this_thread("zt9-machine");
    Thread t(std::move(shared), std::move(params), std::move(commands), std::move(rings), std::move(notify));
    t.run();
}

}  // namespace zt9::plugin::engine
