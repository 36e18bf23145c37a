// The real program's window on a virtual X server of the test's own: the server (on a free
// display number), the program as a child process with that display, xdotool and ImageMagick
// through the shell, and screenshots as pixels.
#pragma once

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zt9::live::test {

using namespace std::chrono_literals;

inline bool have(const char* prog) {
    return std::system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with its standard error in a file.
struct Child {
    pid_t pid = -1;
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
          const std::string& err_path, int out_fd = -1) {
        std::vector<std::string> a = args, e = env;
        std::vector<char*> argv, envp;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (out_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // The exit status, or nothing when it has not ended within `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid > 0) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

inline std::vector<std::string> base_env() {
    std::vector<std::string> v;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.starts_with("DISPLAY=") || s.starts_with("WAYLAND_DISPLAY=") || s.starts_with("HOME=") ||
            s.starts_with("ZT9_") || s.starts_with("XDG_") || s.starts_with("ASAN_OPTIONS="))
            continue;
        v.push_back(s);
    }
    return v;
}

// A virtual X server on a free display number.
struct Xvfb {
    std::unique_ptr<Child> child;
    std::string display;
    explicit Xvfb(const TempDir& d) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // The server writes its display number to the descriptor it is given.
        child = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                 "2000x1100x24", "-nolisten", "tcp"},
                                        base_env(), d.path.string(), d / "xvfb.log", fds[1]);
        close(fds[1]);
        std::string n;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') n += c;
        close(fds[0]);
        if (!n.empty()) display = ":" + n;
    }
};

// Runs a shell command line with the display set; its standard output.
inline std::string sh(const std::string& display, const std::string& cmd) {
    std::string full = "DISPLAY=" + display + " LC_ALL=C.UTF-8 timeout 60 " + cmd;
    std::string out;
    if (FILE* p = popen(full.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A screenshot of a window as RGB pixels.
struct Shot {
    unsigned w = 0, h = 0;
    std::string rgb;
    uint32_t at(unsigned x, unsigned y) const {
        size_t i = (size_t(y) * w + x) * 3;
        return (uint32_t(uint8_t(rgb[i])) << 16) | (uint32_t(uint8_t(rgb[i + 1])) << 8) | uint8_t(rgb[i + 2]);
    }
};
inline Shot screenshot(const std::string& display, const std::string& id, const std::string& png) {
    sh(display, "import -window " + id + " " + png);
    std::string ppm = sh(display, "convert " + png + " -depth 8 ppm:- | od -An -v -tx1 | tr -d ' \\n'");
    Shot s;
    std::string bytes;
    for (size_t i = 0; i + 1 < ppm.size(); i += 2) bytes.push_back(char(std::stoi(ppm.substr(i, 2), nullptr, 16)));
    // "P6\n{w} {h}\n255\n"
    unsigned maxv = 0;
    int used = 0;
    if (std::sscanf(bytes.c_str(), "P6 %u %u %u%n", &s.w, &s.h, &maxv, &used) != 3) return {};
    s.rgb = bytes.substr(size_t(used) + 1);
    if (s.rgb.size() < size_t(s.w) * s.h * 3) return {};
    if (const char* keep = std::getenv("ZT9_TEST_SHOTS")) std::filesystem::copy_file(png, std::string(keep) + "/" +
        std::filesystem::path(png).filename().string(), std::filesystem::copy_options::overwrite_existing);
    return s;
}

inline bool wait_until(const std::function<bool()>& f, std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

inline std::string slurp_file(const std::string& p) { return read_all(p); }

inline bool near_rgb(uint32_t got, uint32_t a, uint32_t b) {
    for (int sh : {16, 8, 0}) {
        int g = int((got >> sh) & 0xFF), lo = int((a >> sh) & 0xFF), hi = int((b >> sh) & 0xFF);
        if (lo > hi) std::swap(lo, hi);
        if (g < lo - 4 || g > hi + 4) return false;
    }
    return true;
}
inline bool is_red(uint32_t c) { return (c >> 16) > 200 && ((c >> 8) & 0xFF) < 40; }
inline bool is_white(uint32_t c) { return (c >> 16) > 180 && ((c >> 8) & 0xFF) > 180 && (c & 0xFF) > 180; }
inline bool is_green(uint32_t c) { return (c >> 16) < 40 && ((c >> 8) & 0xFF) > 200; }

struct WindowRun : ::testing::Test {
    TempDir d;
    std::unique_ptr<Xvfb> x;
    void SetUp() override {
        if (!have("Xvfb") || !have("xdotool") || !have("import")) GTEST_SKIP() << "no Xvfb, xdotool or ImageMagick";
        x = std::make_unique<Xvfb>(d);
        ASSERT_FALSE(x->display.empty()) << slurp_file(d / "xvfb.log");
        std::filesystem::create_directories(d.path / "home");
    }
    std::unique_ptr<Child> live(const std::vector<std::string>& args) {
        std::vector<std::string> env = base_env();
        env.push_back("DISPLAY=" + x->display);
        env.push_back("HOME=" + (d / "home"));
        // The display's driver libraries, which SDL loads and unloads again, keep a few small
        // allocations that a leak check cannot put down to any code of ours.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
        std::vector<std::string> a{ZT9_LIVE_EXE};
        a.insert(a.end(), args.begin(), args.end());
        return std::make_unique<Child>(a, env, d.path.string(), d / "live.err");
    }
    std::string err() { return slurp_file(d / "live.err"); }
    // The program's window (the only one on this server).
    std::string find_window() { return sh(x->display, "xdotool search --sync --class zt9-live | head -1"); }
    // Waits until a screenshot of the ZT-9 window `id` (kept as `png`) has `test` true of the
    // middle of its LCD.
    bool lcd_becomes(const std::string& id, const std::string& png, bool (*test)(uint32_t)) {
        return wait_until([&] {
            Shot s = screenshot(x->display, id, d / png);
            return s.w == 1280 && test(s.at(610, 280));
        });
    }
    // Escape held for a moment: the program's exit status, or nothing when it does not end.
    std::optional<int> escape(const std::string& id, Child& p) {
        sh(x->display, "xdotool keydown --window " + id + " Escape sleep 0.2 keyup Escape");
        return p.wait_for(60s);
    }
};

}  // namespace zt9::live::test
