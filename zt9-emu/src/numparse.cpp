/*
 * Reads numbers from text strictly: the whole text has to match, blanks are not skipped, and
 * malformed text or an integer out of range gives an empty result. The integer readers all end in
 * one digit loop and differ in base, limit and sign handling. The floating-point reader checks the
 * grammar itself before it lets the library convert.
 */
#include "numparse.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zt9::num {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits in `base` with an optional leading '+'; the value must not exceed `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, unsigned base, uint64_t max) {
    // Only one sign is dropped; a second "+" then fails as a non-digit.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d = base == 16 ? hex_digit(c) : (is_digit(c) ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        // Tested before multiplying, so v never wraps. With max 65535 and v 6553, digit 5 passes
        // since 65530 / 10 = 6553, and digit 6 fails since 65529 / 10 = 6552. max must be at least
        // 15, or the subtraction could wrap.
        if (v > (max - uint64_t(d)) / base) return std::nullopt;
        v = v * base + uint64_t(d);
    }
    return v;
}

// Folds only a, so b has to be given in lower case.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Digits, an optional point and an exponent: at least one digit before or after the point.
bool is_decimal_number(std::string_view s) {
    // Takes "5.", ".5" and "1e5", but not ".", "e5" or "1e"; a sign must be removed beforehand.
    size_t i = 0, n = s.size();
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

}  // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
    return parse_unsigned(s, 10, std::numeric_limits<uint64_t>::max());
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    auto v = parse_unsigned(s, 10, std::numeric_limits<uint32_t>::max());
    if (!v) return std::nullopt;
    return uint32_t(*v);
}

std::optional<uint16_t> parse_u16(std::string_view s) {
    auto v = parse_unsigned(s, 10, std::numeric_limits<uint16_t>::max());
    if (!v) return std::nullopt;
    return uint16_t(*v);
}

std::optional<int64_t> parse_i64(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    // The magnitude without a sign of its own: "+-1" and "--1" are refused.
    if (s.empty() || s.front() == '+') return std::nullopt;
    constexpr uint64_t MAX = uint64_t(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 is accepted only after a minus.
    uint64_t limit = neg ? MAX + 1 : MAX;
    auto m = parse_unsigned(s, 10, limit);
    if (!m) return std::nullopt;
    // A magnitude of 2^63 does not fit int64_t, so 1 is taken off before the cast and again after
    // negating. Zero is kept apart because *m - 1 would wrap.
    if (neg) return *m == 0 ? int64_t(0) : int64_t(-int64_t(*m - 1) - 1);
    return int64_t(*m);
}

std::optional<int32_t> parse_i32(std::string_view s) {
    auto v = parse_i64(s);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(*v);
}

std::optional<uint32_t> parse_hex_u32(std::string_view s) {
    auto v = parse_unsigned(s, 16, std::numeric_limits<uint32_t>::max());
    if (!v) return std::nullopt;
    return uint32_t(*v);
}

std::optional<uint64_t> parse_hex_u64(std::string_view s) {
    return parse_unsigned(s, 16, std::numeric_limits<uint64_t>::max());
}

// Drops each leading "0x", in lower case only: "0x1F" gives 31, while "0X1F" and a bare "0x" give
// nothing.
std::optional<uint32_t> parse_hex_addr(std::string_view s) {
    while (s.starts_with("0x")) s.remove_prefix(2);
    return parse_hex_u32(s);
}

std::optional<double> parse_f64(std::string_view s) {
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    double v;
    if (iequal(body, "inf") || iequal(body, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (iequal(body, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        // Refuses a second sign, hexadecimal digits and trailing text before from_chars sees them.
        if (!is_decimal_number(body)) return std::nullopt;
        auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
        // from_chars leaves v unset in this case, so strtod must supply it; that needs a
        // terminated string, which a view need not be.
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the range of a double: strtod rounds to an infinity or to zero. The program
            // never changes the C locale, so the point is '.'.
            std::string copy(body);
            v = std::strtod(copy.c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
            return std::nullopt;
        }
    }
    // Applied last, so "-0" gives negative zero and "-inf" negative infinity.
    return neg ? -v : v;
}

}  // namespace zt9::num
