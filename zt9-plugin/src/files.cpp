/*
 * Asks the desktop for a file, then loads that file into the machine or writes the machine's flash
 * sectors to it. desktop_picker and file_job start detached threads that share ownership of the
 * answer slot, so a worker can still write its answer after the editor has dropped the slot. The
 * worker in job copies the current firmware under its lock, sends a command with a Reply through
 * the link and blocks on the matching future. Both forms of the dialog take their label and
 * patterns from filter_for.
 */
#include "files.hpp"

#include "savefile.hpp"
#include "zt9/map/folders.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#if !defined(_WIN32)
#include "portal.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#endif
#include <vector>
#include <cwctype>
#include <filesystem>
#include <future>
#include <thread>

// Handed to posix_spawnp so the chooser starts with this process's environment.
extern "C" char** environ;

namespace zt9::plugin::editor {

namespace {

// Decodes one UTF-8 character at i (advancing i); invalid bytes count as one non-letter each.
char32_t next_char(const std::string& s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of bytes that must follow the lead byte: 0xC3 >> 5 is 6, so one follows;
    // 0xE2 >> 4 is 14, so two follow. A stray continuation byte such as 0x80 matches no case and
    // gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n == 0) return ++i, c;
    // A sequence cut off by the end of the string counts as invalid, which also keeps the loop
    // below inside the string.
    if (n < 0 || i + std::size_t(n) >= s.size()) return ++i, 0xFFFD;
    // The mask keeps the lead byte's payload bits, 0x1F for n = 1. For C3 A9 that leaves 3, and
    // the loop makes 3 << 6 | 0x29 = 0xE9.
    char32_t v = char32_t(c & (0x3F >> n));
    for (int k = 1; k <= n; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + std::size_t(k)]);
        // Only the lead byte is skipped here, so the byte that broke the sequence is decoded
        // afresh by the next call.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        v = v << 6 | (b & 0x3F);
    }
    i += std::size_t(n) + 1;
    return v;
}

// Runs on the thread file_job starts. Each return comes after one put into the slot, so a poller
// sees either a success text or a failure that begins with the verb.
void job(FileKind kind, std::string path, std::shared_ptr<Zt9Params> params, engine::Link link,
         std::shared_ptr<JobSlot> slot) {
    const char* verb = kind == FileKind::Load ? "Load" : "Export";
    auto fail = [&](const std::string& text) { slot->put({false, fmt::format("{}: {}", verb, text)}); };
    Firmware fw;
    {
        // The lock covers just the copy; the file work and the waits for the machine below run
        // without it.
        std::lock_guard lock(params->firmware.mutex);
        fw = params->firmware.value;
    }
    // The path is UTF-8 text on every platform.
    const std::filesystem::path chosen(std::u8string(path.begin(), path.end()));
    if (kind == FileKind::Export) {
        std::filesystem::path p = chosen;
        // "kit" becomes "kit.zt9save", while a name that already has some extension is kept as it
        // is.
        if (!p.has_extension()) p += ".zt9save";
        if (!fw.pkg || fw.pkg->empty()) return fail("load a firmware first");
        auto [reply, answer] = Reply<std::expected<std::vector<Sector>, std::string>>::make();
        if (!link.commands || !link.commands->send(engine::Export{std::move(reply), fw.pkg}))
            return fail("the machine stopped");
        std::expected<std::vector<Sector>, std::string> sectors;
        try {
            // Blocks until the machine replies. If the Reply is destroyed unanswered, the future
            // throws, and that is reported as a stopped machine instead of waiting forever.
            sectors = answer.get();
        } catch (const std::future_error&) {
            return fail("the machine stopped while exporting");
        }
        if (!sectors) return fail(sectors.error());
        if (auto w = savefile::write(p, savefile::SaveData{fw.name, fw.pkg, *sectors}); !w) return fail(w.error());
        slot->put({true, fmt::format("Exported {}", zt9::map::path_text(p.filename()))});
        return;
    }
    // Stays empty without a loaded package, so the reader is never handed an empty one.
    std::optional<Firmware> running;
    if (fw.pkg && !fw.pkg->empty()) running = fw;
    auto data = savefile::read_with_firmware(chosen, running);
    if (!data) return fail(data.error());
    auto [reply, answer] = Reply<std::optional<std::string>>::make();
    if (!link.commands ||
        !link.commands->send(engine::Load{std::move(reply), data->name, data->package, data->sectors}))
        return fail("the machine stopped");
    // The sense is inverted: a value is the reason for the refusal, and an empty optional means
    // the load succeeded.
    std::optional<std::string> refused;
    try {
        refused = answer.get();
    } catch (const std::future_error&) {
        return fail("the machine stopped while loading");
    }
    if (refused) return fail(*refused);
    slot->put({true, fmt::format("Loaded {}", data->name)});
}

// One value per thread, so desktop_picker has to read it on its caller's thread; a new thread
// would find its own empty string.
thread_local std::string dialog_parent;

#if !defined(_WIN32)
// Runs argv[0] with its output on a pipe and waits for it to end. No value means it could not be
// started, an empty string means it was cancelled or failed, and anything else is the path. argv
// must not be empty.
std::optional<std::string> run_chooser(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    // These pointers refer into argv's strings, which must stay unchanged until the spawn returns.
    // The list has to end in a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While this process holds a write end, read would never report end of file and the loop below
    // would hang after the child exits.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    }
    close(fds[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    // Reaps the child so that no zombie stays behind. Waiting comes after reading, because a child
    // blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return std::string();
    return out;
}

// Looks for an executable in each PATH directory. Empty entries are skipped: in "/usr/bin::/bin"
// the second search starts at 9 and ends at 9.
bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    std::size_t at = 0;
    while (at <= p.size()) {
        std::size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        if (end > at && access((p.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

#endif

}  // namespace

#if defined(_WIN32)
namespace {

// Empty text returns early because the conversion call fails for a length of 0. The first call
// measures and the second fills the buffer.
std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(std::size_t(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// With length -1 the count includes the terminator, so 1 means empty text and 0 means failure.
std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();  // the terminator
    return s;
}

// The common dialog, run on the calling thread (one of its own) with its owner.
std::optional<std::string> run_dialog(FileKind kind, const std::string& name, HWND owner) {
    // The explorer-style dialog uses the shell, which wants COM on its thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool save = kind == FileKind::Export;
    std::vector<wchar_t> file(32768, L'\0');
    if (save) {
        std::wstring suggested = wide(name + ".zt9save");
        // Copies at most 32767 units, so the zero-filled buffer keeps its terminator.
        std::copy_n(suggested.begin(), std::min(suggested.size(), file.size() - 1), file.begin());
    }
    // Filter pairs of (label, patterns), the list ending in an empty label (the string's terminator).
    const FileFilter f = filter_for(kind);
    std::wstring filter = wide(f.name);
    filter += L'\0';
    filter += wide(f.joined(";"));
    filter += L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    if (save) ofn.lpstrDefExt = L"zt9save";
    BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    // Only a successful CoInitializeEx may be balanced; an extra CoUninitialize would upset COM's
    // count for the thread.
    if (SUCCEEDED(com)) CoUninitialize();
    if (!ok) return std::nullopt;
    std::string path = utf8(file.data());
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace

void desktop_picker(FileKind kind, std::string name, std::shared_ptr<DialogSlot> slot) {
    // The window in front when the button was clicked owns the dialog (none when there is none).
    HWND owner = GetForegroundWindow();
    try {
        std::thread([kind, name = std::move(name), slot, owner] { slot->put(run_dialog(kind, name, owner)); })
            .detach();
    } catch (const std::system_error&) {
        slot->put(std::nullopt);  // no thread for the dialog: as if cancelled
    }
}
#else
void desktop_picker(FileKind kind, std::string name, std::shared_ptr<DialogSlot> slot) {
    // The capture copies dialog_parent while still on the calling thread, where set_dialog_parent
    // stored it.
    std::thread([kind, name = std::move(name), slot, parent = dialog_parent] {
        // The desktop's portal first; zenity or kdialog where there is none.
        portal::Answer a = portal::pick(kind, name, {}, parent);
        // A cancel in the portal ends here too, so the user is not shown a second dialog by a
        // fallback tool.
        if (a.kind != portal::Answer::Kind::Unavailable) {
            slot->put(a.kind == portal::Answer::Kind::Chosen ? std::optional<std::string>(a.path) : std::nullopt);
            return;
        }
        std::vector<std::string> argv;
        bool save = kind == FileKind::Export;
        const FileFilter f = filter_for(kind);
        if (on_path("zenity")) {
            argv = {"zenity", "--file-selection"};
            if (save) argv.insert(argv.end(), {"--save", "--confirm-overwrite", "--filename=" + name + ".zt9save"});
            // Each argument reaches the tool without a shell, so blanks and "|" need no quoting.
            // For Export this gives "ZT-9 shared save | *.zt9save".
            argv.push_back("--file-filter=" + f.name + " | " + f.joined(" "));
        } else if (on_path("kdialog")) {
            argv = {"kdialog", save ? "--getsavefilename" : "--getopenfilename", save ? name + ".zt9save" : ".",
                    f.name + " (" + f.joined(" ") + ")"};
        }
        std::optional<std::string> chosen;
        // With neither tool installed argv is empty, and the slot gets the same answer as a
        // cancel.
        if (!argv.empty()) {
            auto r = run_chooser(argv);
            if (r && !r->empty()) chosen = *r;
        }
        slot->put(chosen);
    }).detach();
}
#endif

// The patterns only steer the dialog; job does not check the extension of the path it is given.
FileFilter filter_for(FileKind kind) {
    if (kind == FileKind::Export) return {"ZT-9 shared save", {"*.zt9save"}};
    return {"ZT-9 firmware or shared save", {"*.fwsc", "*.zt9save", "*.json"}};
}

std::string FileFilter::joined(std::string_view sep) const {
    std::string out;
    for (const std::string& p : patterns) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

void set_dialog_parent(std::string handle) { dialog_parent = std::move(handle); }

// Works on whole characters, so the limit of 100 never cuts a UTF-8 sequence in two. "Kit/A 1.2"
// gives "Kit_A 1_2".
std::string default_name(const std::string& firmware_name) {
    std::string out;
    std::size_t i = 0, count = 0;
    while (i < firmware_name.size() && count < 100) {
        std::size_t start = i;
        char32_t c = next_char(firmware_name, i);
        ++count;
        // Bytes that next_char could not decode arrive as 0xFFFD and become '_'. Letters beyond
        // ASCII depend on iswalnum and so on the C locale.
        bool keep = c == ' ' || c == '-' || c == '_' || (c < 0x80 && std::isalnum(int(c))) ||
                    (c >= 0x80 && c != 0xFFFD && std::iswalnum(wint_t(c)));
        if (keep)
            out.append(firmware_name, start, i - start);
        else
            out += '_';
    }
    return out.empty() ? "ZT-9" : out;
}

// The returned slot is never null. If the thread cannot be started, it already holds the failure,
// so the caller polls in the same way in both cases.
std::shared_ptr<JobSlot> file_job(FileKind kind, std::string path, std::shared_ptr<Zt9Params> params,
                                  engine::Link link) {
    auto slot = std::make_shared<JobSlot>();
    try {
        std::thread(job, kind, std::move(path), std::move(params), std::move(link), slot).detach();
    } catch (const std::system_error& e) {
        slot->put({false, fmt::format("{}: {}", kind == FileKind::Load ? "Load" : "Export", e.what())});
    }
    return slot;
}

}  // namespace zt9::plugin::editor
