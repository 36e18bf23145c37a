// Which controller profile a live run uses: --map none, auto (the profile made for a plugged-in
// controller), a profile name, or a JSON file; and the matching of profiles to MIDI port names.
#pragma once

#include "zt9/map/profile.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt9::live {

// A port name or device text reduced for matching: its letters and digits in lower case, with
// every "mk" that comes before a digit removed ("MPK Mini MK3" -> "mpkmini3").
std::string norm(std::string_view name);

// The profile made for the controller on that port: the last one of the list whose `device`,
// reduced, lies within the reduced port name.
const map::Profile* pick_named(std::span<const map::Profile> profiles, std::string_view port);

// The outcome of the choice: a profile (or none), or the message that ends the run with status 2.
struct Choice {
    std::optional<map::Profile> profile;
    bool auto_map = false;
};

// The start-up choice: `ports` are the MIDI input names --midi selects, `kpx` drops the profile
// (profiles drive the ZT-9 panel only). Prints "controller profile: ..." and "controller: ..."
// lines through `report`; an error gives the text for "--map: {}".
std::variant<Choice, std::string> choose_profile(const std::string& map, std::span<const std::string> ports,
                                                 bool kpx, const std::function<void(const std::string&)>& report);

}  // namespace zt9::live
