// The plugin's side of the controller profiles: the choice kept in the host
// state, the view the editor reads, and the remembered choice that a project
// without one starts with.
#pragma once

#include "zt9/map/folders.hpp"
#include "zt9/map/profile.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zt9::plugin::map {

using zt9::map::KeysMode;
using zt9::map::Profile;
using zt9::map::Target;

// The controller-profile choice of an instance or project.
struct Controller {
    bool chosen = false;
    std::optional<Profile> profile;

    // {"chosen":...,"profile":...} compactly; empty text if it cannot be written.
    std::string to_json() const;
    // None when the text is not such a record or its profile is refused.
    static std::optional<Controller> from_json(std::string_view text);
};

// What the machine thread publishes for the editor.
struct MapView {
    std::optional<Profile> profile;
    std::optional<Profile> learned;
    std::optional<std::string> status;
    uint64_t version = 0;
    std::array<int32_t, 7> enc{};
    uint32_t labels = 0;
    std::optional<Target> learn;
    std::array<bool, 41> held{};
    KeysMode keys_mode = KeysMode::Panel;
};

// The remembered choice: the file "plugin-controller.txt" beside the user's
// profile folder, holding the chosen profile's name (empty: Off).
std::optional<std::filesystem::path> last_file();
std::optional<std::filesystem::path> last_file_for(const std::optional<std::filesystem::path>& profile_dir);
void remember(const std::optional<Profile>& profile);
void remember_in(const std::optional<std::filesystem::path>& file, const std::optional<Profile>& profile);

struct LastChoice {
    enum class Kind : uint8_t { Nothing, Off, Profile } kind = Kind::Nothing;
    std::optional<Profile> profile;
};
LastChoice last_choice();
LastChoice last_choice_in(const std::optional<std::filesystem::path>& profile_dir);

}  // namespace zt9::plugin::map
