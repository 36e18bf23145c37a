/*
 * Validates and decodes UTF-8 and builds quoted, escaped strings for display. The quoting loop
 * asks the validator for a sequence length at each position and decodes only when that length is
 * nonzero, so malformed input still yields printable output.
 */
#include "zt9/core/text.hpp"

#include <fmt/format.h>

namespace zt9::core {

// Returns the sequence length, 1 to 4, or 0 if malformed or cut off. The index i must be inside s.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range: C0 80 decodes to 0,
    // below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Checks nothing itself; n must be a nonzero result of utf8_seq for the same position.
uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (n == 1) return c;
    uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_seq(s, i);
        if (n == 0) {
            // Not text: the byte as an escape of its own.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            // Advancing a single byte lets decoding resume at the next valid character: E2 82 41
            // becomes \xe2\x82A.
            ++i;
            continue;
        }
        uint32_t cp = utf8_decode(s, i, n);
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD)
                out += fmt::format("\\u{{{:x}}}", cp);
            else
                out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

}  // namespace zt9::core
