// Standard Base64 (RFC 4648, "+" and "/"): written with "=" fill to a multiple
// of four characters; read only in exactly that form, with zero trailing bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::plugin::b64 {

std::string encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace zt9::plugin::b64
