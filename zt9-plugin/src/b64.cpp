/*
 * Converts bytes to padded Base64 text and back, three bytes to four characters at a time through
 * a 24-bit word. `encode` indexes the alphabet and `decode` inverts it with `value_of`. Each byte
 * string has exactly one accepted text.
 */
#include "b64.hpp"

namespace zt9::plugin::b64 {

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 for other characters, '=' included.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Exact length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int fill = 0;
        // Fill is recognised only at the end of the last group; an '=' elsewhere fails in
        // `value_of`.
        if (last && text[i + 3] == '=') fill = text[i + 2] == '=' ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - fill; ++k)
            if ((v[k] = value_of(text[i + std::size_t(k)])) < 0) return std::nullopt;
        for (int k = 4 - fill; k < 4; ++k) v[k] = 0;
        uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        // Two characters carry 12 bits for one byte, so the low four must be zero: "QQ==" gives
        // 0x41, "QR==" is refused.
        if (fill == 2 && (v[1] & 15) != 0) return std::nullopt;
        if (fill == 1 && (v[2] & 3) != 0) return std::nullopt;
        out.push_back(uint8_t(w >> 16));
        if (fill < 2) out.push_back(uint8_t(w >> 8));
        if (fill < 1) out.push_back(uint8_t(w));
    }
    return out;
}

}  // namespace zt9::plugin::b64
