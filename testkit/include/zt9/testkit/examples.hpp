// The maker's disassembler examples: bytes and the text it printed, per reference form.
#pragma once

#include <span>
#include <string_view>

namespace zt9::testkit {

struct Example {
    std::string_view form;   // reference form id
    std::string_view bytes;  // hex bytes in memory order, blank-separated
    std::string_view text;   // what the maker's disassembler printed
};

std::span<const Example> examples();

}  // namespace zt9::testkit
