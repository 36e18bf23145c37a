// What the program knows of the build it comes from, and the check that the checkout it was
// built from has not moved on since.
#pragma once

#include "staleness.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zt9::emu::buildinfo {

// The checkout's short revision when the program was built ("-dirty" appended for uncommitted
// changes; "unknown" outside a checkout), the date of that revision, and the program's own
// source folder in the checkout.
extern const std::string_view REVISION;
extern const std::string_view DATE;
extern const std::string_view SOURCE_DIR;

// "zt9-emu 0.6.0 (<revision>, <date>)".
std::string version();

// The warning when the checkout at SOURCE_DIR is at another revision than REVISION, else none
// (also when git cannot be run or does not answer).
std::optional<std::string> stale();

}  // namespace zt9::emu::buildinfo
