// What the window loops of both boards share beyond the header's pieces.
#include "window_loops.hpp"

#include <chrono>

namespace zt9::live {

void copy_lcd(Locked<std::vector<uint16_t>>& lcd, std::vector<uint16_t>& out) {
    {
        std::lock_guard g(lcd.mutex);
        out = lcd.value;
    }
    if (out.size() < 57600) out.resize(57600, 0);
}

void run_frames(window::Window& w, const std::function<bool(uint64_t)>& frame) {
    auto now = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    while (w.is_open() && !w.down(window::Key::Escape))
        if (!frame(now())) break;
}

}  // namespace zt9::live
