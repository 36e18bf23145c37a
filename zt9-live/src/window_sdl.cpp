// The live run's window on SDL2: the frame goes up as a streaming texture stretched over the
// window; the input state is gathered from the events of each update.
#include "window.hpp"

#include <SDL.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace zt9::live::window {

namespace {

// The key a scancode stands for: by place on the keyboard, so the piano rows stay where they are
// on any layout.
std::optional<Key> key_of(SDL_Scancode s) {
    // Both the letters of Key and SDL's letter scancodes run in alphabetical order, so the offset
    // carries over: C is 2 past A in each.
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return Key(uint8_t(Key::A) + (s - SDL_SCANCODE_A));
    // SDL places the scancode of 0 after that of 9, so the range covers 1 to 9 and the switch
    // takes 0.
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return digit(unsigned(s - SDL_SCANCODE_1) + 1);
    switch (s) {
    case SDL_SCANCODE_0: return Key::Num0;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_LSHIFT: return Key::LeftShift;
    case SDL_SCANCODE_RSHIFT: return Key::RightShift;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return Key::Apostrophe;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_PERIOD: return Key::Period;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_F1: return Key::F1;
    case SDL_SCANCODE_F2: return Key::F2;
    case SDL_SCANCODE_F3: return Key::F3;
    case SDL_SCANCODE_F4: return Key::F4;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    default: return std::nullopt;
    }
}

// Input is a snapshot: pump() replaces it in the constructor and at the end of each successful
// show(), so within one frame a key or button query keeps giving the same answer. The object owns
// the window, the renderer, the texture and one count on SDL's video subsystem.
class SdlWindow final : public Window {
public:
    SdlWindow(SDL_Window* w, SDL_Renderer* r, uint64_t frame_ns) : win_(w), ren_(r), frame_ns_(frame_ns) {
        last_ = std::chrono::steady_clock::now();
        // Gathers the events already waiting, so that the first frame has input before any show().
        pump();
    }
    ~SdlWindow() override {
        // Children go before their parents, and the subsystem last; the quit balances the init in
        // open_sdl().
        if (tex_) SDL_DestroyTexture(tex_);
        SDL_DestroyRenderer(ren_);
        SDL_DestroyWindow(win_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool is_open() override { return open_; }
    // A key tapped within one update counts as held for that update.
    bool down(Key k) override { return down_[unsigned(k)] || pressed_[unsigned(k)]; }
    // True for one update only, when the key goes down; a held key's auto-repeat does not set it
    // again.
    bool pressed(Key k) override { return pressed_[unsigned(k)]; }
    // Window coordinates kept inside the window: at a width of 400, an x of -5 reads 0 and 450
    // reads 399. size() gives at least 1, so the upper bound of the clamp never falls below 0.
    std::pair<float, float> pointer() override {
        auto [w, h] = size();
        float x = float(std::clamp(mx_, 0, int(w) - 1)), y = float(std::clamp(my_, 0, int(h) - 1));
        return {x, y};
    }
    // A click that went down and up within one update still reads as held for that update.
    bool left() override { return left_ || left_tap_; }
    bool right() override { return right_ || right_tap_; }
    // The sum of the wheel events of the last update, or nothing without one. Opposite turns can
    // cancel out to a zero pair.
    std::optional<std::pair<float, float>> wheel() override {
        if (!wheeled_) return std::nullopt;
        return std::pair{wx_, wy_};
    }
    std::pair<unsigned, unsigned> size() override {
        int w = 0, h = 0;
        SDL_GetWindowSize(win_, &w, &h);
        return {unsigned(std::max(w, 1)), unsigned(std::max(h, 1))};
    }

    // Draws the frame, waits until it is due, then gathers the input for the next one. The stride
    // counts pixels, not bytes. False means the window is closed or the drawing failed, and the
    // caller's loop should end.
    bool show(std::span<const uint32_t> pixels, unsigned width, unsigned height, unsigned stride) override {
        if (!open_) return false;
        // The texture is kept from frame to frame and made anew only when the image size changes.
        if (!tex_ || tw_ != width || th_ != height) {
            if (tex_) SDL_DestroyTexture(tex_);
            // In this format each 32-bit pixel holds red, green and blue from bit 23 down; the top
            // byte is ignored.
            tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, int(width), int(height));
            if (!tex_) return false;
            tw_ = width;
            th_ = height;
        }
        // The last row needs only its visible pixels, not a full stride: width 100, height 10 and
        // stride 128 need 128 * 9 + 100 = 1252.
        if (pixels.size() < size_t(stride) * (height - 1) + width) return false;
        // SDL wants the row pitch in bytes, four to a pixel.
        if (SDL_UpdateTexture(tex_, nullptr, pixels.data(), int(stride * 4)) != 0) return false;
        SDL_RenderClear(ren_);
        if (SDL_RenderCopy(ren_, tex_, nullptr, nullptr) != 0) return false;
        SDL_RenderPresent(ren_);
        // A late frame moves the schedule instead of being caught up. With 16 ms frames and the
        // last at 100, a frame done at 110 sleeps until 116, while one done at 130 sets the
        // schedule to 130 and the next is due at 146.
        auto due = last_ + std::chrono::nanoseconds(frame_ns_);
        auto now = std::chrono::steady_clock::now();
        if (now < due) std::this_thread::sleep_until(due);
        last_ = std::max(due, now);
        // Comes after the sleep, so that input arriving during the wait reaches the very next
        // frame.
        pump();
        return open_;
    }

    void set_title(const std::string& title) override { SDL_SetWindowTitle(win_, title.c_str()); }

private:
    void pump() {
        // Only what belongs to a single update is cleared; held keys, held buttons and the pointer
        // position carry over until an event changes them.
        pressed_.fill(false);
        left_tap_ = right_tap_ = false;
        wheeled_ = false;
        wx_ = wy_ = 0;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: open_ = false; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) open_ = false;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (auto k = key_of(e.key.keysym.scancode)) {
                    bool d = e.type == SDL_KEYDOWN;
                    // Auto-repeat sends further key-down events; they keep the key held but are
                    // not new presses.
                    if (d && !e.key.repeat) pressed_[unsigned(*k)] = true;
                    down_[unsigned(*k)] = d;
                }
                break;
            case SDL_MOUSEMOTION:
                mx_ = e.motion.x;
                my_ = e.motion.y;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                bool d = e.type == SDL_MOUSEBUTTONDOWN;
                // The button event brings its own position, so a click lands where it happened
                // even with no motion event before it.
                mx_ = e.button.x;
                my_ = e.button.y;
                if (e.button.button == SDL_BUTTON_LEFT) {
                    left_ = d;
                    // Set by the press and left alone by the release: down and up in one update
                    // leave left_ false and left_tap_ true.
                    left_tap_ |= d;
                }
                if (e.button.button == SDL_BUTTON_RIGHT) {
                    right_ = d;
                    right_tap_ |= d;
                }
                break;
            }
            case SDL_MOUSEWHEEL: {
                // With a flipped ("natural") wheel SDL reports the values negated; the sign turns
                // them back.
                float sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
#if SDL_VERSION_ATLEAST(2, 0, 18)
                // The precise values carry fractions of a notch and exist from SDL 2.0.18 on;
                // older headers offer whole notches only.
                wx_ += sign * e.wheel.preciseX;
                wy_ += sign * e.wheel.preciseY;
#else
                wx_ += sign * float(e.wheel.x);
                wy_ += sign * float(e.wheel.y);
#endif
                wheeled_ = true;
                break;
            }
            default: break;
            }
        }
    }

    SDL_Window* win_;
    SDL_Renderer* ren_;
    // Made by the first show(); null until then, or after a failed creation.
    SDL_Texture* tex_ = nullptr;
    unsigned tw_ = 0, th_ = 0;
    uint64_t frame_ns_;
    std::chrono::steady_clock::time_point last_;
    bool open_ = true;
    std::array<bool, KEY_COUNT> down_{}, pressed_{};
    int mx_ = 0, my_ = 0;
    bool left_ = false, right_ = false, left_tap_ = false, right_tap_ = false;
    bool wheeled_ = false;
    float wx_ = 0, wy_ = 0;
};

}  // namespace

// The hints come before the calls that read them. Each failure path undoes what was set up so far,
// in reverse order.
std::expected<std::unique_ptr<Window>, std::string> open_sdl(const std::string& title, const Options& o) {
    // SDL holds the screen saver off by default; this lets it run.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");  // a resized panel stays legible
    // X11 converts titles through the character type of the locale: our titles are UTF-8.
    if (const char* ct = std::setlocale(LC_CTYPE, ""); !ct || std::string_view(nl_langinfo(CODESET)) != "UTF-8")
        std::setlocale(LC_CTYPE, "C.UTF-8");
    // X11 or Wayland, whichever the session offers; never a stand-in without a screen.
    if (!std::getenv("SDL_VIDEODRIVER")) {
        // An SDL_VIDEODRIVER set by the user is left to decide. Otherwise the list names the
        // drivers whose display variable is set; with both it is "x11,wayland", so X11 is tried
        // first.
        std::string drivers;
        if (std::getenv("WAYLAND_DISPLAY")) drivers = "wayland";
        if (std::getenv("DISPLAY")) drivers = drivers.empty() ? "x11" : "x11," + drivers;
        if (drivers.empty()) return std::unexpected(std::string("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(std::string(SDL_GetError()));
    Uint32 flags = SDL_WINDOW_SHOWN | (o.resizable ? SDL_WINDOW_RESIZABLE : 0);
    SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(o.width),
                                     int(o.height), flags);
    if (!w) {
        // The text is copied before the cleanup, since later SDL calls may overwrite it.
        std::string e = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return std::unexpected(e);
    }
    SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
    // Without any renderer from the default choice, drawing falls back to the processor.
    if (!r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    if (!r) {
        std::string e = SDL_GetError();
        SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return std::unexpected(e);
    }
    // From here the window object owns both handles and the subsystem count.
    return std::unique_ptr<Window>(new SdlWindow(w, r, o.frame_ns));
}

}  // namespace zt9::live::window
