// The run-time side of a controller profile: turns a controller's MIDI messages into panel
// actions, keeps what the controller holds, learns and removes bindings.
//
// A mapper is a plain value without locks; one thread uses it at a time. `feed` allocates nothing
// (once the caller's action list has room) except when it learns.
#pragma once

#include "zt9/map/profile.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt9::map {

// What the mapper asks its owner to do.
struct Out {
    enum class Kind : uint8_t { Button, Encoder, Pot, Midi, Record, Labels, KeysMode, Learned };

    Kind kind = Kind::Midi;
    uint8_t index = 0;     // Button: button 0..13 or panel key 14..40; Encoder: 0..6; Pot: 4 (master)
    uint8_t velocity = 0;  // Button: key strike velocity (presses of keys only)
    bool down = false;     // Button
    int32_t steps = 0;     // Encoder: clicks, negative the other way
    uint16_t value = 0;    // Pot: 0..1023
    std::array<uint8_t, 3> bytes{};  // Midi: one message for the firmware's MIDI IN
    uint8_t len = 0;                 // Midi: 1..3
    KeysMode mode = KeysMode::Panel;  // KeysMode

    static constexpr Out button(uint8_t index, uint8_t velocity, bool down) {
        return {.kind = Kind::Button, .index = index, .velocity = velocity, .down = down};
    }
    static constexpr Out encoder(uint8_t index, int32_t steps) {
        return {.kind = Kind::Encoder, .index = index, .steps = steps};
    }
    static constexpr Out pot(uint8_t index, uint16_t value) { return {.kind = Kind::Pot, .index = index, .value = value}; }
    static constexpr Out midi(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t len) {
        return {.kind = Kind::Midi, .bytes = {b0, b1, b2}, .len = len};
    }
    static constexpr Out record() { return {.kind = Kind::Record}; }
    static constexpr Out labels() { return {.kind = Kind::Labels}; }
    static constexpr Out keys_mode(KeysMode mode) { return {.kind = Kind::KeysMode, .mode = mode}; }
    static constexpr Out learned() { return {.kind = Kind::Learned}; }

    bool operator==(const Out&) const = default;
};

// "Button(21,100,down)", "Midi[90 3c 64]", ...: for logs and test reports.
std::string to_string(const Out& out);

class Mapper {
public:
    explicit Mapper(Profile profile);

    // One MIDI message (status byte first; extra bytes are ignored). Its actions are appended to
    // `out` in the order produced.
    void feed(std::span<const uint8_t> message, std::vector<Out>& out);

    // Sets the keys mode (and the profile's), letting go of held keys first when it changes;
    // always reports the mode in force.
    void set_keys_mode(KeysMode mode, std::vector<Out>& out);

    // Lets go of the notes forwarded to MIDI IN and the panel keys the controller holds.
    void release_keys(std::vector<Out>& out);
    // That, and every button the controller holds or has toggled on.
    void release_all(std::vector<Out>& out);

    // Removes every binding of the target (a key's own bindings, not a `keys` binding covering it).
    void unbind(Target target);

    // Gives a profile that bears a built-in profile's name a name of its own, so that saving the
    // edited profile does not take the built-in's place: "Generic keyboard (mine)".
    void own_copy();

    // The target waiting to be learned from the next message; none = not learning. The owner sets
    // it to start learning and clears it to cancel; the mapper clears it when it has learned.
    std::optional<Target> learn;

    // What the owners read: the profile (to save it, for the labels), the keys mode, the master
    // pot, and the controller's holds.
    const Profile& profile() const { return profile_; }
    KeysMode keys_mode() const { return keys_mode_; }
    uint16_t master() const { return master_; }
    std::optional<std::string> tag_of(Target target) const { return profile_.tag_of(target); }
    bool held(uint8_t button) const { return button < 14 && held_[button] > 0; }
    bool toggled(uint8_t button) const { return button < 14 && toggled_[button]; }
    bool key_held(uint8_t key) const { return key < PANEL_KEYS && key_held_[key] > 0; }
    // True while a function button (FX to SEQ) is held or toggled on through the controller.
    bool function_held() const;

    // Per-binding state, one entry per binding of the profile, in its order.
    std::span<const float> acc() const { return acc_; }
    std::span<const uint8_t> last() const { return last_; }

private:
    struct Msg {
        uint8_t kind, ch, d1, d2, v, len;
        bool off, note_on;
    };

    void learn_from(const Msg& m, std::vector<Out>& out);
    void dispatch(size_t i, const Msg& m, std::vector<Out>& out);
    void button(size_t i, uint8_t b, const Msg& m, std::vector<Out>& out);
    void count(uint8_t b, uint8_t value, std::vector<Out>& out);
    void keys(size_t i, const Msg& m, std::vector<Out>& out);
    float steps(size_t i, const Msg& m, Mode mode);
    bool pressed(size_t i, const Msg& m);
    void forward(const Msg& m, std::vector<Out>& out) const;
    uint8_t out_channel(uint8_t ch) const;
    void remove_binding(size_t i);

    Profile profile_;
    std::vector<float> acc_;
    std::vector<uint8_t> last_;
    std::array<std::array<uint8_t, 128>, 16> cc_values_;
    std::array<std::array<uint8_t, 128>, 16> note_route_;
    std::array<bool, 14> toggled_{};
    std::array<uint8_t, 14> held_{};
    uint16_t master_ = 900;
    KeysMode keys_mode_;
    std::array<uint8_t, PANEL_KEYS> key_held_{};
};

}  // namespace zt9::map
