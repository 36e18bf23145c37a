/*
 * Opens one window sized for the board and hands it, with the run's shared records, to that
 * board's frame loop. The call blocks there until the loop ends; a window that cannot open costs
 * one progress line and an early return.
 */
#include "window_run.hpp"

#include "report.hpp"
#include "window_loops.hpp"

#include "zt9/panel/theme.hpp"

namespace zt9::live {

void run_window(const Opts& opts, const LiveRun& run, const WindowOpener& open) {
    const std::string& name = opts.firmware_name;
    window::Options wo;
    wo.width = run.kpx ? panel_kpx::WIDTH : panel::WIDTH;
    wo.height = run.kpx ? panel_kpx::HEIGHT : panel::HEIGHT;
    wo.resizable = run.kpx;
    auto w = open(run.kpx ? kpx_title(name) : zt9_title(name), wo);
    if (!w) {
        progress("window: " + w.error());
        return;
    }
    WindowRecords rec{run.actions, run.lcd, run.leds, run.pads, run.status, run.recording};
    if (run.kpx) {
        KpxLoop loop(name, rec);
        run_kpx_window(**w, loop);
    } else {
        // A theme name that is not found gives the first theme.
        const panel::ThemeRow* row = panel::find_theme(opts.theme);
        Zt9Loop loop(name, row ? row->theme : panel::THEMES[0].theme, rec, run.master, run.ctl);
        run_zt9_window(**w, loop);
    }
}

}  // namespace zt9::live
