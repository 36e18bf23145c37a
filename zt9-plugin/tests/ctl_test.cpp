// The controller bridge, the remembered profile and the recorder of the machine thread.
#include "engine.hpp"
#include "map.hpp"
#include "tone_firmware.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace zt9::plugin {
namespace {

namespace fs = std::filesystem;
using engine::Ctl;
using zt9::map::Out;

struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("zt9-ctl-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The package is built on the first call and kept, so each test boots a machine of its own without
// generating the firmware again.
std::unique_ptr<engine::Machine> tone_machine() {
    static const std::vector<uint8_t> pkg = test::tone_package();
    auto m = engine::boot(pkg, {}, 240, false);
    EXPECT_TRUE(m) << m.error();
    return std::move(*m);
}

// Copies the queued MIDI bytes and leaves the queue as it is, so a second call on the same machine
// would return the earlier bytes again.
std::vector<uint8_t> din(const engine::Machine& m) {
    return {m.m.soc.periph.midi.queue.begin(), m.m.soc.periph.midi.queue.end()};
}

// A name that is not found fails the test but does not end it: the caller goes on with an empty
// profile.
map::Profile builtin(std::string_view name) {
    for (auto& p : zt9::map::builtin())
        if (p.name == name) return p;
    ADD_FAILURE() << name;
    return {};
}

TEST(ControllerBridge, ActionsReachTheZt9Panel) {
    auto m = tone_machine();
    Zt9Params params;
    Ctl ctl;
    // KNOB1 is firmware encoder 2, panel slot 3.
    ctl.outs = {Out::encoder(2, 3)};
    ctl.run(m.get(), params);
    // Three clicks at four counts each make 12. The sign is dropped, so the direction of the count
    // is not pinned here.
    EXPECT_EQ(std::abs(m->m.soc.periph.encoders[2].steps), 12);  // four counts a click
    EXPECT_EQ(ctl.enc[3], 3);
    // PLAY takes no velocity; a panel key hit with velocity 0 gets velocity 1 first.
    m->m.soc.periph.velocity = 77;
    ctl.outs = {Out::button(12, 0, true)};
    ctl.run(m.get(), params);
    EXPECT_TRUE(m->m.soc.periph.key_down[12]);
    EXPECT_EQ(m->m.soc.periph.velocity, 77);
    // Key 12 has had no release, so this press comes while it is still down and both must show in
    // `held` below.
    ctl.outs = {Out::button(21, 0, true)};
    ctl.run(m.get(), params);
    EXPECT_EQ(m->m.soc.periph.velocity, 1);
    EXPECT_TRUE(m->m.soc.periph.key_down[21]);
    EXPECT_TRUE(ctl.held[21] && ctl.held[12]);
    // Pass-through MIDI with the channel parameter at 10; clock bytes stay.
    params.channel = 10;
    // The channel parameter counts from 1, so channel 10 turns status 0x90 into 0x90 + 9 = 0x99.
    // The last argument is the number of bytes to send: 3 + 1 gives the four bytes expected, and
    // the two zeros after 0xF8 must not appear.
    ctl.outs = {Out::midi(0x90, 60, 100, 3), Out::midi(0xF8, 0, 0, 1)};
    ctl.run(m.get(), params);
    EXPECT_EQ(din(*m), (std::vector<uint8_t>{0x99, 60, 100, 0xF8}));
    // `run` uses up the list, so an action is applied once and the next call starts from nothing.
    EXPECT_TRUE(ctl.outs.empty());
    ctl.outs = {Out::keys_mode(zt9::map::KeysMode::Midi), Out::labels(), Out::record()};
    ctl.run(m.get(), params);
    EXPECT_EQ(ctl.status, "Keys: MIDI IN");
    EXPECT_EQ(ctl.labels, 1u);
    EXPECT_TRUE(ctl.record);
}

// Only the `kpx` flag differs from an ordinary tone machine. The encoder, key and MIDI queue must
// stay untouched, while `enc`, `held` and `labels` move just as they do for a ZT-9.
TEST(ControllerBridge, AKpx37MachineGetsNothingButTheBookkeepingGoesOn) {
    auto m = tone_machine();
    m->m.soc.kpx = true;
    Zt9Params params;
    Ctl ctl;
    ctl.outs = {Out::encoder(2, 3), Out::button(21, 90, true), Out::midi(0x90, 60, 100, 3), Out::labels()};
    ctl.run(m.get(), params);
    EXPECT_EQ(m->m.soc.periph.encoders[2].steps, 0);
    EXPECT_FALSE(m->m.soc.periph.key_down[21]);
    EXPECT_TRUE(din(*m).empty());
    EXPECT_EQ(ctl.enc[3], 3);
    EXPECT_TRUE(ctl.held[21]);
    EXPECT_EQ(ctl.labels, 1u);
}

TEST(ControllerBridge, ProfileKeysAndUnbindThroughTheMapper) {
    auto m = tone_machine();
    Zt9Params params;
    Ctl ctl;
    ctl.mapper.emplace(builtin("Generic keyboard"));
    // Note 60 (C4) plays panel key id 21.
    uint8_t on[] = {0x90, 60, 100};
    ctl.feed(on);
    ctl.run(m.get(), params);
    EXPECT_TRUE(m->m.soc.periph.key_down[21]);
    EXPECT_TRUE(ctl.held[21]);
    // Switching the profile off releases the key first.
    ctl.mapper->release_all(ctl.outs);
    ctl.run(m.get(), params);
    EXPECT_FALSE(m->m.soc.periph.key_down[21]);
    EXPECT_FALSE(ctl.held[21]);

    // `publish` is told by this flag that the mapper's profile is to be shown. The version goes up
    // with each such call: 1 here, 2 after the unbind below.
    ctl.changed = true;
    ctl.publish(params);
    EXPECT_EQ(params.map_view.value.version, 1u);
    ASSERT_TRUE(params.map_view.value.profile);
    EXPECT_EQ(params.map_view.value.profile->name, "Generic keyboard");

    // An unbind changes the profile, under its own name, and offers it for saving.
    ctl.mapper->unbind(map::Target::keys());
    // The test calls the mapper directly, so it sets by hand the flags and the status that go with
    // a changed profile.
    ctl.changed = ctl.save = true;
    ctl.status = "keys: unbound";
    EXPECT_TRUE(ctl.publish(params));
    ASSERT_TRUE(params.map_view.value.learned);
    EXPECT_EQ(params.map_view.value.learned->name, "Generic keyboard (mine)");
    EXPECT_TRUE(params.map_view.value.learned->bindings.empty());
    EXPECT_EQ(params.map_view.value.status, "keys: unbound");
    EXPECT_EQ(params.map_view.value.version, 2u);
    // The changed profile also becomes the chosen controller, the value whose JSON form is tested
    // below, and the status has been handed over, so `ctl.status` is empty again.
    EXPECT_TRUE(params.controller.value.chosen);
    ASSERT_TRUE(params.controller.value.profile);
    EXPECT_EQ(params.controller.value.profile->name, "Generic keyboard (mine)");
    EXPECT_FALSE(ctl.status);
}

// The text is compared from its first character, so the order of the keys is fixed too, and
// reading it back must give an equal profile.
TEST(ControllerChoice, KeptWholeInTheHostState) {
    map::Controller c{true, builtin("Akai MPK mini 3")};
    std::string text = c.to_json();
    EXPECT_EQ(text.find("{\"chosen\":true,\"profile\":{\"name\":\"Akai MPK mini 3\""), 0u) << text;
    auto back = map::Controller::from_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->profile, c.profile);
    EXPECT_EQ(map::Controller{}.to_json(), "{\"chosen\":false,\"profile\":null}");
    // An empty object reads as "nothing chosen yet", while a field of the wrong type makes the
    // whole read fail instead of yielding half a choice.
    auto empty = map::Controller::from_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->chosen);
    EXPECT_FALSE(map::Controller::from_json(R"({"chosen":true,"profile":{"bindings":7}})"));
}

TEST(RememberedProfile, ReadFromTheFileBesideTheProfileFolder) {
    TempDir dir;
    fs::path profiles = dir.path / "zt9-emu" / "controllers";
    fs::path file = dir.path / "zt9-emu" / "plugin-controller.txt";
    EXPECT_EQ(map::last_file_for(profiles), file);
    EXPECT_FALSE(map::last_file_for(std::nullopt));
    EXPECT_EQ(map::last_choice_in(profiles).kind, map::LastChoice::Kind::Nothing);  // no file

    // Nothing has created the zt9-emu folder at this point, so `remember_in` has to make it before
    // it can write.
    map::remember_in(file, builtin("Generic keyboard"));
    auto c = map::last_choice_in(profiles);
    ASSERT_EQ(c.kind, map::LastChoice::Kind::Profile);
    EXPECT_EQ(c.profile->name, "Generic keyboard");

    // Each temporary stream replaces the file's contents and closes at the end of its statement,
    // so the next line reads the whole text. Blanks around a name are ignored, blanks alone mean
    // Off, and an unknown name counts the same as no file.
    std::ofstream(file) << "  Generic keyboard\n";
    EXPECT_EQ(map::last_choice_in(profiles).kind, map::LastChoice::Kind::Profile);
    std::ofstream(file) << "   ";
    EXPECT_EQ(map::last_choice_in(profiles).kind, map::LastChoice::Kind::Off);
    std::ofstream(file) << "A profile long gone";
    EXPECT_EQ(map::last_choice_in(profiles).kind, map::LastChoice::Kind::Nothing);
    // Off is kept as an empty file. Deleting the file instead would read back as Nothing, which is
    // a different answer.
    map::remember_in(file, std::nullopt);
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(Recording, TwoTogglesRecordOneFileOfTheInstrumentsSamples) {
    TempDir dir;
    const char* old = std::getenv("HOME");
    // The value is copied because the pointer from `getenv` may no longer hold once `setenv` has
    // run.
    std::string saved = old ? old : "";
    // The recorder's folder is found through HOME, which belongs to the whole process, so it is
    // set before the first `record` call and put back at the end.
    setenv("HOME", dir.path.c_str(), 1);
    Zt9Params params;
    std::optional<wav::Wav> rec;
    engine::record(rec, params);
    ASSERT_TRUE(rec);
    std::string note = *params.rec_view.value.note;
    std::string path = rec->path().string();
    EXPECT_EQ(note, "Recording to " + path);
    EXPECT_EQ(params.rec_view.value.path, path);
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("zt9-zt9-")) << path;
    EXPECT_EQ(fs::path(path).parent_path(), dir.path / "Music" / "zt9-emu");
    std::vector<int16_t> samples(2000, 1000);
    rec->write(samples);
    engine::record(rec, params);
    EXPECT_FALSE(rec);
    EXPECT_EQ(*params.rec_view.value.note, "Recorded " + path);
    EXPECT_FALSE(params.rec_view.value.path);
    // A WAV header of 44 bytes, then 2000 samples of two bytes each: 4044 bytes. The size is right
    // only once the second `record` call has finished the file.
    EXPECT_EQ(fs::file_size(path), 44u + 4000u);
    // A HOME that was not set must be removed again, since an empty value is not the same as none.
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
}  // namespace zt9::plugin
