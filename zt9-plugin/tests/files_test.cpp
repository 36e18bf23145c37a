/*
 * Checks the load and export jobs behind the editor's file buttons, with the test itself playing
 * the machine. A job sends a command through the link's channel, the test receives it and replies
 * or drops it, and the job then leaves its answer in a slot that is polled. Closed channels,
 * missing files and unwritable paths must each end in a text for the user. The last test takes the
 * same path through the editor, whose frames pick up the answer.
 */
#include "files.hpp"

#include "editor.hpp"
#include "tone_firmware.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zt9::plugin::editor {
namespace {

namespace fs = std::filesystem;

// Polls for up to 2000 * 5 ms, about ten seconds, so a job that never answers fails its test
// instead of hanging it. Nothing is returned on timeout, which is why callers assert the result
// before reading it.
std::optional<JobAnswer> wait(JobSlot& s) {
    for (int i = 0; i < 2000; ++i) {
        if (auto a = s.take()) return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // Process id and object address together keep folders apart between test programs running
        // at once and between objects alive at the same time.
        path = fs::temp_directory_path() / fmt::format("zt9-files-{}-{}", ::getpid(), uintptr_t(this));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(FileDialog, DefaultName) {
    // The colon and the slash become underscores while spaces stay. Below, an empty name falls
    // back to a fixed one, a long name is cut to 100 characters, and a byte that is not valid
    // UTF-8 is replaced too.
    EXPECT_EQ(default_name("My Patch: A/B"), "My Patch_ A_B");
    EXPECT_EQ(default_name(""), "ZT-9");
    EXPECT_EQ(default_name(std::string(150, 'a')), std::string(100, 'a'));
    EXPECT_EQ(default_name("x\xff"), "x_");
}

TEST(FileJob, ExportWithoutFirmwareFails) {
    auto params = std::make_shared<Zt9Params>();
    engine::Link link{std::make_shared<Channel<engine::Cmd>>(), std::make_shared<engine::Shared>()};
    TempDir t;
    // Nobody receives from this channel, so the failure has to come without a reply from the
    // machine.
    auto a = wait(*file_job(FileKind::Export, (t.path / "out").string(), params, link));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->text, "Export: load a firmware first");
    EXPECT_TRUE(fs::is_empty(t.path));
}

TEST(FileJob, MachineGoneAndUnreadableFile) {
    auto params = std::make_shared<Zt9Params>();
    auto commands = std::make_shared<Channel<engine::Cmd>>();
    // Closed before the job starts, so its command cannot be delivered.
    commands->close();
    engine::Link link{commands, std::make_shared<engine::Shared>()};
    TempDir t;
    fs::path pkg = t.path / "Tone.fwsc";
    auto bytes = test::tone_package();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the job opens it.
    std::ofstream(pkg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto a = wait(*file_job(FileKind::Load, pkg.string(), params, link));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "Load: the machine stopped");
    auto b = wait(*file_job(FileKind::Load, (t.path / "missing.zt9save").string(), params, link));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->ok);
    // rfind with position 0 tests for a prefix. The rest of the text is left open and printed on
    // failure.
    EXPECT_EQ(b->text.rfind("Load: ", 0), 0u) << b->text;
    // A machine that takes the command but drops its reply.
    auto live = std::make_shared<Channel<engine::Cmd>>();
    engine::Link dropping{live, std::make_shared<engine::Shared>()};
    auto slot = file_job(FileKind::Load, pkg.string(), params, dropping);
    std::optional<engine::Cmd> c;
    for (int i = 0; i < 2000 && !(c = live->try_recv()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(c && std::holds_alternative<engine::Load>(*c));
    EXPECT_EQ(std::get<engine::Load>(*c).name, "Tone");
    // Destroys the command together with its reply end. The waiting job must notice that and
    // answer, not wait for a reply that cannot come.
    c.reset();
    auto d = wait(*slot);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "Load: the machine stopped while loading");
}

// An export whose file cannot be written fails with the writer's text and leaves nothing behind;
// one without an extension gets ".zt9save".
TEST(FileJob, ExportWritesWholeOrNothing) {
    auto params = std::make_shared<Zt9Params>();
    auto bytes = test::tone_package();
    {
        // The firmware is shared with other threads, so it is set under its mutex, and before the
        // job that reads it starts.
        std::lock_guard lock(params->firmware.mutex);
        params->firmware.value = Firmware{"Tone", std::make_shared<const Bytes>(bytes)};
    }
    auto commands = std::make_shared<Channel<engine::Cmd>>();
    engine::Link link{commands, std::make_shared<engine::Shared>()};
    TempDir t;
    // Plays the machine's part of an export by replying with an empty sector list. It has to run
    // between file_job and wait, since the job needs this reply to go on.
    auto answer_export = [&] {
        std::optional<engine::Cmd> c;
        for (int i = 0; i < 2000 && !(c = commands->try_recv()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(c && std::holds_alternative<engine::Export>(*c));
        std::get<engine::Export>(*c).reply.send(std::vector<Sector>{});
    };
    fs::path bad = t.path / "no-such-folder" / "x.zt9save";
    auto slot = file_job(FileKind::Export, bad.string(), params, link);
    answer_export();
    auto a = wait(*slot);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->text.rfind("Export: ", 0), 0u) << a->text;
    EXPECT_TRUE(fs::is_empty(t.path));

    auto good = file_job(FileKind::Export, (t.path / "mine").string(), params, link);
    answer_export();
    auto b = wait(*good);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->ok) << b->text;
    EXPECT_EQ(b->text, "Exported mine.zt9save");
    EXPECT_TRUE(fs::exists(t.path / "mine.zt9save"));
}

// The load button through a fake dialog: the chosen file is loaded, and the
// answer reaches the status line.
TEST(FileJob, LoadButtonThroughFakeDialog) {
    auto params = std::make_shared<Zt9Params>();
    auto commands = std::make_shared<Channel<engine::Cmd>>();
    engine::Link link{commands, std::make_shared<engine::Shared>()};
    Editor ed(params, link);
    TempDir t;
    fs::path pkg = t.path / "Tone.fwsc";
    auto bytes = test::tone_package();
    std::ofstream(pkg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    int asked = 0;
    // Stands in for the system's file dialog and answers at once, so the chosen path is already in
    // the slot when the click's frames go on.
    ed.picker = [&](FileKind kind, std::string name, std::shared_ptr<DialogSlot> slot) {
        ++asked;
        EXPECT_EQ(kind, FileKind::Load);
        EXPECT_EQ(name, "ZT-9");
        slot->put(pkg.string());
    };
    std::vector<uint32_t> out;
    auto now = std::chrono::steady_clock::now();
    // A click takes two frames at the same position, one with the button going down and one with
    // it coming up.
    auto click = [&](float x) {
        ed.frame_step({std::pair{x, 20.0f}, true, false, 0}, out, 960, 660, now);
        ed.frame_step({std::pair{x, 20.0f}, false, true, 0}, out, 960, 660, now);
    };
    click(40);  // inside the first button
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ed.ui.message, "Loading save\u2026");
    ASSERT_TRUE(ed.ui.job);
    click(40);  // disabled while the job runs
    EXPECT_EQ(asked, 1);
    std::optional<engine::Cmd> c;
    for (int i = 0; i < 2000 && !(c = commands->try_recv()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(c);
    // An empty reply means the load had no error.
    std::get<engine::Load>(*c).reply.send(std::nullopt);
    // The job's answer is picked up by the editor's own frames, so they have to keep running until
    // the job is cleared.
    for (int i = 0; i < 2000 && ed.ui.job; ++i) {
        ed.frame_step({}, out, 960, 660, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ed.ui.message, "Loaded Tone");
    // The clock is passed in, so four seconds go by without sleeping, and the status text must
    // have expired.
    ed.frame_step({}, out, 960, 660, now + std::chrono::seconds(4));
    EXPECT_EQ(ed.ui.message, "");
}

}  // namespace
}  // namespace zt9::plugin::editor
