// The X11 shell: a child window of the host's window, the frame shown with
// XPutImage, on a thread of its own with its own display connection.
#include "gui.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <thread>

namespace zt9::plugin::gui {

namespace {

using Clock = std::chrono::steady_clock;

// The host's calls and loop() run on different threads. The display connection, window, GC and
// pixel buffer are locals of loop(), so Xlib is used from that one thread. The two sides meet in
// the atomics and in the size fields, which size_mutex_ guards.
class X11Shell final : public Shell {
public:
    X11Shell(std::shared_ptr<editor::Editor> e, uint32_t w, uint32_t h) : editor_(std::move(e)), width_(w), height_(h) {}
    // Joins the thread before the members it reads are destroyed.
    ~X11Shell() override { stop(); }

    // A null or zero parent is refused before stop(), so a window that is already running stays as
    // it is. Otherwise the old thread is joined first, which lets parent_, quit_ and ready_ be
    // written with nobody reading them. The call then blocks until loop() reports 1 for a window
    // or 2 for a display that would not open.
    bool set_parent(const clap_window_t* parent) override {
        if (!parent || !parent->x11) return false;
        stop();
        parent_ = Window(parent->x11);
        quit_.store(false);
        ready_.store(0);
        thread_ = std::thread([this] { loop(); });
        while (ready_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ready_.load() == 1;
    }
    bool show() override {
        // Just a flag: loop() compares it with its own mapped state and does the X call itself.
        visible_.store(true);
        return thread_.joinable();
    }
    bool hide() override {
        visible_.store(false);
        return true;
    }
    // Keeps the newest size for loop() to apply on its next pass, so several calls between two
    // passes end in one XResizeWindow.
    bool set_size(uint32_t w, uint32_t h) override {
        std::lock_guard lock(size_mutex_);
        width_ = w;
        height_ = h;
        resized_ = true;
        return true;
    }

private:
    // May be called repeatedly, or with no thread started. It joins, so it must not be called from
    // the loop's own thread.
    void stop() {
        quit_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    void loop() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            ready_.store(2);
            return;
        }
        uint32_t w, h;
        {
            // Clearing resized_ here is right because the window is created with this very size.
            std::lock_guard lock(size_mutex_);
            w = width_;
            h = height_;
            resized_ = false;
        }
        int screen = DefaultScreen(d);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = BlackPixel(d, screen);
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask | LeaveWindowMask |
                           StructureNotifyMask;
        Window win = XCreateWindow(d, parent_, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask, &attrs);
        GC gc = XCreateGC(d, win, 0, nullptr);
        Visual* visual = DefaultVisual(d, screen);
        const int depth = DefaultDepth(d, screen);
        bool mapped = false;
        // File dialogs opened from this thread's frames belong to the editor's window.
        editor::set_dialog_parent(fmt::format("x11:{:x}", win));
        ready_.store(1);

        std::vector<uint32_t> pixels;
        editor::Input in;
        editor_->reopened();
        // Kept outside the Input, which is reset after each frame, so a pointer at rest still has
        // a position.
        std::optional<std::pair<float, float>> pos;
        auto next = Clock::now();
        while (!quit_.load()) {
            bool vis = visible_.load();
            if (vis != mapped) {
                if (vis)
                    XMapRaised(d, win);
                else
                    XUnmapWindow(d, win);
                mapped = vis;
                XFlush(d);
            }
            {
                std::lock_guard lock(size_mutex_);
                if (resized_) {
                    w = width_;
                    h = height_;
                    resized_ = false;
                    XResizeWindow(d, win, w, h);
                }
            }
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                switch (ev.type) {
                case ButtonPress:
                    pos = std::pair{float(ev.xbutton.x), float(ev.xbutton.y)};
                    if (ev.xbutton.button == Button1) in.down = true;
                    // X reports wheel steps as presses of buttons 4 and 5. Steps add up until a
                    // frame takes them: three up steps give 120.
                    if (ev.xbutton.button == Button4) in.scroll += 40.0f;
                    if (ev.xbutton.button == Button5) in.scroll -= 40.0f;
                    break;
                case ButtonRelease:
                    pos = std::pair{float(ev.xbutton.x), float(ev.xbutton.y)};
                    if (ev.xbutton.button == Button1) in.up = true;
                    break;
                case MotionNotify: pos = std::pair{float(ev.xmotion.x), float(ev.xmotion.y)}; break;
                default: break;
                }
                // A press and its release in one frame are taken apart: the
                // release waits for the next frame.
                if (in.down && in.up) break;
            }
            auto now = Clock::now();
            if (now >= next && mapped) {
                in.pos = pos;
                // A release that came with a press in the same frame is kept for the next one.
                bool later_up = in.down && in.up;
                if (later_up) in.up = false;
                editor_->frame_step(in, pixels, w, h, now);
                in = editor::Input{};
                // Put back after the reset, so a quick click reaches the editor as down in one
                // frame and up in the following one.
                in.up = later_up;
                present(d, win, gc, visual, depth, pixels, w, h);
                next = now + std::chrono::milliseconds(16);
            }
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // The lower bound matters because poll takes a negative timeout as "wait forever", and
            // an overdue frame gives one. The upper bound limits how late quit, visibility and
            // size changes are noticed, since they do not wake poll.
            poll(&p, 1, int(std::clamp<long long>(wait, 1, 16)));
        }
        XFreeGC(d, gc);
        XDestroyWindow(d, win);
        XCloseDisplay(d);
    }

    static void present(Display* d, Window win, GC gc, Visual* visual, int depth, std::vector<uint32_t>& pixels,
                        uint32_t w, uint32_t h) {
        // XPutImage reads w * h words from the buffer, so a shorter one must not get past here.
        if (pixels.size() < std::size_t(w) * h || w == 0 || h == 0) return;
        // 24- and 32-bit TrueColor displays take the 0x00RRGGBB words as they are.
        XImage* img = XCreateImage(d, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), w,
                                   h, 32, int(w * 4));
        if (!img) return;
        XPutImage(d, win, gc, img, 0, 0, 0, 0, w, h);
        // XDestroyImage frees the data pointer it finds, and this one belongs to the vector.
        img->data = nullptr;  // the pixels stay ours
        XDestroyImage(img);
        XFlush(d);
    }

    std::shared_ptr<editor::Editor> editor_;
    std::mutex size_mutex_;
    uint32_t width_, height_;
    bool resized_ = false;
    Window parent_ = 0;
    std::thread thread_;
    std::atomic<bool> quit_{false}, visible_{false};
    // 0 while loop() is starting, 1 once the window exists, 2 if the display could not be opened.
    std::atomic<int> ready_{0};
};

}  // namespace

std::unique_ptr<Shell> make_shell(std::shared_ptr<editor::Editor> editor, uint32_t width, uint32_t height) {
    return std::make_unique<X11Shell>(std::move(editor), width, height);
}

const char* window_api() { return CLAP_WINDOW_API_X11; }

}  // namespace zt9::plugin::gui
