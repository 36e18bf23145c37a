/*
 * Models a front panel: a scan register with keys, buttons, encoders and LEDs on it, multiplexed
 * analog inputs and pad colours. latch() copies shift to latched, and the reads depend on that
 * copy: rows() derives the sense lines from it, pa_in and ph_in turn those into low port pins, and
 * adc_input takes its multiplexer setting from it. Input arrives through key() and set_analog(),
 * while led_peek() and led_take() report the brightness that the latches have counted.
 */
#include "zt9/soc/kpx.hpp"

#include <algorithm>
#include <limits>

namespace zt9::soc::kpx {

// Indexed by key; each contact is a scan line and a sense line. The first contact closes as soon
// as the key is down, the second after the delay that Panel::key works out.
const std::array<KeyContacts, KEY_COUNT> KEY_CONTACTS = {{
    {{24, 0}, {28, 2}},  // 0
    {{25, 0}, {30, 2}},
    {{26, 0}, {16, 2}},
    {{27, 0}, {18, 2}},
    {{28, 0}, {20, 2}},
    {{29, 0}, {22, 2}},  // 5
    {{30, 0}, {21, 2}},
    {{31, 0}, {19, 2}},
    {{16, 0}, {17, 2}},
    {{17, 0}, {31, 2}},
    {{19, 0}, {29, 2}},  // 10
    {{20, 0}, {27, 2}},
    {{21, 0}, {25, 2}},
    {{22, 0}, {24, 2}},
    {{18, 0}, {26, 2}},
    {{24, 1}, {26, 3}},  // 15
    {{25, 1}, {27, 3}},
    {{26, 1}, {28, 3}},
    {{27, 1}, {29, 3}},
    {{28, 1}, {30, 3}},
    {{29, 1}, {31, 3}},  // 20
    {{30, 1}, {16, 3}},
    {{31, 1}, {17, 3}},
    {{16, 1}, {18, 3}},
    {{17, 1}, {19, 3}},
    {{18, 1}, {20, 3}},  // 25
    {{19, 1}, {21, 3}},
    {{20, 1}, {25, 3}},
    {{21, 1}, {24, 3}},
    {{22, 1}, {24, 4}},
    {{29, 4}, {25, 4}},  // 30
    {{30, 4}, {26, 4}},
    {{31, 4}, {27, 4}},
    {{16, 4}, {28, 4}},
    {{17, 4}, {20, 4}},
    {{18, 4}, {22, 4}},  // 35
    {{19, 4}, {21, 4}},
}};

const std::array<Button, CONTROL_COUNT - FIRST_BUTTON> BUTTONS = {{
    {"KNOB BANK", {25, 6}},    // 37
    {"FADER BANK", {30, 6}},   // 38
    {"<", {16, 6}},            // 39
    {">", {28, 6}},            // 40
    {"OCTAVE-", {29, 6}},      // 41
    {"OCTAVE+", {26, 6}},      // 42
    {"ARP", {30, 5}},          // 43
    {"NOTE REPEAT", {29, 5}},  // 44
    {"SCALE", {25, 5}},        // 45
    {"CHORD", {27, 5}},        // 46
    {"GLOBE", {24, 5}},        // 47
    {"BT", {31, 6}},           // 48
    {"PATCH", {16, 5}},        // 49
    {"PARA", {28, 5}},         // 50
    {"FX", {31, 5}},           // 51
    {"SEQ", {26, 5}},          // 52
    {"SEQ PLAY", {24, 6}},     // 53
    {"SEQ REC", {27, 6}},      // 54
}};

const std::array<EncoderLines, ENCODER_COUNT> ENCODER_LINES = {{
    {16, 17}, {26, 27}, {24, 25}, {18, 19}, {28, 29}, {30, 31}, {20, 21}, {22, 23},
}};

// A low bit at this position of the latched word lights the LED while its group is selected. The
// two groups reuse positions: bit 2 serves entry 1 in group b and entry 6 in the other.
const std::array<LedPlace, LED_COUNT> LED_PLACES = {{
    {12, false}, {2, true},   {0, false}, {0, true},  {13, false}, {13, true}, {2, false},
    {1, false},  {9, false},  {8, false}, {11, false}, {10, false}, {1, true},  {9, true},
    {8, true},   {10, true},  {12, true}, {14, true},  {11, true},
}};

namespace {

// Multiplexer input of analog index a mod 8 within its group of eight.
constexpr std::array<uint8_t, 8> MUX_SLOT = {3, 0, 1, 2, 4, 6, 7, 5};

bool line_active(uint32_t latched, uint8_t scan) { return ((latched >> scan) & 1) == 0; }

}  // namespace

// Index 9 lies in the second group of eight: 8 + MUX_SLOT[1] = 8. The wheels table reorders 16 to
// 19, 20 to 22 map to themselves, and higher indexes have no input.
std::optional<uint8_t> analog_input_of(uint32_t index) {
    if (index < 16) return static_cast<uint8_t>((index / 8) * 8 + MUX_SLOT[index % 8]);
    if (index < 20) {
        constexpr std::array<uint8_t, 4> wheels = {19, 16, 17, 18};
        return wheels[index - 16];
    }
    if (index < 23) return static_cast<uint8_t>(index);
    return std::nullopt;
}

// The low 16 pins start high and a closed contact pulls its pin low: sense 0x04 clears bit 6.
// Sense bits 0 to 4 show here, bits 5 to 7 in ph_in.
uint32_t pa_in(uint32_t port_a_data, uint32_t sense) {
    uint32_t v = port_a_data | 0xFFFF;
    if (sense & 0x01) v &= ~(1u << 2);
    if (sense & 0x02) v &= ~(1u << 5);
    if (sense & 0x04) v &= ~(1u << 6);
    if (sense & 0x08) v &= ~(1u << 7);
    if (sense & 0x10) v &= ~(1u << 9);
    return v;
}

uint32_t ph_in(uint32_t port_h_data, uint32_t sense) {
    uint32_t v = port_h_data | 0xFFFF;
    if (sense & 0x20) v &= ~(1u << 6);
    if (sense & 0x40) v &= ~(1u << 8);
    if (sense & 0x80) v &= ~(1u << 9);
    return v;
}

Panel::Panel() {
    press_times.fill(NEVER);
    // set_analog can change inputs 20 to 22, but no index maps to 23, so that one is out of its
    // reach.
    analog[20] = 535;
    analog[21] = 629;
    analog[22] = 985;
    analog[23] = 640;
}

void Panel::latch() {
    // The copy comes first because the LED test below reads latched. An LED counts when both its
    // group select and its own bit are low; on in 3 of 4 latches of its group, led_peek gives
    // 0.75.
    latched = shift;
    bool a = ((groups >> 17) & 1) == 0;
    bool b = ((groups >> 18) & 1) == 0;
    if (a) ++scans_a;
    if (b) ++scans_b;
    for (std::size_t i = 0; i < LED_COUNT; ++i) {
        const LedPlace& p = LED_PLACES[i];
        if ((p.group_b ? b : a) && ((latched >> p.bit) & 1) == 0) ++led_counts[i];
    }
}

uint32_t Panel::rows(uint64_t now, const std::array<uint8_t, ENCODER_COUNT>& encoder_phases) const {
    // The scan lines in the tables are all 16 to 31, so with the upper half high no contact can
    // show.
    if ((latched >> 16) == 0xFFFF) return 0;
    uint32_t sense = 0;
    auto contact = [&](Contact c) {
        if (line_active(latched, c.scan)) sense |= 1u << c.sense;
    };
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        if (velocities[k] == 0) continue;
        contact(KEY_CONTACTS[k].first);
        if (now >= press_times[k]) contact(KEY_CONTACTS[k].second);
    }
    for (std::size_t i = FIRST_BUTTON; i < CONTROL_COUNT; ++i)
        if (velocities[i] != 0) contact(BUTTONS[i - FIRST_BUTTON].contact);
    for (std::size_t e = 0; e < ENCODER_COUNT; ++e) {
        uint8_t phase = encoder_phases[e] & 3;
        bool a = phase == 1 || phase == 2;
        bool b = phase == 2 || phase == 3;
        if ((a && line_active(latched, ENCODER_LINES[e].a)) ||
            (b && line_active(latched, ENCODER_LINES[e].b)))
            sense |= 1u << 7;
    }
    return sense;
}

// A nonzero state is a press, 0 a release. Buttons have a single contact and return before the
// timing. For keys, 1000 us at a clock of 48,000,000 puts the second contact 48,000 units after
// now.
void Panel::key(uint32_t index, uint8_t state, uint64_t now, uint64_t clock) {
    if (index >= CONTROL_COUNT) return;
    velocities[index] = state;
    if (index >= KEY_COUNT) return;
    if (state == 0) {
        press_times[index] = NEVER;
        return;
    }
    // Saturates short of NEVER so that a held key is never taken for an up one.
    uint64_t product = 0, at = 0;
    uint64_t delay = __builtin_mul_overflow(uint64_t{key_delay_us}, clock, &product)
                         ? NEVER
                         : product / 1'000'000;
    if (__builtin_add_overflow(now, delay, &at) || at == NEVER) at = NEVER - 1;
    press_times[index] = at;
}

void Panel::set_analog(uint32_t index, uint16_t value) {
    if (auto input = analog_input_of(index)) analog[*input] = std::min<uint16_t>(value, 1023);
}

std::optional<uint16_t> Panel::adc_input(uint32_t channel) const {
    // Bits 3 to 5 of the latched word pick one of eight inputs in the channel's group: setting 5
    // on channel 8 reads input 13.
    uint32_t s = (latched >> 3) & 7;
    switch (channel) {
    case 1: return analog[s];
    case 8: return analog[8 + s];
    case 2: return analog[16 + s];
    default: return std::nullopt;
    }
}

LedLevels Panel::led_peek() const {
    LedLevels out{};
    for (std::size_t i = 0; i < LED_COUNT; ++i) {
        uint32_t scans = LED_PLACES[i].group_b ? scans_b : scans_a;
        out[i] = scans == 0 ? 0.0f : static_cast<float>(led_counts[i]) / static_cast<float>(scans);
    }
    return out;
}

LedLevels Panel::led_take() {
    // The levels must be taken before the counters are cleared; each take thus covers the latches
    // since the one before.
    LedLevels out = led_peek();
    led_counts.fill(0);
    scans_a = 0;
    scans_b = 0;
    return out;
}

void Panel::pad_frame(std::span<const uint8_t> bytes) {
    std::size_t skip = 0;
    while (skip < bytes.size() && bytes[skip] == 0) ++skip;
    std::span<const uint8_t> s = bytes.subspan(skip);
    if (s.size() < 24) return;
    // Record of the stream that each pad takes.
    constexpr std::array<std::size_t, PAD_COUNT> record = {0, 15, 14, 13, 12, 11, 10, 9,
                                                           1, 2,  3,  4,  5,  6,  7,  8};
    for (std::size_t p = 0; p < PAD_COUNT; ++p) {
        std::size_t at = 24 * record[p];
        // The first test keeps the unsigned subtraction from wrapping. A pad whose record is cut
        // short keeps its former colour.
        if (at > s.size() || s.size() - at < 24) continue;
        uint32_t g = 0, r = 0, b = 0;
        for (std::size_t j = 0; j < 8; ++j) {
            // Each byte carries one colour bit, highest first, set when either bit of 0x30 is; the
            // order is green, red, blue. Pad 1 takes record 15, bytes 360 to 383.
            auto bit = [&](std::size_t k) { return (s[at + k] & 0x30) != 0 ? 1u : 0u; };
            g = (g << 1) | bit(j);
            r = (r << 1) | bit(8 + j);
            b = (b << 1) | bit(16 + j);
        }
        pad_colours[p] = (r << 16) | (g << 8) | b;
    }
    ++pad_frames;
}

}  // namespace zt9::soc::kpx
