// Small text helpers of zt9-emu: trimming, splitting, case, UTF-8 checks and the quoted debug
// form of a text, and reading whole files.
#pragma once

#include "zt9/core/text.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::emu {

// White space: blank, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(char c);
std::string_view trim(std::string_view s);
// Splits at every `sep`; n separators give n + 1 pieces (empty ones included).
std::vector<std::string_view> split(std::string_view s, char sep);
// Splits at runs of white space; no empty pieces.
std::vector<std::string_view> split_ws(std::string_view s);
// The lines of a text: split at line feeds, one carriage return before each dropped; a final
// line feed ends the last line and starts none.
std::vector<std::string_view> lines_of(std::string_view s);

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

bool valid_utf8(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// The debug form of a text (the core's).
using core::quoted;

// The whole file as bytes, or strerror's text of the failure.
std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path);
// The whole file as text: fails also when it is not valid UTF-8.
std::expected<std::string, std::string> read_text(const std::string& path);

}  // namespace zt9::emu
