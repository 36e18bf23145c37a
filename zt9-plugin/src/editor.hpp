// The plugin's editor: the whole window drawn in software each frame from the
// editor's own state, the machine thread's shared status and the parameters
// (a top bar of file and recording controls with the status line, and the
// drawn front panel played with the pointer). A window shell per platform
// shows the frame and feeds the pointer in; nothing here touches a window.
#pragma once

#include "engine.hpp"
#include "files.hpp"
#include "params.hpp"
#include "widgets.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt9::plugin::editor {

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
    std::vector<map::Profile> profiles;
    std::optional<map::Profile> profile_view;
    uint64_t view_seen = 0;
    uint32_t labels_seen = 0;
    WidgetState widgets;

    Ui() {
        analog[20] = 535;
        analog[21] = 629;
    }
};

// The editor's controls, as tests and `Editor::widget_rect` name them.
enum WidgetId : int {
    W_LOAD = 1, W_EXPORT, W_CHANNEL, W_CLOCK_LABEL, W_CLOCK, W_LEAD_LABEL, W_LEAD, W_HOSTSYNC, W_RECORD,
    W_CONTROLLER_LABEL, W_PROFILE, W_RESCAN, W_KEYS_LABEL, W_KEYS, W_LEARN, W_UNBIND, W_LABELS,
};

// A host parameter change from the editor: each change is one gesture of a
// begin, the new plain values and an end.
struct ParamEdit {
    enum class Kind : uint8_t { Begin, Value, End } kind = Kind::Value;
    Param param = Param::Master;
    double value = 0.0;
};
// Where the editor's gestures go besides the parameter itself (the plugin passes them on to the host).
using ParamSink = std::function<void(const ParamEdit&)>;

// What the frame copies from the machine thread.
struct Seen {
    std::vector<uint16_t> screen = std::vector<uint16_t>(engine::SCREEN_PIXELS, 0);
    std::array<float, 41> leds{};
    std::array<uint32_t, 16> kpx_state{};
    bool kpx = false, running = false, halted = false;
    float speed = 0.0f;
    uint64_t late = 0;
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
    // The host's side of parameter gestures (none: the parameter alone changes).
    ParamSink host_params;
    // Called when the editor stores a persisted field itself (the controller choice).
    std::function<void()> fields_changed;
    // The user's profile folder: profiles listed and learned ones saved there, the
    // remembered choice beside it.
    std::optional<std::filesystem::path> profile_dir = zt9::map::user_dir();

    // One frame: input, layout, drawing into `out` (width x height 0x00RRGGBB).
    void frame_step(const Input& in, std::vector<uint32_t>& out, unsigned width, unsigned height, Instant now);
    // The window opens again: a pointer gesture in progress is forgotten (a
    // parameter gesture it began ends).
    void reopened();

    // Where a control of the bar or the controller row was placed in the last frame.
    std::optional<Rect> widget_rect(int id) const;

    // Where the panel was last placed (window pixels) and the board drawn.
    Rect panel_rect() const { return panel_rect_; }

private:
    void send(engine::Cmd c);
    void edit(ParamEdit::Kind kind, Param p, double value = 0.0);
    void gesture(Param p, double value);
    // A drag of the ZT-9's MASTER knob in progress ends its parameter gesture.
    void end_master_drag();
    void top_bar(Widgets& w, Instant now);
    void parameter_controls(Widgets& w);
    void intake(Instant now);
    void controller_row(Widgets& w);
    void choose_profile(std::optional<map::Profile> profile);
    void panel_input(const Input& in, bool taken);
    void press(float px, float py);
    bool learn_press(int id);
    void slide(int id, float py);
    void set_master(double v);
    void draw_panel(std::vector<uint32_t>& out, unsigned width, unsigned height);

    std::shared_ptr<Zt9Params> params_;
    engine::Link link_;
    Seen seen_;
    std::optional<std::string> machine_status_;
    // The controller view as taken this frame.
    map::KeysMode keys_mode_ = map::KeysMode::Panel;
    std::optional<map::Target> learn_;
    std::array<bool, 41> held_{};
    std::array<int32_t, 7> enc_{};
    Rect panel_rect_;
    float scale_ = 1.0f;
    std::vector<uint32_t> xmap_;  // per window column of the panel rectangle: source column and weight
};

}  // namespace zt9::plugin::editor
