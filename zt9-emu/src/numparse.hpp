// Strict parsing of the numbers that the programs read from options, environment variables and
// files. One grammar per kind of number, the same in every program:
//
//   unsigned decimal   an optional '+', then decimal digits only; no blanks, no '-', no
//                      prefix; a value above the target width is refused
//   signed decimal     an optional '+' or '-', then decimal digits only
//   hexadecimal        an optional '+', then hexadecimal digits in either case; no "0x"
//   address            every leading "0x" (lower-case x) stripped, then hexadecimal as above
//   floating point     an optional sign, then digits with an optional point and exponent, or
//                      "inf", "infinity", "nan" in any case; no hexadecimal forms, no blanks
//
// Every parser takes the whole text: anything left over refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zt9::num {

std::optional<uint64_t> parse_u64(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<uint16_t> parse_u16(std::string_view s);
std::optional<int64_t> parse_i64(std::string_view s);
std::optional<int32_t> parse_i32(std::string_view s);

// Hexadecimal digits (either case) after an optional '+', at most 32 or 64 bits of value.
std::optional<uint32_t> parse_hex_u32(std::string_view s);
std::optional<uint64_t> parse_hex_u64(std::string_view s);

// An address: every leading "0x" removed (so "0x0x10" is 0x10; "0X10" is refused), then
// parse_hex_u32 of the rest.
std::optional<uint32_t> parse_hex_addr(std::string_view s);

// A decimal floating-point number; values beyond the range become infinities or zero.
std::optional<double> parse_f64(std::string_view s);

// The value of one hexadecimal digit, or -1.
int hex_digit(char c);

}  // namespace zt9::num
