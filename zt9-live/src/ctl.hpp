// The controller glue: the computer's MIDI inputs, each message either straight to the emulated
// DIN MIDI input or through the active controller profile; what the profile's mapper emits as
// input for the chip or as commands for the window; the window's view of controller activity, and
// the controller functions of the window (learning, unbinding, the keys mode).
#pragma once

#include "midi_io.hpp"

#include "zt9/map/mapper.hpp"
#include "zt9/map/profile.hpp"
#include "zt9/panel/draw.hpp"
#include "zt9/panel/panel.hpp"
#include "zt9/soc/action.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt9::live {

// Where the glue sends input for the chip: the machine's action channel (never blocks).
using ActionSink = std::function<void(const soc::periph::Action&)>;
// Where a line for standard error goes (without its line feed): `progress` in the program.
using Lines = std::function<void(const std::string&)>;

namespace ctl {

// A command for the window.
struct Ui {
    enum class Kind : uint8_t { Record, Labels, Keys, Learned };
    Kind kind = Kind::Record;
    map::KeysMode mode = map::KeysMode::Panel;  // Keys
    bool operator==(const Ui&) const = default;
};

// What the window takes from the controller each frame.
struct CtlView {
    std::vector<Ui> ui;
    std::optional<uint16_t> master;
    std::array<int32_t, 7> turns{};  // SELECT, PRESETS, ALGORITHM, KNOB1..KNOB4
    std::array<uint8_t, 41> held{};
};

// The panel slot of encoder n in `turns`.
inline constexpr std::array<uint8_t, 7> TURN_SLOT = {0, 2, 3, 4, 5, 6, 1};

// "panel keys", "MIDI IN", "auto".
std::string_view keys_text(map::KeysMode mode);

// A short text of a channel message for the log ("on  ch1 C4 (60) v100"); empty for others.
std::string name_of(std::span<const uint8_t> message);

// Carries out one output of the mapper.
void apply(const map::Out& out, const ActionSink& actions, CtlView& view, uint8_t midi_ch);

// The description of an output in a --midi-log line ("button PLAY down", "KNOB1 +2").
std::string describe(const map::Out& out);

// The controller state shared between the window and the MIDI input threads. Lock order: the
// mapper before the view.
struct Ctl {
    Ctl(std::optional<map::Profile> profile, uint8_t midi_ch, bool auto_map, bool midi_log);

    std::mutex mapper_lock;
    map::Mapper mapper;
    std::mutex view_lock;
    CtlView view;
    uint8_t midi_ch = 0;
    bool mapped = false;
    bool auto_map = false;
    bool midi_log = false;
    Lines log;  // the --midi-log lines

    // One message of a mapped input through the profile.
    void feed(std::span<const uint8_t> message, const ActionSink& actions);

    // The label overlay over a ZT-9 panel frame: what drives each control, and the control being
    // learned; each label is reported to the painter that drew the frame, if any.
    void draw_labels(panel::Frame frame, panel::Painter* painter = nullptr);

private:
    std::vector<map::Out> outs_;  // under the mapper's lock
};

// Routes one message of an input: through the profile when the input is mapped (system exclusive
// excepted), else byte by byte to the DIN input, with the channel forced by --midi-ch.
void route(std::span<const uint8_t> message, bool mapped, Ctl& ctl, const ActionSink& actions);

// ---------------------------------------------------------------------- the window's side

// Posts a status note (printed and shown in the window title).
using Post = std::function<void(const std::string&)>;
// Saves a profile in the user's folder: the file's path, or the error.
using Save = std::function<map::Result<std::string>(const map::Profile&)>;

// The profile target of a control of the panel (encoders in panel order: SELECT, PRESETS,
// ALGORITHM, KNOB1..KNOB4).
map::Target target_of(const panel::Hit& hit);

// Right-click on a control (as a profile target): starts or cancels learning it. True when the
// label overlay should be switched on.
bool learn_click(Ctl& ctl, map::Target target, const Post& post);
// Delete or Backspace: unbinds the control being learned and saves the profile.
void unbind_key(Ctl& ctl, const Save& save, const Post& post);
// F2: the next keys mode.
void next_keys_mode(Ctl& ctl, const ActionSink& actions, const Post& post);
// A learned profile to save (the frame's `Ui::Learned`).
void save_learned(Ctl& ctl, const Save& save, const Post& post);
// What the window takes from the view once a frame: the encoder clicks and MASTER value since
// the last frame and the queued commands (taken out), and the controls the controller holds.
CtlView take_view(Ctl& ctl);

// Saves a profile in the user's profile folder (zt9-map's `save_user`): the file's path.
map::Result<std::string> save_in_user_folder(const map::Profile& profile);

// The window title's part: " | {profile} · keys: {mode}" while a profile is active.
std::string title_part(Ctl& ctl);

}  // namespace ctl

// The names of the client's ports that --midi `want` selects ("all": every one; else those whose
// name holds it, without regard to case), in listing order; unnamed ports left out.
std::vector<std::string> midi_input_names(MidiInClient& client, const std::string& want);

// Opens the inputs --midi selects with their "MIDI in: ..." lines; the caller keeps the
// connections until the run ends. Under --map auto an input goes through the profile only when
// the profile is the one made for its port.
std::vector<std::unique_ptr<MidiConnection>> midi_inputs(MidiSystem& midi, const std::string& want,
                                                         std::shared_ptr<ctl::Ctl> ctl, ActionSink actions,
                                                         const Lines& report);

}  // namespace zt9::live
