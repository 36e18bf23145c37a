#include "picture.hpp"

#include "flash_save.hpp"
#include "machine.hpp"
#include "ppm.hpp"
#include "report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace zt9::live {

namespace {

// Until the panel drawing library is built in, a plain frame: the board's face in one colour,
// the LCD at twice its size, and a row of tiles for the controls and their lights.
constexpr uint32_t FACE = 0x2A2D33;
constexpr uint32_t LCD_X = 120, LCD_Y = 120;

void blit_lcd(PanelFrame& f, std::span<const uint16_t> lcd) {
    for (uint32_t y = 0; y < 480 && LCD_Y + y < f.height; ++y)
        for (uint32_t x = 0; x < 480 && LCD_X + x < f.width; ++x) {
            uint16_t p = lcd[(y / 2) * 240 + x / 2];
            uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            f.pixels[(LCD_Y + y) * f.width + LCD_X + x] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        }
}

void tile(PanelFrame& f, uint32_t x0, uint32_t y0, uint32_t size, uint32_t colour) {
    for (uint32_t y = y0; y < y0 + size && y < f.height; ++y)
        for (uint32_t x = x0; x < x0 + size && x < f.width; ++x) f.pixels[y * f.width + x] = colour;
}

uint32_t lit(float level, bool pressed) {
    uint32_t v = uint32_t(std::clamp(level, 0.0f, 1.0f) * 255.0f);
    uint32_t base = pressed ? 0x808080 : 0x404040;
    return std::max(base >> 16, v) << 16 | ((base >> 8) & 0xFF) << 8 | (base & 0xFF);
}

}  // namespace

PanelFrame panel_background(bool kpx, std::string_view) {
    PanelFrame f;
    f.width = kpx ? 1920 : 1280;
    f.height = kpx ? 880 : 820;
    f.pixels.assign(size_t(f.width) * f.height, FACE);
    return f;
}

void render_panel(Machine& m, const PanelFrame& background, const Pressed& pressed, const Lights& led,
                  const KpxLights& kpx_led, const EncoderPose&, PanelFrame& frame, std::string_view) {
    frame = background;
    blit_lcd(frame, m.machine.soc.lcd.frame);
    const uint32_t y = 700;
    if (m.kpx()) {
        const auto& panel = m.machine.soc.periph.panel;
        for (uint32_t i = 0; i < 55; ++i) tile(frame, 40 + i * 32, y, 24, lit(0.0f, panel.velocities[i] != 0));
        for (uint32_t i = 0; i < 19; ++i) tile(frame, 40 + i * 32, y + 40, 24, lit(kpx_led[i], false));
        for (uint32_t p = 0; p < 16; ++p) tile(frame, 700 + (p % 8) * 60, 120 + (p / 8) * 60, 50, panel.pad_colours[p]);
    } else {
        for (uint32_t i = 0; i < 41; ++i) tile(frame, 40 + i * 29, y, 24, lit(led[i], pressed[i]));
    }
}

std::expected<void, std::string> write_panel(Machine& m, const Pressed& pressed, const Lights& led,
                                             const std::string& path, std::string_view theme) {
    auto& panel = m.machine.soc.periph.panel;
    soc::kpx::LedLevels levels = panel.led_take();
    KpxLights kpx_led{};
    std::copy_n(levels.begin(), std::min(levels.size(), kpx_led.size()), kpx_led.begin());
    if (m.kpx()) {
        std::string list;
        for (size_t i = 0; i < kpx_led.size(); ++i)
            if (kpx_led[i] > 0.01f) list += fmt::format("{}{}:{:.2f}", list.empty() ? "" : " ", i, kpx_led[i]);
        say("KPX-37 button LEDs: " + list);
    }
    PanelFrame bg = panel_background(m.kpx(), theme);
    PanelFrame frame;
    render_panel(m, bg, pressed, led, kpx_led, PICTURE_POSE, frame, theme);
    return write_file_whole(path, panel_ppm(frame.pixels, frame.width, frame.height));
}

}  // namespace zt9::live

namespace zt9::live {

namespace {
void err_line(const std::string& s) {
    std::string l = s + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
}
}  // namespace

void toggle_record(Locked<std::optional<wav::Wav>>& slot, std::string_view name) {
    std::optional<wav::Wav> running;
    {
        std::lock_guard g(slot.mutex);
        running = std::exchange(slot.value, std::nullopt);
    }
    if (running) {
        auto r = std::move(*running).finish();
        if (r)
            err_line("recorded " + r->string());
        else
            err_line("recording: " + r.error());
        return;
    }
    // The file is made without the lock, so the emulation thread never waits on it.
    auto w = wav::Wav::create(name);
    if (!w) {
        err_line("recording: " + w.error());
        return;
    }
    err_line("recording to " + w->path().string() + " (F3 stops)");
    std::lock_guard g(slot.mutex);
    slot.value = std::move(*w);
}

}  // namespace zt9::live
