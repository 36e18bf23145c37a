// zt9-clap-gui-host: opens a CLAP plugin's editor inside a window of its own
// on the X display and keeps the plugin playing meanwhile.
//
//   zt9-clap-gui-host --plugin FILE [--state STATE.json] [--seconds S] [--reopen-at S]
//                     [--save-state OUT.json]
//
// Lines on standard input drive it: "midi B0 14 40" plays a MIDI message (hex
// bytes) into the plugin with the next block, "reopen" closes the editor and
// opens it again, "quit" ends the run early.
//
// It prints "editor open WxH" once the editor is shown (and again after a
// reopen), a line for each parameter gesture the plugin sends the host
// ("gesture begin NAME", "param NAME = VALUE (TEXT)", "gesture end NAME"),
// then runs until the time is up.
#include "host.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace zt9::clap_host;
using Clock = std::chrono::steady_clock;

namespace {

bool open_editor(Instance& in, const clap_plugin_gui_t* gui, Window parent) {
    const clap_plugin_t* p = in.plugin;
    if (!gui->is_api_supported(p, CLAP_WINDOW_API_X11, false) || !gui->create(p, CLAP_WINDOW_API_X11, false)) {
        fmt::print(stderr, "error: the plugin opens no embedded X11 editor\n");
        return false;
    }
    uint32_t w = 0, h = 0;
    if (!gui->get_size(p, &w, &h)) return fmt::print(stderr, "error: no editor size\n"), false;
    clap_window_t win{};
    win.api = CLAP_WINDOW_API_X11;
    win.x11 = parent;
    if (!gui->set_parent(p, &win) || !gui->show(p)) return fmt::print(stderr, "error: the editor did not open\n"), false;
    fmt::print("editor open {}x{}\n", w, h);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin, state, save_state;
    double seconds = 5.0, reopen_at = -1.0;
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
        else return fmt::print(stderr, "unknown option {}\n", a), 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return fmt::print(stderr, "error: no X display\n"), 1;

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

    uint32_t w = 960, h = 660;
    gui->get_size(in.plugin, &w, &h);
    int screen = DefaultScreen(d);
    Window parent = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, BlackPixel(d, screen),
                                        BlackPixel(d, screen));
    XStoreName(d, parent, "zt9 editor host");
    XMapRaised(d, parent);
    XSync(d, False);

    // The parameters' names by id, for the lines of the editor's gestures.
    std::map<clap_id, std::string> names;
    for (uint32_t i = 0; in.params && i < in.params->count(in.plugin); ++i) {
        clap_param_info_t info{};
        if (in.params->get_info(in.plugin, i, &info)) names[info.id] = info.name;
    }
    auto print_param_events = [&] {
        for (auto& e : in.take_param_events()) {
            const std::string& n = names.count(e.id) ? names[e.id] : "?";
            if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) fmt::print("gesture begin {}\n", n);
            else if (e.type == CLAP_EVENT_PARAM_GESTURE_END) fmt::print("gesture end {}\n", n);
            else fmt::print("param {} = {} ({})\n", n, e.value, in.param_text(e.id, e.value));
            std::fflush(stdout);
        }
    };

    // Commands from standard input, read on a thread of their own (left behind at the end).
    std::mutex cmd_mutex;
    std::deque<std::string> commands;
    std::vector<std::array<uint8_t, 3>> midi;
    std::thread([&cmd_mutex, &commands] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(cmd_mutex);
            commands.push_back(line);
        }
    }).detach();

    std::atomic<bool> quit{false};
    std::thread audio([&] {
        run_audio(
            host, in, 48000, 512, [&](uint64_t) { return !quit.load(); },
            [&](uint64_t, EventList& ev) {
                std::lock_guard lock(cmd_mutex);
                for (auto& m : midi) ev.midi(0, m[0], m[1], m[2]);
                midi.clear();
            },
            [&](uint64_t) { print_param_events(); });
    });

    bool ok = open_editor(in, gui, parent);
    auto start = Clock::now();
    bool reopened = reopen_at < 0, done = false;
    auto reopen = [&] {
        gui->hide(in.plugin);
        gui->destroy(in.plugin);
        fmt::print("editor closed\n");
        ok = open_editor(in, gui, parent);
    };
    while (ok && !done && Clock::now() - start < std::chrono::duration<double>(seconds)) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
        if (!reopened && Clock::now() - start >= std::chrono::duration<double>(reopen_at)) {
            reopened = true;
            reopen();
        }
        std::deque<std::string> now;
        {
            std::lock_guard lock(cmd_mutex);
            now.swap(commands);
        }
        for (auto& c : now) {
            std::istringstream words(c);
            std::string verb;
            words >> verb;
            if (verb == "reopen") {
                reopen();
            } else if (verb == "quit") {
                done = true;
            } else if (verb == "midi") {
                std::array<uint8_t, 3> m{};
                std::string byte;
                for (std::size_t i = 0; i < 3 && words >> byte; ++i) m[i] = uint8_t(std::stoul(byte, nullptr, 16));
                std::lock_guard lock(cmd_mutex);
                midi.push_back(m);
            } else if (!verb.empty()) {
                fmt::print(stderr, "unknown command {}\n", verb);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    XDestroyWindow(d, parent);
    XCloseDisplay(d);
    return ok ? 0 : 1;
}
