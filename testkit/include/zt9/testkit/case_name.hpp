// A table case's description as a test name: every character that is not a
// letter or digit becomes '_'.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zt9::testkit {

inline std::string case_name(std::string_view text) {
    std::string s(text);
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

}  // namespace zt9::testkit
