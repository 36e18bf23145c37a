/*
 * Cuts, trims and recases text, checks and repairs UTF-8, and loads whole files. The trimming and
 * splitting functions return views into the caller's text, which must outlive them, while the case
 * and repair functions return new strings. Checking and repairing both step through the text with
 * utf8_seq, taking 0 as the mark of an invalid spot. The file readers hand back failures as
 * message text.
 */
#include "text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zt9::emu {

// Independent of the locale, and no byte from 0x80 up counts as white space, so trimming and
// splitting never cut into a multi-byte UTF-8 character.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t p = s.find(sep);
        if (p == std::string_view::npos) {
            out.push_back(s);
            return out;
        }
        out.push_back(s.substr(0, p));
        s.remove_prefix(p + 1);
    }
}

std::vector<std::string_view> split_ws(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !is_space(s[j])) ++j;
        // After trailing white space both indexes stand at the end, and this test keeps an empty
        // last piece out.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<std::string_view> lines_of(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        size_t p = s.find('\n');
        std::string_view line = s.substr(0, p);
        // Only a line that a line feed ended loses its carriage return: "a\r\nb\r" gives "a" and
        // "b\r".
        if (p != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

namespace {

using core::utf8_seq;

// Length of the maximal prefix of an invalid sequence at s[i] that is replaced by one U+FFFD
// (at least 1): the lead byte and the continuation bytes that could still have completed it.
size_t invalid_run(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes that can't start a sequence (0x80 to 0xC1, 0xF5 and up) get length 1 and are replaced
    // singly.
    size_t n = (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 1;
    size_t k = 1;
    while (k < n && i + k < s.size()) {
        auto d = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        // Only the second byte has narrower limits, which shut out overlong forms, surrogates and
        // values above U+10FFFF. So E2 82 41 gives 2 and leaves the 41 alone, while ED A0 gives 1
        // because A0 is above 9F.
        if (k == 1) {
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (d < lo || d > hi) break;
        ++k;
    }
    return k;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalid_run(s, i);
        }
    }
    return out;
}

std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::unexpected(std::string(std::strerror(errno)));
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        out.insert(out.end(), buf, buf + n);
        // A short read means the end or an error. A file of exactly 65536 bytes takes a second
        // round that reads 0.
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                // A folder opens but does not read: EISDIR.
                int e = errno;
                // The error number is saved before this call, which may change errno; EIO stands
                // in when it was 0.
                std::fclose(f);
                return std::unexpected(std::string(std::strerror(e ? e : EIO)));
            }
            break;
        }
    }
    std::fclose(f);
    return out;
}

std::expected<std::string, std::string> read_text(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    std::string s(bytes->begin(), bytes->end());
    if (!valid_utf8(s)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return s;
}

}  // namespace zt9::emu
