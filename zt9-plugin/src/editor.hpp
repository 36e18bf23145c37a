// The plugin's editor: the whole window drawn in software each frame from the
// editor's own state, the machine thread's shared status and the parameters
// (a top bar of file and recording controls with the status line, and the
// drawn front panel played with the pointer). A window shell per platform
// shows the frame and feeds the pointer in; nothing here touches a window.
#pragma once

#include "engine.hpp"
#include "files.hpp"
#include "params.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt9::plugin::editor {

using Instant = std::chrono::steady_clock::time_point;

// The pointer as the shell saw it since the last frame.
struct Input {
    std::optional<std::pair<float, float>> pos;  // window pixels
    bool down = false, up = false;               // primary button went down / up this frame
    float scroll = 0.0f;                         // vertical scroll this frame (40 per encoder step)
};

struct Drag {
    int id = -1;
    float last_y = 0.0f;
    float remainder = 0.0f;
    int held = -1;
};

// The editor's own state; it survives closing and reopening the window.
struct Ui {
    std::vector<uint32_t> base, frame;
    bool base_is_kpx = false;
    std::string message;
    std::optional<Instant> message_until;
    std::array<bool, 64> pressed{};
    std::array<int32_t, 8> turns{};
    std::array<uint32_t, 9> highlight{};
    std::optional<Drag> drag;
    float wheel = 0.0f;
    std::array<uint16_t, 23> analog{};
    bool learning = false, show_labels = false;
    std::optional<std::pair<FileKind, std::shared_ptr<DialogSlot>>> dialog;
    std::shared_ptr<JobSlot> job;

    Ui() {
        analog[20] = 535;
        analog[21] = 629;
    }
};

// What the frame copies from the machine thread.
struct Seen {
    std::vector<uint16_t> screen = std::vector<uint16_t>(engine::SCREEN_PIXELS, 0);
    std::array<float, 41> leds{};
    std::array<uint32_t, 16> kpx_state{};
    bool kpx = false, running = false, halted = false;
    float speed = 0.0f;
    uint64_t late = 0;
};

// A placed rectangle in window pixels.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The panel's placement in an area: scaled to fit with its aspect kept, centred.
Rect place(Rect area, unsigned panel_w, unsigned panel_h);

// The status line's text (first rule that applies).
std::string status_line(const std::string& message, const std::optional<std::string>& machine_status,
                        const Seen& s);
// The Record button's label.
std::string record_label(bool recording, uint64_t frames);

// The strike time of a KPX-37 key clicked at `x` (0 top edge .. 1 bottom edge).
uint32_t velocity(float x);

// The editor: its state and what it draws into. `frame_step` runs on the
// shell's thread only.
class Editor {
public:
    Editor(std::shared_ptr<Zt9Params> params, engine::Link link);

    Ui ui;
    // The file chooser; tests put their own in.
    Picker picker = desktop_picker;

    // One frame: input, layout, drawing into `out` (width x height 0x00RRGGBB).
    void frame_step(const Input& in, std::vector<uint32_t>& out, unsigned width, unsigned height, Instant now);
    // The window opens again: a pointer gesture in progress is forgotten.
    void reopened() { ui.drag.reset(); }

    // Where the panel was last placed (window pixels) and the board drawn.
    Rect panel_rect() const { return panel_rect_; }

private:
    void send(engine::Cmd c);
    void top_bar(const Input& in, std::vector<uint32_t>& out, unsigned width, Instant now);
    void panel_input(const Input& in);
    void press(float px, float py);
    void slide(int id, float py);
    void set_master(double v);
    void draw_panel(std::vector<uint32_t>& out, unsigned width, unsigned height);

    std::shared_ptr<Zt9Params> params_;
    engine::Link link_;
    Seen seen_;
    std::optional<std::string> machine_status_;
    Rect panel_rect_;
    float scale_ = 1.0f;
    std::vector<uint32_t> xmap_;  // per window column of the panel rectangle: source column and weight
};

}  // namespace zt9::plugin::editor
