// Text helpers every module's debug output shares: UTF-8 sequences and the
// quoted debug form of a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt9::core {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8_seq(std::string_view s, std::size_t i);
// The code point of the valid sequence of length n at s[i].
uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t n);

// The debug form of a text: in double quotes, with backslash and double quote
// escaped, "\n", "\t", "\r", "\0" for those characters, "\u{1b}" for other
// characters that do not print (C0 and C1 controls, DEL, the soft hyphen), and
// "\x.." for each byte that is not UTF-8.
std::string quoted(std::string_view s);

}  // namespace zt9::core
