/*
 * Writes the names from a mapping profile onto a panel frame, beside the encoders, the master
 * knob, the buttons and the keys. Each label is cut down by panel_text, drawn centred on its
 * control's column, and its box reported to the painter if there is one. A target being learned
 * shows LEARN in another colour instead, even if the profile has no tag for it.
 */
#include "zt9/panel/labels.hpp"

#include "zt9/panel/panel.hpp"

namespace zt9::labels {

namespace {

using Kind = map::Target::Kind;

struct Place {
    float x, y;
};

// Under each knob, by encoder index of the profiles (not the panel's order).
constexpr Place ENCODER_PLACES[7] = {{250, 185}, {250, 345}, {935, 162}, {1027, 162},
                                     {1119, 162}, {1211, 162}, {110, 345}};
constexpr Place MASTER_PLACE = {110, 185};

}  // namespace

// The limit of 7 counts kept characters, so dropped ones cost nothing: "Filter 1 cutoff" becomes
// "FILTER1".
std::string panel_text(std::string_view label) {
    std::string s;
    for (unsigned char c : label) {
        if (s.size() == 7) break;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '/' || c == '.';
        if (keep) s.push_back(char(c));
    }
    return s;
}

void draw(panel::Frame frame, const map::Profile& profile, uint8_t learn_kind, uint8_t learn_index,
          panel::Painter* painter) {
    auto one = [&](map::Target t, unsigned scale, float x, float y) {
        // The master's index is ignored, since there is a single master target.
        bool learning = uint8_t(t.kind) == learn_kind && (t.kind == Kind::Master || t.index == learn_index);
        std::string s;
        if (learning) {
            s = "LEARN";
        } else {
            auto tag = profile.tag_of(t);
            if (!tag) return;
            s = panel_text(*tag);
        }
        panel::text(frame, s, scale, learning ? LEARN_COLOUR : LABEL_COLOUR, x, y);
        // These pixels change outside the painter's own drawing, so it has to be told which box
        // they touched.
        if (painter) painter->overdrawn(panel::text_box(s, scale, x, y));
    };
    for (uint8_t e = 0; e < 7; ++e) one(map::Target::encoder(e), 2, ENCODER_PLACES[e].x, ENCODER_PLACES[e].y);
    one(map::Target::master(), 2, MASTER_PLACE.x, MASTER_PLACE.y);
    for (auto& b : panel::buttons()) one(map::Target::button(b.id), 1, float(b.x + b.w / 2), float(b.y - 14));
    for (auto& k : panel::keys())
        one(map::Target::key(uint8_t(k.id - panel::BUTTONS)), 1, float(k.x + k.w / 2), float(k.y + k.h - 14));
}

void draw(panel::Frame frame, const map::Profile& profile, std::optional<map::Target> learning,
          panel::Painter* painter) {
    draw(frame, profile, learning ? uint8_t(learning->kind) : NO_LEARN, learning ? learning->index : 0, painter);
}

}  // namespace zt9::labels
