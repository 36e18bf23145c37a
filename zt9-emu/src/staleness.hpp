// The version line of the programs and the check that the checkout a program was built from has
// not moved on since. Each program records its own revision, date and source folder at build time
// and hands them in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zt9::emu::buildinfo {

// "<program> 0.6.0 (<revision>, <date>)".
std::string version_line(std::string_view program, std::string_view revision, std::string_view date);

// The warning when the checkout at `source_dir` is at another revision than `built` (every
// trailing "-dirty" ignored), else none: also when `built` is "unknown" or git cannot be run or
// does not answer.
std::optional<std::string> stale_check(std::string_view built, const std::string& source_dir);

}  // namespace zt9::emu::buildinfo
