/*
 * Draws the panel of either board into a pixel buffer, writes such a frame as a picture file, and
 * starts or ends a WAV recording. A frame begins with panel_background, which fixes size and base
 * pixels; render_panel then copies the machine's state into the State of its board and has draw
 * lay it over that background. write_panel goes through both steps once per file. toggle_record is
 * independent of them: what it shares with the emulation thread is the slot, touched only under
 * its mutex.
 */
#include "picture.hpp"

#include "flash_save.hpp"
#include "machine.hpp"
#include "ppm.hpp"
#include "report.hpp"

#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace zt9::live {

namespace {

// An unknown id is no error: it gives the first theme of the table, so drawing has a theme in
// either case.
const panel::Theme& theme_of(std::string_view id) {
    const panel::ThemeRow* row = panel::find_theme(id);
    return row ? row->theme : panel::THEMES[0].theme;
}

}  // namespace

// `theme` counts for the ZT-9 only; the KPX-37 base picture takes none.
PanelFrame panel_background(bool kpx, std::string_view theme) {
    PanelFrame f;
    f.width = kpx ? panel_kpx::WIDTH : panel::WIDTH;
    f.height = kpx ? panel_kpx::HEIGHT : panel::HEIGHT;
    f.pixels = kpx ? panel_kpx::base() : panel::base(theme_of(theme));
    return f;
}

void render_panel(Machine& m, const PanelFrame& background, const Pressed& pressed, const Lights& led,
                  const KpxLights& kpx_led, const EncoderPose& enc, PanelFrame& frame, std::string_view theme) {
    const soc::Soc& soc = m.machine.soc;
    frame.width = background.width;
    frame.height = background.height;
    frame.pixels.resize(background.pixels.size());
    if (m.kpx()) {
        const auto& p = soc.periph.panel;
        panel_kpx::State st;
        st.lcd = soc.lcd.frame;
        for (size_t id = 0; id < 55 && id < p.velocities.size(); ++id) st.pressed[id] = p.velocities[id] != 0;
        st.led = kpx_led;
        std::copy_n(p.pad_colours.begin(), panel_kpx::PADS, st.pad_rgb.begin());
        // Where an Analog action puts each pad, fader and wheel.
        static constexpr unsigned PAD_SLOT[8] = {3, 0, 1, 2, 4, 6, 7, 5};
        // Pads go in groups of eight: pad 9 reads analog[8 + PAD_SLOT[1]] = analog[8], and pad 7
        // reads analog[5].
        for (unsigned pad = 0; pad < panel_kpx::PADS; ++pad) st.pad_level[pad] = p.analog[(pad / 8) * 8 + PAD_SLOT[pad % 8]];
        static constexpr unsigned FADER_INPUT[4] = {19, 16, 17, 18};
        for (unsigned f = 0; f < panel_kpx::FADERS; ++f) st.fader[f] = p.analog[FADER_INPUT[f]];
        st.pitch = p.analog[20];
        st.mod_wheel = p.analog[21];
        panel_kpx::draw(frame.pixels, background.pixels, st);
    } else {
        panel::State st;
        st.lcd = soc.lcd.frame;
        st.enc = enc;
        st.pressed = pressed;
        st.led = led;
        st.master = soc.periph.channels[4];
        panel::draw(frame.pixels, background.pixels, st, theme_of(theme));
    }
}

std::expected<void, std::string> write_panel(Machine& m, const Pressed& pressed, const Lights& led,
                                             const std::string& path, std::string_view theme) {
    auto& panel = m.machine.soc.periph.panel;
    // Taken once for both the report and the drawing, because taking restarts the count and a
    // second take would miss these levels.
    soc::kpx::LedLevels levels = panel.led_take();
    KpxLights kpx_led{};
    std::copy_n(levels.begin(), std::min(levels.size(), kpx_led.size()), kpx_led.begin());
    if (m.kpx()) {
        std::string list;
        // Lights at 0.01 or less are left out; 0.5 on light 3 and 1 on light 7 give "3:0.50
        // 7:1.00".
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
        // The recording leaves the slot under the lock but is finished after it, so the work on
        // the file does not hold up the thread that feeds the slot.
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
