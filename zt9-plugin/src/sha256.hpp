// SHA-256 (FIPS 180-4).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zt9::plugin {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);

}  // namespace zt9::plugin
