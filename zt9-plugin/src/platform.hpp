// What the plugin needs of the operating system, behind one small layer: the
// name of a thread, and a file replaced only by a complete new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace zt9::plugin::platform {

// Names the calling thread (as debuggers and profilers show it).
void name_this_thread(const char* name);

// Writes `bytes` to a new temporary file ".tmp" + six random letters and
// digits in the target's folder, forces them to the disk and renames the file
// onto `target`. On failure the temporary file is gone and the target is
// untouched.
std::error_code replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes);

}  // namespace zt9::plugin::platform
