// A controller profile for label drawing: each of the 14 buttons on its own CC (20 upwards) and
// the keys bound, so the overlay has a label on every button and on the keyboard.
#pragma once

#include "zt9/panel/labels.hpp"

namespace zt9::panel::test {

inline map::Profile button_profile() {
    map::Profile p;
    for (uint8_t b = 0; b < 14; ++b) {
        map::Binding x;
        x.to = map::Target::button(b);
        x.src.cc = uint8_t(20 + b);
        p.bindings.push_back(x);
    }
    map::Binding keys;
    keys.to = map::Target::keys();
    p.bindings.push_back(keys);
    return p;
}

}  // namespace zt9::panel::test
