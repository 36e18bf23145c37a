// The plugin file as a host sees it: loaded with dlopen, driven through the
// CLAP interface from a main and an audio thread of the test's own.
#include "host.hpp"
#include "b64.hpp"
#include "tone_firmware.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace zt9::clap_host {
namespace {

using Clock = std::chrono::steady_clock;

// Opened once and kept for the whole test program, so the tests share one loaded plugin file and
// the reference stays valid.
Library& library() {
    static auto lib = Library::open(ZT9_PLUGIN_FILE);
    EXPECT_TRUE(lib) << lib.error();
    return **lib;
}

// Built on first use and then reused, as it holds a whole encoded package.
const std::string& tone_state() {
    static const std::string s = plugin::test::tone_state(plugin::test::tone_package());
    return s;
}

TEST(PluginFile, FactoryAndDescriptor) {
    Library& lib = library();
    EXPECT_EQ(lib.entry->clap_version.major, 1u);
    EXPECT_EQ(lib.entry->clap_version.minor, 2u);
    EXPECT_EQ(lib.entry->clap_version.revision, 2u);
    // Near misses of the factory's id: one character too many, one too few, empty, and another
    // factory's name. The comparison has to be exact.
    for (const char* id : {"clap.plugin-factory ", "clap.plugin-factor", "", "clap.preset-discovery-factory"})
        EXPECT_EQ(lib.entry->get_factory(id), nullptr) << id;
    EXPECT_EQ(lib.entry->get_factory(nullptr), nullptr);
    const clap_plugin_factory_t* f = lib.factory;
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    // The index one past the single descriptor must give null.
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "ZT-9");
    EXPECT_STREQ(d->vendor, "zt9-emu");
    EXPECT_STREQ(d->version, "0.6.0");
    EXPECT_STREQ(d->description, "The Quorvane ZT-9 emulated: its community firmwares as an instrument");
    EXPECT_STREQ(d->url, d->manual_url);
    std::string id = d->id;
    EXPECT_TRUE(id.ends_with(".zt9-emu"));
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "instrument");
    EXPECT_STREQ(d->features[1], "synthesizer");
    EXPECT_STREQ(d->features[2], "stereo");
    EXPECT_EQ(d->features[3], nullptr);

    Host host;
    // The same near misses for the plugin id, one character longer and one shorter. Neither may
    // create an instance.
    EXPECT_EQ(f->create_plugin(f, &host.host, (id + "x").c_str()), nullptr);
    EXPECT_EQ(f->create_plugin(f, &host.host, id.substr(0, id.size() - 1).c_str()), nullptr);
    EXPECT_EQ(f->create_plugin(f, &host.host, nullptr), nullptr);
    auto in = Instance::create(lib, host);
    ASSERT_TRUE(in) << in.error();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    // The editor embeds into the host's X11 window, never floating.
    auto* gui = static_cast<const clap_plugin_gui_t*>((*in)->plugin->get_extension((*in)->plugin, "clap.gui"));
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported((*in)->plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->is_api_supported((*in)->plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported((*in)->plugin, CLAP_WINDOW_API_WIN32, false));
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(gui->get_size((*in)->plugin, &w, &h));
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 660u);
    EXPECT_EQ((*in)->plugin->get_extension((*in)->plugin, "clap.nope"), nullptr);
}

TEST(PluginFile, PortsAndParameters) {
    Host host;
    auto made = Instance::create(library(), host);
    ASSERT_TRUE(made);
    Instance& in = **made;
    const clap_plugin_t* p = in.plugin;
    ASSERT_TRUE(in.audio_ports && in.note_ports && in.params && in.state && in.latency);
    EXPECT_EQ(in.audio_ports->count(p, true), 0u);
    ASSERT_EQ(in.audio_ports->count(p, false), 1u);
    clap_audio_port_info_t a{};
    ASSERT_TRUE(in.audio_ports->get(p, 0, false, &a));
    EXPECT_STREQ(a.name, "Output");
    EXPECT_EQ(a.channel_count, 2u);
    EXPECT_EQ(a.flags & CLAP_AUDIO_PORT_IS_MAIN, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_STREQ(a.port_type, "stereo");
    EXPECT_EQ(in.note_ports->count(p, false), 0u);
    ASSERT_EQ(in.note_ports->count(p, true), 1u);
    clap_note_port_info_t n{};
    ASSERT_TRUE(in.note_ports->get(p, 0, true, &n));
    EXPECT_EQ(n.id, 0u);
    EXPECT_STREQ(n.name, "Note Input");
    EXPECT_EQ(n.supported_dialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
    EXPECT_EQ(n.preferred_dialect, CLAP_NOTE_DIALECT_CLAP);

    const char* names[] = {"Master", "MIDI channel", "CPU clock", "Lead", "Host sync"};
    const char* shown[] = {"88 %", "as sent", "240 MHz", "Safe", "On"};
    ASSERT_EQ(in.params->count(p), 5u);
    // A fresh instance must hold each parameter's default, and the text for that value must match
    // the table above.
    for (uint32_t i = 0; i < 5; ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(in.params->get_info(p, i, &info));
        EXPECT_STREQ(info.name, names[i]);
        EXPECT_STREQ(info.module, "");
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        double v = -1;
        ASSERT_TRUE(in.params->get_value(p, info.id, &v));
        EXPECT_EQ(v, info.default_value);
        EXPECT_EQ(in.param_text(info.id, v), shown[i]);
    }
    clap_id master = *in.param_id("Master");
    double v = 0;
    // Master is held as a fraction and shown in percent, so "50 %" reads back as 0.5. Text without
    // a number is refused.
    EXPECT_TRUE(in.params->text_to_value(p, master, "50 %", &v));
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_FALSE(in.params->text_to_value(p, master, "loud", &v));
    EXPECT_EQ(in.param_text(*in.param_id("MIDI channel"), 16), "16");
    EXPECT_EQ(in.param_text(*in.param_id("Lead"), 2), "Lowest");
    // Index 5 is one past the end. The info pointer is null, so the index has to be checked before
    // anything is written through it.
    EXPECT_FALSE(in.params->get_info(p, 5, nullptr));
}

TEST(PluginFile, LatencyFollowsRateBlockAndLead) {
    struct Case {
        double rate;
        uint32_t block;
        double lead;
        uint32_t latency;
    } cases[] = {{44100, 512, 0, 1536}, {48000, 512, 0, 1627}, {96000, 1024, 2, 1583}, {48000, 512, 2, 791}};
    // The expected figures fit this sum: the block in 44100 Hz frames, rounded up, plus 1024
    // frames for Lead 0 or 256 for Lead 2, turned back into host samples. For 96000 Hz and 1024
    // samples, 470.4 becomes 471, 471 + 256 is 727, and 727 * 96000 / 44100 is 1582.6, so 1583.
    for (const Case& c : cases) {
        Host host;
        auto in = Instance::create(library(), host);
        ASSERT_TRUE(in);
        EventList ev;
        // Lead is set through flush before activation, so the latency read after activate already
        // has to include it.
        ev.param(0, *(*in)->param_id("Lead"), c.lead);
        (*in)->params->flush((*in)->plugin, ev.list(), nullptr);
        ASSERT_TRUE((*in)->activate(c.rate, c.block));
        EXPECT_EQ((*in)->latency->get((*in)->plugin), c.latency) << c.rate;
    }

    // A Lead change while processing: the latency follows at once and the host
    // is asked for a restart from its main thread.
    Host host;
    auto in = Instance::create(library(), host);
    ASSERT_TRUE(in && (*in)->activate(48000, 512));
    clap_id lead = *(*in)->param_id("Lead");
    // The change arrives as an event in the second block, so it is taken in while audio is being
    // processed.
    play(host, **in, 48000, 512, 2, [&](uint64_t b, EventList& ev) { if (b == 1) ev.param(0, lead, 2); },
         [](uint64_t) {});
    EXPECT_EQ((*in)->latency->get((*in)->plugin), 791u);
    // Processing may only ask the host for a main-thread callback. The test then makes that call
    // itself, as a host would, and the restart request must follow from it.
    EXPECT_GE(host.callbacks.load(), 1);
    (*in)->plugin->on_main_thread((*in)->plugin);
    EXPECT_EQ(host.restarts.load(), 1);
}

struct Tone {
    // Counted up to the first sample of at least 0.25 in size. If none comes, it is the number of
    // samples left after the note-on, which fails the upper limit of the test.
    uint64_t first_sound = 0;  // host samples from the note-on
    // Stays 0 when fewer than two rising crossings are found.
    double frequency = 0;      // of the sound, from its rising zero crossings
    // The largest absolute left sample in the last 0.3 s, when the note has long been sounding.
    float peak = 0;
    // True only if each left sample before the note-on is exactly zero.
    bool silent_before = true;
};

// Boots the tone firmware, plays a note and measures what comes out.
Tone tone_at(double rate, uint32_t block) {
    Host host;
    auto made = Instance::create(library(), host);
    EXPECT_TRUE(made);
    Instance& in = **made;
    EXPECT_TRUE(in.load_state(tone_state()));
    EXPECT_TRUE(in.activate(rate, block));
    // The note waits about 0.4 s so that the firmware can boot. At 44100 Hz and 512 samples this
    // is 17640 / 512, cut to block 34, and 51 more blocks follow, 85 in all.
    const uint64_t note_block = uint64_t(0.4 * rate / block);
    const uint64_t blocks = note_block + uint64_t(0.6 * rate / block);
    std::vector<float> left;
    play(host, in, rate, block, blocks,
         [&](uint64_t b, EventList& ev) {
             // Placed in the middle of the block, so the event's offset inside a block is part of
             // the measurement.
             if (b == note_block) ev.note(block / 2, true, 60, 0.9);
         },
         [&](uint64_t) {
             for (uint32_t i = 0; i < block; ++i) {
                 EXPECT_EQ(in.left[i], in.right[i]);
                 left.push_back(in.left[i]);
             }
         });
    Tone t;
    // The note-on's position in the recording: 34 * 512 + 256 = 17664 in the 44100 Hz case.
    const uint64_t at = note_block * block + block / 2;
    uint64_t i = at;
    while (i < left.size() && std::fabs(left[i]) < 0.25f) ++i;
    for (uint64_t k = 0; k < at; ++k) t.silent_before = t.silent_before && left[k] == 0.0f;
    t.first_sound = i - at;
    // Frequency over the last 0.3 s.
    uint64_t from = left.size() - uint64_t(0.3 * rate), rises = 0, first = 0, last = 0;
    // Starts at from + 1 because each sample is compared with the one before it. In the 44100 Hz
    // case the window opens at 43520 - 13230 = 30290, well after the note-on at 17664.
    for (uint64_t k = from + 1; k < left.size(); ++k) {
        t.peak = std::max(t.peak, std::fabs(left[k]));
        if (left[k - 1] < 0 && left[k] >= 0) {
            if (!rises) first = k;
            last = k;
            ++rises;
        }
    }
    // Crossings enclose one period fewer than their number. Three rises at samples 100, 200 and
    // 300 at 44100 Hz give 2 * 44100 / 200 = 441 Hz.
    if (rises > 1) t.frequency = double(rises - 1) * rate / double(last - first);
    return t;
}

TEST(PluginFile, ANoteOnSoundsTheFirmwaresToneAtTheHostRate) {
    // The second pair needs a rate conversion from 44100 Hz and uses a block size that is not a
    // power of two.
    for (auto [rate, block] : {std::pair{44100.0, 512u}, std::pair{48000.0, 333u}}) {
        Tone t = tone_at(rate, block);
        EXPECT_TRUE(t.silent_before) << rate;
        // Comparing the pitch in Hz at both host rates shows that the output is resampled: samples
        // passed through unchanged would sound higher at 48000 Hz.
        EXPECT_NEAR(t.frequency, plugin::test::TONE_HZ, 5.0) << rate;
        EXPECT_NEAR(t.peak, plugin::test::TONE_LEVEL, 0.01) << rate;
        // Not before the reported latency, and not much after it.
        EXPECT_GE(double(t.first_sound), std::round((block * 44100.0 / rate + 1024) * rate / 44100.0) - 1) << rate;
        // For 48000 Hz and blocks of 333 the lower limit is 333 + 1114.6, rounded to 1448, less
        // one sample of slack, so 1447. This upper limit is 19200 samples.
        EXPECT_LT(double(t.first_sound), 0.4 * rate) << rate;
    }
}

}  // namespace
}  // namespace zt9::clap_host

namespace zt9::clap_host {
namespace {

TEST(PluginFile, ANoteOffSilencesTheTone) {
    Host host;
    auto made = Instance::create(library(), host);
    ASSERT_TRUE(made);
    Instance& in = **made;
    ASSERT_TRUE(in.load_state(tone_state()));
    ASSERT_TRUE(in.activate(44100, 256));
    std::vector<float> left;
    // A block lasts about 5.8 ms here, so the note starts at 0.58 s and is released at 0.87 s of a
    // 1.74 s run.
    play(host, in, 44100, 256, 300,
         [&](uint64_t b, EventList& ev) {
             if (b == 100) ev.note(0, true, 60, 0.9);
             if (b == 150) ev.note(0, false, 60, 0.0);
         },
         [&](uint64_t) { left.insert(left.end(), in.left.begin(), in.left.begin() + 256); });
    float mid = 0, end = 0;
    // The last ten blocks before the release, 40 blocks after the note-on, so the latency has
    // passed and the tone must be at its level.
    for (std::size_t i = 140 * 256; i < 150 * 256; ++i) mid = std::max(mid, std::fabs(left[i]));
    // Begins 100 blocks after the release, far beyond the latency, so the output has to be exactly
    // zero and not just quiet.
    for (std::size_t i = 250 * 256; i < 300 * 256; ++i) end = std::max(end, std::fabs(left[i]));
    EXPECT_GT(mid, 0.4f);
    EXPECT_EQ(end, 0.0f);
}

}  // namespace
}  // namespace zt9::clap_host

namespace zt9::clap_host {
namespace {

// The flash field of a saved state, as the host keeps it.
std::string flash_field(const std::string& state) {
    // The field is a string that holds JSON text of its own, so callers parse it a second time to
    // reach the sectors.
    auto j = nlohmann::json::parse(state);
    return j["fields"]["flash"].get<std::string>();
}

TEST(PluginFile, TheInstrumentsMemorySurvivesASaveAndARestore) {
    std::string saved;
    {
        Host host;
        auto made = Instance::create(library(), host);
        ASSERT_TRUE(made);
        Instance& in = **made;
        ASSERT_TRUE(in.load_state(tone_state()));
        ASSERT_TRUE(in.activate(48000, 256));
        // Two notes: the firmware programs two bytes of its flash. The flash
        // reaches the host state within the machine thread's two-second save.
        play(host, in, 48000, 256, uint64_t(2.6 * 48000 / 256),
             [&](uint64_t b, EventList& ev) {
                 if (b == 60 || b == 90) ev.note(0, true, 60, 0.9);
                 if (b == 75 || b == 105) ev.note(0, false, 60, 0.0);
             },
             [](uint64_t) {});
        // "[]" means that no sector has been saved yet. The save comes from another thread, so
        // this waits up to 50 * 100 ms for it.
        for (int i = 0; i < 50 && flash_field(*in.save_state()) == "[]"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The test makes the main-thread call itself, after the flash has been saved, so that the
        // plugin can report its state as changed.
        in.plugin->on_main_thread(in.plugin);
        EXPECT_GE(host.dirty.load(), 1);
        // Taken while the instance still exists; the block then ends and destroys it, so the
        // second half has nothing but this text to restore from.
        saved = *in.save_state();
    }
    auto sectors = nlohmann::json::parse(flash_field(saved));
    ASSERT_EQ(sectors.size(), 1u);
    // The sector's offset equals the address of the first note's byte, so the two marks are the
    // first bytes of the decoded data.
    EXPECT_EQ(sectors[0]["at"], plugin::test::NOTE_FLASH);
    auto data = plugin::b64::decode(sectors[0]["data"].get<std::string>());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 4096u);
    EXPECT_EQ((*data)[0], plugin::test::NOTE_MARK);
    EXPECT_EQ((*data)[1], plugin::test::NOTE_MARK);
    // The byte after the two marks still has the value of erased flash, so no third note was
    // recorded.
    EXPECT_EQ((*data)[2], 0xFF);

    // A new instance restored from it boots with that flash and hands the
    // same sectors back, byte for byte.
    Host host;
    auto made = Instance::create(library(), host);
    ASSERT_TRUE(made);
    Instance& in = **made;
    ASSERT_TRUE(in.load_state(saved));
    ASSERT_TRUE(in.activate(44100, 512));
    // Past the machine thread's two-second comparison: a flash that differed
    // from the restored sectors would have replaced them by now.
    play(host, in, 44100, 512, uint64_t(2.5 * 44100 / 512), [](uint64_t, EventList&) {}, [](uint64_t) {});
    EXPECT_EQ(flash_field(*in.save_state()), flash_field(saved));
}

TEST(PluginFile, ACorruptStateIsRefusedAndTheInstanceGoesOn) {
    Host host;
    auto made = Instance::create(library(), host);
    ASSERT_TRUE(made);
    Instance& in = **made;
    ASSERT_TRUE(in.load_state(tone_state()));
    const std::string& good = tone_state();
    // Cutting off the last 40 characters leaves a state that starts well but is incomplete. It
    // must be refused without disturbing the good one loaded before.
    EXPECT_FALSE(in.load_state(good.substr(0, good.size() - 40)));
    EXPECT_FALSE(in.load_state("\x01\x02garbage"));
    {
        // The log can be written from other threads, so it is read under its mutex.
        std::lock_guard lock(host.log_mutex);
        ASSERT_FALSE(host.log.empty());
        EXPECT_NE(host.log.back().find("the plugin state is not readable"), std::string::npos) << host.log.back();
    }
    // It still plays the firmware of the good state.
    ASSERT_TRUE(in.activate(44100, 256));
    // Gathered from block 81 on, about 40 blocks after the note-on, so the latency and the start
    // of the note are past.
    float peak = 0;
    play(host, in, 44100, 256, 120, [&](uint64_t b, EventList& ev) { if (b == 40) ev.note(0, true, 60, 0.9); },
         [&](uint64_t b) {
             if (b > 80)
                 for (uint32_t i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(in.left[i]));
         });
    EXPECT_NEAR(peak, plugin::test::TONE_LEVEL, 0.01);
}

TEST(PluginFile, WithoutAFirmwareTheOutputIsSilenceAndNotesAreDropped) {
    Host host;
    auto made = Instance::create(library(), host);
    ASSERT_TRUE(made);
    Instance& in = **made;
    // Before activation the buffers are zeroed, not left as the host gave them.
    EventList none;
    // Runs without a prior activate, the one place in this test where the plugin has no rate or
    // block size yet.
    in.process(64, none);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(in.left[i], 0.0f);
    ASSERT_TRUE(in.activate(48000, 128));
    bool silent = true;
    // Note-ons at blocks 0, 7, 14 and so on up to 56, nine in all and with no releases. None may
    // leave a sound or a click in the output.
    play(host, in, 48000, 128, 60, [&](uint64_t b, EventList& ev) { if (b % 7 == 0) ev.note(3, true, 60, 1.0); },
         [&](uint64_t) {
             // Compared with exact zero on both channels, so even a tiny residue fails.
             for (uint32_t i = 0; i < 128; ++i) silent = silent && in.left[i] == 0.0f && in.right[i] == 0.0f;
         });
    EXPECT_TRUE(silent);
}

}  // namespace
}  // namespace zt9::clap_host
