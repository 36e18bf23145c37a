#include "buildinfo.hpp"

#include <fmt/format.h>

namespace zt9::emu::buildinfo {

// ZT9_BUILD_REVISION, ZT9_BUILD_DATE and ZT9_SOURCE_DIR, written by the build on every run.
#include "buildinfo_gen.inc"

const std::string_view REVISION = ZT9_BUILD_REVISION;
const std::string_view DATE = ZT9_BUILD_DATE;
const std::string_view SOURCE_DIR = ZT9_SOURCE_DIR;

std::string version() { return version_line("zt9-emu", REVISION, DATE); }

std::optional<std::string> stale() { return stale_check(REVISION, std::string(SOURCE_DIR)); }

}  // namespace zt9::emu::buildinfo
