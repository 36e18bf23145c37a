// panel_shot: draws a panel (either board, any theme, a given LCD fill, lights, knobs and key
// states) into a PNG or PPM file, for looking at it and for tests.
#include "png.hpp"

#include "numparse.hpp"
#include "ppm.hpp"
#include "zt9/panel/labels.hpp"
#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zt9;

// Goes to stdout with exit status 0 for --help, and to stderr with status 2 after a bad argument.
constexpr const char* USAGE =
    "usage: panel_shot [--board zt9|kpx] [--theme ID] [--lcd RGB565|bars] [--led ID=LEVEL]... [--leds LEVEL]\n"
    "                  [--press ID]... [--enc I=CLICKS]... [--turn I=N]... [--master 0..1023]\n"
    "                  [--pad P=RRGGBB[@LEVEL]]... [--fader F=0..1023]... [--pitch N] [--mod N]\n"
    "                  [--profile FILE.json [--learn TARGET]] OUT.png|OUT.ppm\n"
    "  ZT-9: ids 0..13 buttons, 14..40 keys; encoders 0..6 in panel order; turn 7 = MASTER\n"
    "  --profile draws the ZT-9's control labels of that controller profile\n"
    "  KPX-37: ids 0..36 keys, 37..54 buttons; --enc and --turn are the knobs 0..7; pads 0..15\n";

// Because this never returns, callers can dereference an optional right after the check that leads
// here. Status 2 marks a bad command line, while a file that can't be read or written ends main
// with 1.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "error: %s\n%s", why.c_str(), USAGE);
    std::exit(2);
}

// "I=V" with I below `count`.
template <class V, class Parse>
std::pair<unsigned, V> pair_arg(std::string_view opt, std::string_view v, unsigned count, Parse parse) {
    // Splits at the first '=', so "3=0.5" gives index text "3" and value text "0.5". Parse must
    // return something testable and dereferenceable, such as an optional.
    auto eq = v.find('=');
    if (eq == std::string_view::npos) usage_error(fmt::format("{} wants INDEX=VALUE, not \"{}\"", opt, v));
    auto i = num::parse_u32(v.substr(0, eq));
    auto x = parse(v.substr(eq + 1));
    // The test for a missing index comes before *i, so a failed parse is never dereferenced. One
    // message covers a bad index, an index out of range and a bad value.
    if (!i || *i >= count || !x) usage_error(fmt::format("{}: bad value \"{}\"", opt, v));
    // The conversion to V matters where the parser's type is wider, as when --led parses a double
    // and keeps a float.
    return {*i, V(*x)};
}

// A test picture for the LCD: colour bars over a grey ramp.
std::vector<uint16_t> lcd_bars() {
    // Builds 240 rows of 240 RGB565 pixels, row by row; the bars fill rows 0 to 159 and the ramp
    // rows 160 to 239.
    std::vector<uint16_t> v(240 * 240);
    const uint16_t bars[8] = {0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, 0x0000};
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x) {
            // Eight bars of 30 pixels: x = 29 is still bar 0, x = 30 starts bar 1, and x = 239
            // gives index 7, the last one.
            uint16_t c = bars[x / 30];
            if (y >= 160) {
                // Maps x to a 5-bit grey of 0..31: x = 120 gives 16, and x = 239 gives 7648 / 240
                // = 31.
                unsigned g = unsigned(x) * 32 / 240;
                // Green has six bits in RGB565 where red and blue have five, so it takes twice the
                // value to stay grey. For g = 16 the word is 0x8410.
                c = uint16_t(g << 11 | (2 * g) << 5 | g);
            }
            v[std::size_t(y) * 240 + std::size_t(x)] = c;
        }
    return v;
}

// A failed open or write leaves the stream in a failed state, so the one test after the flush
// covers all three steps. The flush is needed for the result to include bytes still held in the
// buffer.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f.flush());
}

}  // namespace

// Options are collected first and applied to a board's state after the loop, because --board may
// come after the options that depend on it. Pads, faders and wheels are the exception: they go
// straight into the KPX-37 state, which is drawn for that board alone.
int main(int argc, char** argv) {
    std::string board = "zt9", out;
    const panel::ThemeRow* theme = &panel::THEMES[0];
    std::vector<uint16_t> lcd(240 * 240, 0);
    std::vector<std::pair<unsigned, float>> leds;
    std::optional<float> all_leds;
    std::vector<unsigned> presses;
    std::vector<std::pair<unsigned, int32_t>> encs;
    std::vector<std::pair<unsigned, uint32_t>> turns;
    uint16_t master = 0;
    std::optional<map::Profile> profile;
    std::optional<map::Target> learn;
    panel_kpx::State k;
    // The views point into argv, which outlives them, so no argument text is copied here.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Moves the loop index on to the value, so the loop doesn't read that value as an option
        // or as the output name. Each call consumes one argument, hence options call it once and
        // keep the result if they need it again. It takes the next argument even when that starts
        // with a dash.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= args.size()) usage_error(fmt::format("{} needs a value", a));
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--board") {
            board = value();
            if (board != "zt9" && board != "kpx") usage_error(fmt::format("unknown --board \"{}\"", board));
        } else if (a == "--theme") {
            auto id = value();
            theme = panel::find_theme(id);
            // An unknown id yields a null pointer; the exit below keeps it from reaching the
            // drawing code, which dereferences theme.
            if (!theme) {
                std::string ids;
                for (auto& t : panel::THEMES) ids += fmt::format("{}{}", ids.empty() ? "" : ", ", t.id);
                usage_error(fmt::format("unknown --theme \"{}\"; available: {}", id, ids));
            }
        } else if (a == "--lcd") {
            auto v = value();
            if (v == "bars") {
                lcd = lcd_bars();
            } else {
                auto c = num::parse_hex_addr(v);
                if (!c || *c > 0xFFFF) usage_error(fmt::format("--lcd wants an RGB565 value, not \"{}\"", v));
                // Replaces the whole picture, so the last --lcd on the command line wins, whether
                // it was a colour or the bars.
                lcd.assign(240 * 240, uint16_t(*c));
            }
        } else if (a == "--led") {
            // 64 is just a first bound, as the board may not be known yet. The drawing branches
            // check LED ids against the chosen board.
            leds.push_back(pair_arg<float>(a, value(), 64, num::parse_f64));
        } else if (a == "--leds") {
            auto level = num::parse_f64(value());
            if (!level) usage_error("--leds wants a level");
            all_leds = float(*level);
        } else if (a == "--press") {
            auto id = num::parse_u32(value());
            if (!id || *id >= 64) usage_error("--press wants a control id");
            presses.push_back(*id);
        } else if (a == "--enc") {
            // Eight indexes suit the KPX-37's knobs 0..7; the ZT-9 branch applies its own lower
            // limit afterwards.
            encs.push_back(pair_arg<int32_t>(a, value(), 8, num::parse_i32));
        } else if (a == "--turn") {
            turns.push_back(pair_arg<uint32_t>(a, value(), 8, num::parse_u32));
        } else if (a == "--master") {
            auto m = num::parse_u16(value());
            if (!m || *m > 1023) usage_error("--master wants 0..1023");
            master = *m;
        } else if (a == "--profile") {
            std::string path(value());
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
                return 1;
            }
            // The stream-buffer iterator takes every byte, white space included, and the empty
            // braces make the end-of-stream iterator.
            std::string json((std::istreambuf_iterator<char>(in)), {});
            auto p = map::Profile::from_json(json);
            if (!p) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), p.error().c_str());
                return 1;
            }
            profile = std::move(*p);
        } else if (a == "--learn") {
            auto t = map::Target::from_str(value());
            if (!t) usage_error(fmt::format("--learn: {}", t.error()));
            // Has an effect only together with --profile, since the label drawing is its one user.
            learn = *t;
        } else if (a == "--pad") {
            auto v = value();
            auto at = v.find('@');
            // Without an '@' the position is npos and substr takes the whole value. "3=FF8000@512"
            // is cut to "3=FF8000", giving pad 3 the colour 0xFF8000, and 512 is parsed separately
            // as its level.
            auto [p, rgb] = pair_arg<uint32_t>(a, v.substr(0, at), panel_kpx::PADS, num::parse_hex_u32);
            if (rgb > 0xFFFFFF) usage_error("--pad wants an RRGGBB colour");
            k.pad_rgb[p] = rgb;
            // A pad given without a level keeps the one it has, either the state's initial level
            // or that of an earlier --pad for the same pad.
            if (at != std::string_view::npos) {
                auto level = num::parse_u16(v.substr(at + 1));
                if (!level || *level > 1023) usage_error("--pad wants a level 0..1023 after @");
                k.pad_level[p] = *level;
            }
        } else if (a == "--fader") {
            auto [f, n] = pair_arg<uint16_t>(a, value(), panel_kpx::FADERS, num::parse_u16);
            if (n > 1023) usage_error("--fader wants 0..1023");
            k.fader[f] = n;
        } else if (a == "--pitch" || a == "--mod") {
            auto n = num::parse_u16(value());
            // The conditional yields the chosen member itself, not a copy, so the assignment lands
            // in the state.
            if (!n) usage_error(fmt::format("{} wants a wheel reading", a));
            (a == "--pitch" ? k.pitch : k.mod_wheel) = *n;
        } else if (!a.empty() && a[0] == '-') {
            // Reached after all known options have been compared, so an output name can't begin
            // with a dash.
            usage_error(fmt::format("unknown option {}", a));
        } else if (out.empty()) {
            out = a;
        } else {
            usage_error("one output file only");
        }
    }
    if (out.empty()) usage_error("no output file");

    std::vector<uint32_t> frame;
    unsigned w = 0, h = 0;
    if (board == "zt9") {
        panel::State z;
        z.lcd = lcd;
        // The common level goes in before the single ones, so --led overrides --leds whatever
        // their order on the command line.
        if (all_leds) z.led.fill(*all_leds);
        for (auto [id, level] : leds) {
            if (id >= panel::CONTROLS) usage_error(fmt::format("--led: the ZT-9 has no control {}", id));
            z.led[id] = level;
        }
        for (unsigned id : presses) {
            if (id >= panel::CONTROLS) usage_error(fmt::format("--press: the ZT-9 has no control {}", id));
            z.pressed[id] = true;
        }
        for (auto [e, clicks] : encs) {
            // The option parser lets index 7 through for the KPX-37, so the ZT-9's own limit has
            // to be checked before the array is written.
            if (e >= panel::ENCODERS) usage_error(fmt::format("--enc: the ZT-9 has no encoder {}", e));
            z.enc[e] = clicks;
        }
        for (auto [e, n] : turns) z.turn[e] = n;
        z.master = master;
        auto bg = panel::base(theme->theme);
        // The frame takes its size from the background picture, and must have it before draw is
        // handed both.
        frame.resize(bg.size());
        panel::draw(frame, bg, z, theme->theme);
        // Labels go onto the finished panel picture; drawn earlier, they would be at the mercy of
        // panel::draw, which writes the same frame.
        if (profile) labels::draw(frame, *profile, learn);
        w = panel::WIDTH;
        h = panel::HEIGHT;
    } else {
        if (profile) usage_error("the KPX-37 panel has no control labels");
        k.lcd = lcd;
        if (all_leds) k.led.fill(*all_leds);
        for (auto [id, level] : leds) {
            if (id < panel_kpx::FIRST_BUTTON || id >= panel_kpx::FIRST_BUTTON + panel_kpx::BUTTONS)
                usage_error(fmt::format("--led: the KPX-37 lights only its buttons (37..54), not {}", id));
            // LED levels are stored by button, counted from zero, while the command line uses
            // control ids. With the first button at id 37, id 40 becomes index 3.
            k.led[id - panel_kpx::FIRST_BUTTON] = level;
        }
        for (unsigned id : presses) k.pressed[id] = true;
        for (auto [i, clicks] : encs) k.knob_pos[i] = clicks;
        for (auto [i, n] : turns) k.turn[i] = n;
        auto bg = panel_kpx::base();
        frame.resize(bg.size());
        panel_kpx::draw(frame, bg, k);
        w = panel_kpx::WIDTH;
        h = panel_kpx::HEIGHT;
    }

    // The length test comes first so that size() - 4 can't wrap round on a short name. The match
    // is case-sensitive: "a.png" gives a PNG, while "a.PNG" and other endings give a PPM.
    bool as_png = out.size() >= 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    auto bytes = as_png ? panel::png(frame, w, h) : live::panel_ppm(frame, w, h);
    // The output is opened only now, so a command line rejected above leaves an existing file as
    // it was.
    if (!write_file(out, bytes)) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
