// The Windows shell: a child window of the host's window, created on the
// host's GUI thread and driven by a window timer there. Each tick runs the
// editor's frame step at the editor's own (logical) size and shows the frame
// with StretchDIBits, stretched to the window's physical pixels when the
// host has set a scale. The pointer comes in as window messages.
#include "gui.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace zt9::plugin::gui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT_PTR FRAME_TIMER = 1;
constexpr UINT FRAME_MS = 16;
constexpr wchar_t CLASS_NAME[] = L"zt9-editor";

// This file's module (the plugin file), whose window class the editor uses.
HINSTANCE module() {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module), &m);
    return m;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The window class lives while an editor window may exist: a class a plugin
// file leaves registered would outlive the file's code when the host unloads it.
// Only the host's GUI thread registers and unregisters it.
int class_users = 0;

bool class_acquire() {
    if (class_users++ > 0) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = module();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = CLASS_NAME;
    if (RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return true;
    --class_users;
    return false;
}

void class_release() {
    if (--class_users == 0) UnregisterClassW(CLASS_NAME, module());
}

class Win32Shell final : public Shell {
public:
    Win32Shell(std::shared_ptr<editor::Editor> e, uint32_t w, uint32_t h)
        : editor_(std::move(e)), width_(w), height_(h) {}
    ~Win32Shell() override { close(); }

    bool set_parent(const clap_window_t* parent) override {
        if (!parent || !parent->win32) return false;
        close();
        if (!class_acquire()) return false;
        has_class_ = true;
        auto [pw, ph] = physical();
        hwnd_ = CreateWindowExW(0, CLASS_NAME, L"ZT-9", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, int(pw),
                                int(ph), static_cast<HWND>(parent->win32), nullptr, module(), this);
        if (!hwnd_) {
            close();
            return false;
        }
        editor_->reopened();
        in_ = editor::Input{};
        pos_.reset();
        held_ = false;
        SetTimer(hwnd_, FRAME_TIMER, FRAME_MS, nullptr);
        return true;
    }
    bool show() override {
        if (!hwnd_) return false;
        ShowWindow(hwnd_, SW_SHOWNA);
        return true;
    }
    bool hide() override {
        if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
        return true;
    }
    bool set_size(uint32_t w, uint32_t h) override {
        width_ = w;
        height_ = h;
        if (hwnd_) {
            auto [pw, ph] = physical();
            SetWindowPos(hwnd_, nullptr, 0, 0, int(pw), int(ph), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return true;
    }
    bool set_scale(double scale) override {
        if (!(scale >= 0.5 && scale <= 8.0)) return false;
        scale_ = scale;
        return set_size(width_, height_);
    }
    double scale() const override { return scale_; }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_TIMER:
            if (wp == FRAME_TIMER) step(true);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            present(dc);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 1;  // the frame covers the whole window
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Two presses, or a press after a release, in one frame are taken apart.
            if (in_.down || in_.up) step(false);
            point(lp);
            in_.down = true;
            held_ = true;
            SetCapture(hwnd_);
            SetFocus(hwnd_);  // the wheel goes to the window with the focus
            return 0;
        case WM_LBUTTONUP:
            // A release that comes with its press in one frame waits for the next.
            if (in_.down || in_.up) step(false);
            point(lp);
            in_.up = true;
            held_ = false;
            if (GetCapture() == hwnd_) ReleaseCapture();
            return 0;
        case WM_MOUSEMOVE:
            // A press is seen where it happened, not where the pointer went next.
            if (in_.down) step(false);
            point(lp);
            return 0;
        case WM_MOUSEWHEEL:
            // One notch (120) is one step of the X11 wheel's 40.
            in_.scroll += float(GET_WHEEL_DELTA_WPARAM(wp)) * 40.0f / float(WHEEL_DELTA);
            return 0;
        case WM_CAPTURECHANGED:
            // Capture taken away mid-gesture: the button counts as released.
            if (HWND(lp) != hwnd_ && held_) {
                if (in_.down || in_.up) step(false);
                in_.up = true;
                held_ = false;
            }
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
            // The editor takes no keys: they go on to the host's window, so its
            // shortcuts keep working while the editor has the focus (once: a
            // host that hands them back to the focus window gets the default).
            if (HWND parent = GetParent(hwnd_); parent && !passing_keys_) {
                passing_keys_ = true;
                LRESULT r = SendMessageW(parent, msg, wp, lp);
                passing_keys_ = false;
                return r;
            }
            break;
        case WM_SETCURSOR:
            if (LOWORD(lp) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
                return TRUE;
            }
            break;
        case WM_NCDESTROY: {
            // The host destroyed its window (and ours with it) before closing the editor.
            HWND h = hwnd_;
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            return DefWindowProcW(h, msg, wp, lp);
        }
        default: break;
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

    void attach(HWND hwnd) { hwnd_ = hwnd; }

private:
    std::pair<uint32_t, uint32_t> physical() const {
        return {uint32_t(std::lround(width_ * scale_)), uint32_t(std::lround(height_ * scale_))};
    }

    void point(LPARAM lp) {
        // Window pixels to the editor's own: the frame is drawn at the logical size.
        float x = float(short(LOWORD(lp))) / float(scale_), y = float(short(HIWORD(lp))) / float(scale_);
        pos_ = std::pair{x, y};
    }

    // One frame step with the input collected so far, shown at once.
    void step(bool timer) {
        if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
        auto now = Clock::now();
        // A window timer can fire late or twice in a row; frames stay about 16 ms apart.
        if (timer && last_ && now - *last_ < std::chrono::milliseconds(FRAME_MS / 2) && !in_.down && !in_.up &&
            in_.scroll == 0.0f)
            return;
        in_.pos = pos_;
        editor_->frame_step(in_, pixels_, width_, height_, now);
        frame_w_ = width_;
        frame_h_ = height_;
        in_ = editor::Input{};
        last_ = now;
        if (HDC dc = GetDC(hwnd_)) {
            present(dc);
            ReleaseDC(hwnd_, dc);
        }
    }

    void present(HDC dc) {
        if (frame_w_ == 0 || frame_h_ == 0 || pixels_.size() < std::size_t(frame_w_) * frame_h_) return;
        RECT rc;
        GetClientRect(hwnd_, &rc);
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
        bmi.bmiHeader.biWidth = LONG(frame_w_);
        bmi.bmiHeader.biHeight = -LONG(frame_h_);  // top row first
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;  // 0x00RRGGBB words are the DIB's B, G, R, 0 bytes
        bmi.bmiHeader.biCompression = BI_RGB;
        const int dw = rc.right - rc.left, dh = rc.bottom - rc.top;
        // Scaled frames are stretched by pixel replication: the smoothing modes
        // cost too much per frame on some systems (wine's takes seconds).
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, dw, dh, 0, 0, int(frame_w_), int(frame_h_), pixels_.data(), &bmi, DIB_RGB_COLORS,
                      SRCCOPY);
    }

    void close() {
        if (hwnd_) {
            KillTimer(hwnd_, FRAME_TIMER);
            if (GetCapture() == hwnd_) ReleaseCapture();
            HWND h = hwnd_;
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            DestroyWindow(h);
        }
        if (has_class_) {
            has_class_ = false;
            class_release();
        }
    }

    std::shared_ptr<editor::Editor> editor_;
    uint32_t width_, height_;  // the editor's own size; the window is this times the scale
    double scale_ = 1.0;
    HWND hwnd_ = nullptr;
    bool has_class_ = false;
    bool held_ = false;  // the primary button is down in our window
    bool passing_keys_ = false;
    editor::Input in_;
    std::optional<std::pair<float, float>> pos_;
    std::vector<uint32_t> pixels_;
    uint32_t frame_w_ = 0, frame_h_ = 0;
    std::optional<Clock::time_point> last_;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* shell = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
        shell->attach(hwnd);
    }
    auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!shell) return DefWindowProcW(hwnd, msg, wp, lp);
    return shell->handle(msg, wp, lp);
}

}  // namespace

std::unique_ptr<Shell> make_shell(std::shared_ptr<editor::Editor> editor, uint32_t width, uint32_t height) {
    return std::make_unique<Win32Shell>(std::move(editor), width, height);
}

const char* window_api() { return CLAP_WINDOW_API_WIN32; }

}  // namespace zt9::plugin::gui
