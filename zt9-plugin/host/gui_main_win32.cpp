// zt9-clap-gui-host.exe: the Windows form of the editor test host. It opens a
// CLAP plugin's editor inside a top-level window of its own at the screen's
// top left corner, runs the window's messages on its main thread (the
// plugin's GUI thread) and keeps the plugin playing on an audio thread.
//
//   zt9-clap-gui-host.exe --plugin FILE [--state STATE.json] [--seconds S] [--reopen-at S]
//                         [--scale F] [--stop-file F] [--save-state OUT.json]
//
// It runs for the seconds given, or until the stop file appears. It prints "editor open WxH" once the editor is shown (and again after a
// reopen), and "host window disabled" / "host window enabled" when a window
// the editor opened (its file dialog) takes and gives back the input of the
// host's window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "host.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace zt9::clap_host;
using Clock = std::chrono::steady_clock;

namespace {

void say(const std::string& line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

bool open_editor(Instance& in, const clap_plugin_gui_t* gui, HWND parent, double scale) {
    const clap_plugin_t* p = in.plugin;
    if (!gui->is_api_supported(p, CLAP_WINDOW_API_WIN32, false) || !gui->create(p, CLAP_WINDOW_API_WIN32, false)) {
        fmt::print(stderr, "error: the plugin opens no embedded Win32 editor\n");
        return false;
    }
    if (scale != 1.0 && !gui->set_scale(p, scale)) return fmt::print(stderr, "error: scale refused\n"), false;
    uint32_t w = 0, h = 0;
    if (!gui->get_size(p, &w, &h)) return fmt::print(stderr, "error: no editor size\n"), false;
    SetWindowPos(parent, nullptr, 0, 0, int(w), int(h), SWP_NOMOVE | SWP_NOZORDER);
    clap_window_t win{};
    win.api = CLAP_WINDOW_API_WIN32;
    win.win32 = parent;
    if (!gui->set_parent(p, &win) || !gui->show(p)) return fmt::print(stderr, "error: the editor did not open\n"), false;
    say(fmt::format("editor open {}x{}", w, h));
    return true;
}

LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ENABLE) say(wp ? "host window enabled" : "host window disabled");
    if (msg == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string stop_file;

// Runs the thread's window messages until the instant (or the stop file).
void pump_until(Clock::time_point until) {
    while (Clock::now() < until) {
        std::error_code ec;
        if (!stop_file.empty() && std::filesystem::exists(stop_file, ec)) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin, state, save_state;
    double seconds = 5.0, reopen_at = -1.0, scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return fmt::print(stderr, "usage: zt9-clap-gui-host --plugin FILE [--state F] [--seconds S]\n"), 2;
        ++i;
        if (a == "--plugin") plugin = v;
        else if (a == "--state") state = v;
        else if (a == "--save-state") save_state = v;
        else if (a == "--seconds") seconds = std::stod(v);
        else if (a == "--reopen-at") reopen_at = std::stod(v);
        else if (a == "--scale") scale = std::stod(v);
        else if (a == "--stop-file") stop_file = v;
        else return fmt::print(stderr, "unknown option {}\n", a), 2;
    }

    auto lib = Library::open(plugin);
    if (!lib) return fmt::print(stderr, "error: {}\n", lib.error()), 1;
    Host host;
    auto made = Instance::create(**lib, host);
    if (!made) return fmt::print(stderr, "error: {}\n", made.error()), 1;
    Instance& in = **made;
    if (!state.empty() && !in.load_state(read_file(state))) return fmt::print(stderr, "error: state refused\n"), 1;
    if (!in.activate(48000, 512)) return fmt::print(stderr, "error: activation failed\n"), 1;
    auto* gui = static_cast<const clap_plugin_gui_t*>(in.plugin->get_extension(in.plugin, CLAP_EXT_GUI));
    if (!gui) return fmt::print(stderr, "error: the plugin has no editor\n"), 1;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = parent_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"zt9-editor-host";
    RegisterClassExW(&wc);
    // A window without frame or caption: its client area is the screen's top left corner.
    HWND parent = CreateWindowExW(0, wc.lpszClassName, L"zt9 editor host", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 960,
                                  660, nullptr, nullptr, wc.hInstance, nullptr);
    if (!parent) return fmt::print(stderr, "error: no host window\n"), 1;
    ShowWindow(parent, SW_SHOW);
    SetForegroundWindow(parent);
    UpdateWindow(parent);

    std::atomic<bool> quit{false};
    std::thread audio([&] {
        run_audio(
            host, in, 48000, 512, [&](uint64_t) { return !quit.load(); }, [](uint64_t, EventList&) {},
            [](uint64_t) {});
    });

    bool ok = open_editor(in, gui, parent, scale);
    auto start = Clock::now();
    auto at = [&](double s) { return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    if (ok && reopen_at >= 0 && reopen_at < seconds) {
        pump_until(at(reopen_at));
        gui->hide(in.plugin);
        gui->destroy(in.plugin);
        say("editor closed");
        InvalidateRect(parent, nullptr, TRUE);
        ok = open_editor(in, gui, parent, scale);
    }
    if (ok) pump_until(at(seconds));
    if (ok) {
        gui->hide(in.plugin);
        gui->destroy(in.plugin);
    }
    quit.store(true);
    audio.join();
    if (!save_state.empty()) {
        auto s = in.save_state();
        if (!s) return fmt::print(stderr, "error: no state saved\n"), 1;
        std::ofstream(save_state, std::ios::binary) << *s;
    }
    in.deactivate();
    made->reset();
    DestroyWindow(parent);
    return ok ? 0 : 1;
}
