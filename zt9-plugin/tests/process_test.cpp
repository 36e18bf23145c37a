// The audio thread's side: stamps, merge order, the MIDI filter and the resampler,
// with the test in the machine thread's place.
#include "lib.hpp"

#include "host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace zt9::plugin {
namespace {

using zt9::clap_host::EventList;

// A stereo process call with its buffers. The CLAP structs point at members of the same object, so
// a block must stay where it was made: a copy would still point into the first one. The event
// lists start out null, and each test sets in_events before it calls process().
struct Block {
    std::vector<float> l, r;
    float* ch[2];
    clap_audio_buffer_t out{};
    clap_event_transport_t transport{};
    clap_process_t p{};
    // Both channels begin at 9.0, a value no test expects, so a sample that process() leaves
    // unwritten shows up in the comparison.
    explicit Block(uint32_t n) : l(n, 9.0f), r(n, 9.0f) {
        ch[0] = l.data();
        ch[1] = r.data();
        out.data32 = ch;
        out.channel_count = 2;
        p.frames_count = n;
        p.audio_outputs = &out;
        p.audio_outputs_count = 1;
        transport.header = {sizeof transport, 0, 0, CLAP_EVENT_TRANSPORT, 0};
        p.transport = &transport;
    }
};

// Takes the messages out of the ring as the machine thread would, so a second call returns only
// what later blocks have pushed.
std::vector<engine::Midi> drain(Zt9& z) {
    std::vector<engine::Midi> v;
    while (auto m = z.rings()->midi.pop()) v.push_back(*m);
    return v;
}

// A failed ASSERT_TRUE returns from this helper alone; the calling test goes on with fewer frames
// in the ring. The right channel gets the negated value.
void feed_frames(Zt9& z, uint64_t n, float value = 0.0f) {
    for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(z.rings()->audio.push(engine::Frame{value, -value}));
}

TEST(Process, StampsAtTheMachinesFrameTime) {
    auto z = Zt9::without_machine_thread(nullptr);
    ASSERT_TRUE(z->initialize(44100, 512));
    EXPECT_EQ(z->ratio(), 1.0);
    EXPECT_EQ(z->frames(), 512u);
    // The block's 512 frames and 1024 more make 1536; at ratio 1.0 the latency in host samples is
    // the same number.
    EXPECT_EQ(z->lead(), 1536u);
    EXPECT_EQ(z->latency(), 1536u);
    // Bring the position to 10000 frames.
    feed_frames(*z, 10000);
    Block b(10000);
    EventList none;
    b.p.in_events = none.list();
    z->process(&b.p);
    ASSERT_EQ(z->position(), 10000u);
    drain(*z);
    EventList ev;
    ev.note(100, true, 60, 1.0);
    Block c(512);
    c.p.in_events = ev.list();
    feed_frames(*z, 512);
    z->process(&c.p);
    auto m = drain(*z);
    ASSERT_EQ(m.size(), 1u);
    // Position 10000, offset 100 within the block and lead 1536 add up to 11636.
    EXPECT_EQ(m[0].time, 11636u);
    EXPECT_EQ(m[0].status, 0x90);
    EXPECT_EQ(m[0].data[0], 60);
    EXPECT_EQ(m[0].data[1], 127);
    EXPECT_EQ(m[0].count, 3);
}

TEST(Process, At48kHzTheLeadAndLatencyFollowTheLeadParameter) {
    auto z = Zt9::without_machine_thread(nullptr);
    ASSERT_TRUE(z->initialize(48000, 512));
    // The ratio is 44100 / 48000 = 0.91875, so 512 samples need 470.4 frames, rounded up to 471.
    // The lead is 1024 more, and 1495 / 0.91875 = 1627.2 gives the latency in host samples.
    EXPECT_EQ(z->frames(), 471u);
    EXPECT_EQ(z->lead(), 1495u);
    EXPECT_EQ(z->latency(), 1627u);
    z->params->set(Param::Lead, 2);
    Block b(512);
    EventList none;
    b.p.in_events = none.list();
    z->process(&b.p);
    // Setting 2 adds 256 frames where the default adds 1024: 471 + 256 = 727, and 727 / 0.91875 =
    // 791.3.
    EXPECT_EQ(z->lead(), 727u);
    EXPECT_EQ(z->latency(), 791u);
}

TEST(Process, ClockBytesGoFirstAndOnlyChannelMessagesPass) {
    auto z = Zt9::without_machine_thread(nullptr);
    ASSERT_TRUE(z->initialize(48000, 512));
    // 120 BPM from beat 0, playing: a tick at offset 0 of this block.
    Block b(512);
    // These flags make the tempo and the beat position count; song_pos_beats keeps the zero it was
    // initialised with.
    b.transport.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
    b.transport.tempo = 120;
    z->reset();
    EventList ev;
    const uint8_t sx[] = {0xF0, 0x7E, 0xF7};
    ev.midi(0, 0x90, 60, 100);
    // The sysex, the host's own 0xF8 at offset 12 and the wildcard note must not reach the ring.
    // That leaves four of the seven events, behind the plugin's own clock byte.
    ev.sysex(0, sx, 3);
    ev.midi(10, 0xC3, 5, 0);
    ev.midi(11, 0xE0, 0, 64);
    ev.midi(12, 0xF8, 0, 0);
    ev.note(13, false, 61, 0.0, 2);
    ev.note(14, true, -1, 0.5);  // a wildcard key has no MIDI form
    b.p.in_events = ev.list();
    z->process(&b.p);
    auto m = drain(*z);
    // The first block after a reset of an undetermined transport: ticks without a start.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].status, 0xF8);
    EXPECT_EQ(m[0].count, 1);
    EXPECT_EQ(m[1].status, 0x90);
    EXPECT_EQ(m[1].time, m[0].time);
    EXPECT_EQ(m[2].status, 0xC3);
    // A program change has one data byte, so the count is 2 although the event was given two data
    // values.
    EXPECT_EQ(m[2].count, 2);
    EXPECT_EQ(m[3].status, 0xE0);
    EXPECT_EQ(m[3].count, 3);
    // A note-off on channel 2 becomes status 0x80 | 2, and its velocity 0.0 becomes data byte 0.
    EXPECT_EQ(m[4].status, 0x82);
    EXPECT_EQ(m[4].data[1], 0);
    EXPECT_EQ(m[2].time, m[0].time + 9);  // trunc(10 x 0.91875)
}

TEST(Process, TheResamplerInterpolatesAndCountsUnderruns) {
    auto z = Zt9::without_machine_thread(nullptr);
    ASSERT_TRUE(z->initialize(88200, 64));
    // At twice the emulator's rate every other sample takes a new frame.
    for (float v : {0.0f, 1.0f, 0.0f, -1.0f}) ASSERT_TRUE(z->rings()->audio.push(engine::Frame{v, v}));
    Block b(8);
    EventList none;
    b.p.in_events = none.list();
    z->process(&b.p);
    // Outputs are interpolated between successive frames, and frame k comes out whole at sample 2k
    // + 3: the 1.0 (k = 1) at sample 5 and the 0.0 after it at 7, with 0.5 halfway on either side.
    std::vector<float> want = {0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(b.l[i], want[i]) << i;
    EXPECT_EQ(z->position(), 4u);
    // An empty ring: the output holds the last frame and counts underruns.
    Block c(6);
    c.p.in_events = none.list();
    z->process(&c.p);
    // Halfway between 0.0 and -1.0, both already taken by the first block, so this sample needs no
    // new frame.
    EXPECT_FLOAT_EQ(c.l[0], -0.5f);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_FLOAT_EQ(c.l[i], -1.0f) << i;
    auto link = z->start();
    std::lock_guard lock(link->shared->mutex);
    // One underrun for each of the five samples that held -1.0.
    EXPECT_EQ(link->shared->underruns, 5u);
}

// What a plugin hands its host: the parameter events, as (type, id, value).
struct Outbox {
    std::vector<std::tuple<uint16_t, clap_id, double>> events;
    // The list carries `this` as its context, so an Outbox must not move while the plugin can
    // write to it. The lambda captures nothing, which lets it convert to the C callback.
    clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* h) {
                                  auto* self = static_cast<Outbox*>(l->ctx);
                                  double v = 0;
                                  clap_id id = 0;
                                  if (h->type == CLAP_EVENT_PARAM_VALUE) {
                                      auto* e = reinterpret_cast<const clap_event_param_value_t*>(h);
                                      id = e->param_id;
                                      v = e->value;
                                  } else {
                                      // Whatever is not a PARAM_VALUE is read as a gesture, so
                                      // only parameter events may be sent here. Gestures have no
                                      // value and are stored with 0.
                                      id = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
                                  }
                                  self->events.emplace_back(h->type, id, v);
                                  return true;
                              }};
};

TEST(Process, EditorGesturesReachTheHostInFlushOrProcess) {
    // Declared before the plugin, and so destroyed after it, because the plugin calls back into
    // this host.
    zt9::clap_host::Host host;
    auto z = Zt9::without_machine_thread(&host.host);
    ASSERT_TRUE(z->plugin.init(&z->plugin));
    ASSERT_TRUE(z->initialize(44100, 512));
    using K = editor::ParamEdit::Kind;
    z->editor_param({K::Begin, Param::Lead, 0});
    z->editor_param({K::Value, Param::Lead, 1});
    z->editor_param({K::End, Param::Lead, 0});
    EXPECT_EQ(host.flushes.load(), 3);  // each asks; the host flushes once or more

    // Not processing: the host calls the parameters' flush.
    auto* params = static_cast<const clap_plugin_params_t*>(z->plugin.get_extension(&z->plugin, CLAP_EXT_PARAMS));
    ASSERT_TRUE(params);
    EventList none;
    Outbox out;
    params->flush(&z->plugin, none.list(), &out.list);
    const clap_id lead = param_hash("lead"), sync = param_hash("hostsync");
    using E = std::tuple<uint16_t, clap_id, double>;
    EXPECT_EQ(out.events, (std::vector<E>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, lead, 0.0},
                                          {CLAP_EVENT_PARAM_VALUE, lead, 1.0},
                                          {CLAP_EVENT_PARAM_GESTURE_END, lead, 0.0}}));
    // A flush takes the waiting edits with it, so a second one must send nothing.
    out.events.clear();
    params->flush(&z->plugin, none.list(), &out.list);
    EXPECT_TRUE(out.events.empty());

    // Processing: they leave with the next block.
    z->editor_param({K::Begin, Param::Hostsync, 0});
    z->editor_param({K::Value, Param::Hostsync, 0});
    z->editor_param({K::End, Param::Hostsync, 0});
    // No flush this time: process() itself has to write the waiting edits to out_events, in the
    // order they were made.
    Block b(64);
    b.p.in_events = none.list();
    b.p.out_events = &out.list;
    z->process(&b.p);
    EXPECT_EQ(out.events, (std::vector<E>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, sync, 0.0},
                                          {CLAP_EVENT_PARAM_VALUE, sync, 0.0},
                                          {CLAP_EVENT_PARAM_GESTURE_END, sync, 0.0}}));
}

}  // namespace
}  // namespace zt9::plugin
