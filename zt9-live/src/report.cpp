/*
 * Writes report lines to standard output or standard error and turns bytes into text.
 */
#include "report.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace zt9::live {

std::atomic<bool> REPORTS_TO_STDERR{false};

void say(std::string_view line) {
    // Relaxed order is enough: the flag announces no other data.
    std::FILE* f = REPORTS_TO_STDERR.load(std::memory_order_relaxed) ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
}

void progress(std::string_view line) {
    std::string l(line);
    l += '\n';
    std::fwrite(l.data(), 1, l.size(), stderr);
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Blanks go only between bytes: 0a and ff give "0a ff".
        if (i) s += ' ';
        s += fmt::format("{:02x}", bytes[i]);
    }
    return s;
}

}  // namespace zt9::live
