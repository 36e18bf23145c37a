// The machine thread through its command channel and rings, with a consumer
// that takes frames at the emulator's rate as the audio thread would.
#include "engine.hpp"
#include "tone_firmware.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zt9::plugin {
namespace {

using namespace std::chrono_literals;
using engine::Cmd;

// Runs engine::run on a thread of its own, with the test on the other end of the commands and the
// MIDI ring. Both lambdas capture `this`, so the object must stay in place, and the threads start
// in the constructor's body, when all the members they use exist.
struct Running {
    std::shared_ptr<engine::Shared> shared = std::make_shared<engine::Shared>();
    std::shared_ptr<Zt9Params> params = std::make_shared<Zt9Params>();
    std::shared_ptr<Channel<Cmd>> commands = std::make_shared<Channel<Cmd>>();
    std::shared_ptr<engine::Rings> rings = std::make_shared<engine::Rings>();
    std::atomic<bool> done{false};
    std::atomic<int> notified{0};
    std::thread machine, audio;

    Running() {
        machine = std::thread(engine::run, shared, params, commands, rings, [this] { ++notified; });
        audio = std::thread([this] {
            auto t0 = std::chrono::steady_clock::now();
            // 441 frames every 10 ms are 44100 a second. The deadlines count from t0 rather than
            // from the last wake-up, so a late one does not slow the average rate. A pop from an
            // empty ring is simply ignored.
            for (uint64_t k = 1; !done; ++k) {
                for (int i = 0; i < 441; ++i) rings->audio.pop();
                std::this_thread::sleep_until(t0 + k * 10ms);
            }
        });
    }
    // Both flags are set before the joins, since each thread leaves its loop only when told to.
    // Destroying a std::thread that was not joined would end the whole test program.
    ~Running() {
        done = true;
        shared->stop = true;
        audio.join();
        machine.join();
    }
    // Polls `f` every 5 ms on the test's thread and looks once more after the limit, so a result
    // that arrives during the last sleep still counts. `f` has to take the locks it needs itself.
    template <typename F>
    bool wait(F&& f, std::chrono::milliseconds limit = 5000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return f();
    }
    bool running() {
        std::lock_guard lock(shared->mutex);
        return shared->running;
    }
    // Blocks until the machine thread has answered: nullopt means the firmware was loaded, a
    // string is the error. The empty last field means no flash sectors.
    std::optional<std::string> load(SharedBytes pkg, std::string name = "tone") {
        auto [reply, answer] = Reply<std::optional<std::string>>::make();
        commands->send(engine::Load{std::move(reply), std::move(name), std::move(pkg), {}});
        return answer.get();
    }
    // Pushes a note-on and its note-off together, both stamped 0. With the tone firmware each call
    // programs one more byte of flash.
    void note(uint8_t key) {
        rings->midi.push(engine::Midi{0, 0x90, {key, 100}, 3});
        rings->midi.push(engine::Midi{0, 0x80, {key, 0}, 3});
    }
};

// Built once and shared, so tests can compare the pointer itself: the host state must hold this
// very package, not an equal copy.
SharedBytes tone() {
    static const SharedBytes p = std::make_shared<const Bytes>(test::tone_package());
    return p;
}

TEST(MachineThread, WithoutAFirmwareNothingRuns) {
    Running r;
    r.commands->send(engine::Restore{});
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(r.running());
    EXPECT_GT(r.rings->audio.size(), 0u);  // silence keeps the ring filled
}

TEST(MachineThread, LoadBootsAndBecomesTheHostStatesFirmware) {
    Running r;
    EXPECT_EQ(r.load(std::make_shared<const Bytes>(Bytes(100, 1))).value_or("ok").empty(), false);
    EXPECT_FALSE(r.running());
    EXPECT_EQ(r.load(tone()), std::nullopt);
    EXPECT_TRUE(r.running());
    {
        // Held for this block only. The machine thread writes the firmware under the same mutex,
        // so keeping the lock across the next load() could leave both sides waiting for each
        // other.
        std::lock_guard lock(r.params->firmware.mutex);
        EXPECT_EQ(r.params->firmware.value.name, "tone");
        EXPECT_EQ(r.params->firmware.value.pkg, tone());
    }
    EXPECT_GE(r.notified.load(), 1);
    // A damaged package is answered with its error; the running one goes on.
    auto bad = r.load(std::make_shared<const Bytes>(Bytes(100, 1)), "bad");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->empty());
    EXPECT_TRUE(r.running());
    std::lock_guard lock(r.params->firmware.mutex);
    EXPECT_EQ(r.params->firmware.value.name, "tone");
}

TEST(MachineThread, ExportAnswersTheChangedSectorsOnceTheFlashIsQuiet) {
    Running r;
    ASSERT_EQ(r.load(tone()), std::nullopt);
    r.note(60);
    auto [reply, answer] = Reply<std::expected<std::vector<Sector>, std::string>>::make();
    // Taken before the command is sent, so that the 250 ms below cover the whole wait for the
    // flash to become quiet.
    auto t0 = std::chrono::steady_clock::now();
    r.commands->send(engine::Export{std::move(reply), tone()});
    auto sectors = answer.get();
    ASSERT_TRUE(sectors) << sectors.error();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    ASSERT_EQ(sectors->size(), 1u);
    // NOTE_FLASH is a multiple of 4096, so the byte the note programmed is the first of its
    // sector.
    EXPECT_EQ((*sectors)[0].at, test::NOTE_FLASH);
    EXPECT_EQ((*sectors)[0].data[0], test::NOTE_MARK);
    // An export also leaves its sectors in the host state, not just in the reply.
    std::lock_guard lock(r.params->flash.mutex);
    EXPECT_EQ(r.params->flash.value, *sectors);
}

TEST(MachineThread, ExportsOfAnotherFirmwareOrOverALoadFail) {
    Running r;
    ASSERT_EQ(r.load(tone()), std::nullopt);
    {
        auto [reply, answer] = Reply<std::expected<std::vector<Sector>, std::string>>::make();
        // Export names the package the caller believes is running; a different one is refused, so
        // sectors are not paired with the wrong firmware.
        r.commands->send(engine::Export{std::move(reply), std::make_shared<const Bytes>(Bytes(2000, 3))});
        EXPECT_EQ(answer.get().error(), "firmware changed before export; try again");
    }
    auto [reply, answer] = Reply<std::expected<std::vector<Sector>, std::string>>::make();
    // This export names the right package but has to wait for the flash to be quiet. The load sent
    // straight after it arrives during that wait and ends the export with an error, while the load
    // itself succeeds.
    r.commands->send(engine::Export{std::move(reply), tone()});
    auto [lr, loaded] = Reply<std::optional<std::string>>::make();
    // A copy with the same bytes: loading it counts as a firmware change all the same.
    r.commands->send(engine::Load{std::move(lr), "again", std::make_shared<const Bytes>(*tone()), {}});
    EXPECT_EQ(answer.get().error(), "firmware changed during export; try again");
    EXPECT_EQ(loaded.get(), std::nullopt);
}

TEST(MachineThread, RestoreBootsTheHostStateAndSkipsWhatAlreadyRuns) {
    Running r;
    {
        std::lock_guard lock(r.params->firmware.mutex);
        r.params->firmware.value = Firmware{"tone", tone()};
    }
    {
        std::lock_guard lock(r.params->flash.mutex);
        // One byte short of a 4096-byte sector, so the restore must fail and say why in the
        // status.
        r.params->flash.value = {Sector{0x1000, Bytes(4095)}};
    }
    r.commands->send(engine::Restore{});
    // That something does not start cannot be waited for, so the test gives the thread a fixed
    // time before it looks.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(r.running());
    {
        std::lock_guard lock(r.params->status.mutex);
        EXPECT_EQ(r.params->status.value, "The firmware did not start: invalid flash sector offset or length");
    }
    {
        std::lock_guard lock(r.params->flash.mutex);
        r.params->flash.value.clear();
    }
    r.commands->send(engine::Restore{});
    ASSERT_TRUE(r.wait([&] { return r.running(); }));
    r.note(60);
    // The flash reaches the host state within the two-second save.
    ASSERT_TRUE(r.wait([&] {
        // Locked anew for each poll and released in between, which lets the machine thread store
        // its sectors.
        std::lock_guard lock(r.params->flash.mutex);
        return !r.params->flash.value.empty();
    }, 4000ms));
    // Activating again with the same firmware and flash keeps the machine as it is.
    r.commands->send(engine::Restore{});
    std::this_thread::sleep_for(100ms);
    auto [reply, answer] = Reply<std::expected<std::vector<Sector>, std::string>>::make();
    r.commands->send(engine::Export{std::move(reply), tone()});
    auto s = answer.get();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 1u);
}

TEST(MachineThread, AClockChangeRebootsWithTheChangedFlash) {
    Running r;
    ASSERT_EQ(r.load(tone()), std::nullopt);
    // One round trip through the command channel. It is answered only once the flash is quiet, so
    // each call takes at least about a quarter of a second.
    auto exported = [&] {
        auto [reply, answer] = Reply<std::expected<std::vector<Sector>, std::string>>::make();
        r.commands->send(engine::Export{std::move(reply), tone()});
        return answer.get();
    };
    r.note(60);
    // The first note programs the first byte: wait for it rather than for a fixed time.
    ASSERT_TRUE(r.wait([&] {
        auto s = exported();
        // An export may fail or come before the note has been played; both only mean another try.
        return s && s->size() == 1 && (*s)[0].data[0] == test::NOTE_MARK;
    }, 10000ms));
    r.params->clock = 2;  // 400 MHz
    // Commands are taken before the clock is looked at, so after two round trips the
    // machine thread has seen the new clock and rebooted.
    ASSERT_TRUE(exported());
    ASSERT_TRUE(exported());
    EXPECT_TRUE(r.wait([&] { return r.running(); }));
    // The rebooted machine starts its note count again: its next note programs
    // the first byte once more (already programmed), not the second.
    r.note(62);
    std::this_thread::sleep_for(300ms);
    auto s = exported();
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ((*s)[0].data[0], test::NOTE_MARK);
    // The second byte tells the two cases apart: a machine that had kept running would have put
    // NOTE_MARK here, while after a reboot the byte is still erased, 0xFF.
    EXPECT_EQ((*s)[0].data[1], 0xFF);
}

TEST(MachineThread, ProfileCommandsPublishTheirView) {
    Running r;
    ASSERT_EQ(r.load(tone()), std::nullopt);
    map::Profile p;
    // Picked by name; without a match `p` would stay an empty profile and the checks below would
    // fail.
    for (auto& b : zt9::map::builtin())
        if (b.name == "Akai MPK mini 3") p = b;
    r.commands->send(engine::UseProfile{p});
    r.commands->send(engine::Learn{map::Target::encoder(2)});
    ASSERT_TRUE(r.wait([&] {
        std::lock_guard lock(r.params->map_view.mutex);
        return r.params->map_view.value.learn == map::Target::encoder(2);
    }));
    // Ends the learning and removes the encoder's binding. The change goes into a copy with
    // "(mine)" added to its name, which is published as `learned`.
    r.commands->send(engine::Unbind{map::Target::encoder(2)});
    ASSERT_TRUE(r.wait([&] {
        std::lock_guard lock(r.params->map_view.mutex);
        return r.params->map_view.value.learned.has_value();
    }));
    // Held to the end of the test because `v` refers to the guarded value itself. The lock was
    // made after `r`, so it is released before the destructor of `r` joins the machine thread.
    std::lock_guard lock(r.params->map_view.mutex);
    auto& v = r.params->map_view.value;
    EXPECT_EQ(v.status, "KNOB1: unbound");
    EXPECT_FALSE(v.learn);
    EXPECT_EQ(v.learned->name, "Akai MPK mini 3 (mine)");
    ASSERT_TRUE(v.profile);
    // Exactly one binding is gone, the one for encoder 2.
    EXPECT_EQ(v.profile->bindings.size(), p.bindings.size() - 1);
}

}  // namespace
}  // namespace zt9::plugin
