// The built-in controller profiles and the user's profile folder: where it is on each platform,
// listing and reading its files, and saving a profile there.
//
// Messages about files carry the path first: "{path}: {error}". Listing collects them (a bad file
// costs only its own profile); saving returns the one that stopped it.
#pragma once

#include "zt9/map/profile.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::map {

// The stored texts of the built-in profiles, "Akai MPK mini 3" first.
std::span<const std::string_view> builtin_texts();

// The built-in profiles, read from their texts on every call.
std::vector<Profile> builtin();

enum class Platform : uint8_t { Linux, MacOS, Windows };

// The platform this program was built for (other Unix systems follow the Linux rule).
Platform host_platform();

// Gives an environment variable's value, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The user's profile folder on `platform`, from the environment that `env` gives (a variable
// counts only when set and not empty), with that platform's separators:
//   macOS    $HOME/Library/Application Support/zt9-emu/controllers
//   Linux    $XDG_CONFIG_HOME/zt9-emu/controllers, else $HOME/.config/zt9-emu/controllers
//   Windows  %APPDATA%\zt9-emu\controllers
std::optional<std::string> user_dir_for(Platform platform, const EnvLookup& env);

// The user's profile folder of this process, or none.
std::optional<std::filesystem::path> user_dir();

struct Listing {
    std::vector<Profile> profiles;
    std::vector<std::string> messages;
};

// A profile file larger than this is not read: profiles are a few kilobytes.
inline constexpr uint64_t MAX_PROFILE_FILE = 1 << 20;

// The profiles of the folder's ".json" files, in path order, and a message for each file that
// could not be read. A folder that cannot be listed gives nothing.
Listing load_dir(const std::filesystem::path& folder);

// The built-ins followed by the user's profiles; a user profile takes the place of the first
// profile of the same name.
Listing all_profiles();
Listing all_profiles_in(const std::optional<std::filesystem::path>& folder);

// Saves the profile in the user's folder (created when missing) under `Profile::file_name`, written
// whole or not at all, and gives the file's path. A file of that name that holds another profile
// (or no readable one) is kept: the profile then goes to the first free "{stem}-2.json",
// "{stem}-3.json" and so on.
Result<std::filesystem::path> save_user(const Profile& profile);
Result<std::filesystem::path> save_user_in(const std::optional<std::filesystem::path>& folder, const Profile& profile);

// The path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

}  // namespace zt9::map
