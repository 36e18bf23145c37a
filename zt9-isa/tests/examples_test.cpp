// Every example of the maker's reference decodes to the row generated from its form and
// disassembles to the text the maker's disassembler printed.
#include <gtest/gtest.h>

#include "zt9/isa.hpp"
#include "zt9/testkit/examples.hpp"

#include <cstdlib>
#include <map>
#include <string>

using namespace zt9;

namespace {
uint64_t window_of(std::string_view hex, unsigned* len) {
    uint64_t w = 0;
    unsigned n = 0;
    for (size_t i = 0; i + 1 < hex.size() + 1; i += 3) {
        w |= uint64_t(std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16)) << (8 * n);
        ++n;
    }
    *len = n;
    return w;
}
}  // namespace

TEST(Examples, DecodeToTheirFormAndPrintAsTheMakerPrinted) {
    size_t checked = 0;
    for (const auto& ex : testkit::examples()) {
        unsigned len = 0;
        uint64_t w = window_of(ex.bytes, &len);
        // Bytes past the instruction must not change the result.
        uint64_t noisy = w | (0xA5A5A5A5A5A5A5A5ull << (8 * len) & (len >= 8 ? 0 : ~0ull << (8 * len)));
        for (uint64_t win : {w, noisy}) {
            isa::DecodedWin d = isa::decode_win_cached(win, 0x2000000);
            ASSERT_NE(d.row, nullptr) << ex.bytes << " " << ex.text;
            EXPECT_EQ(d.row->ref_id, ex.form) << ex.bytes << " " << ex.text << " -> " << d.row->name;
            EXPECT_EQ(d.row->length, len) << ex.bytes;
            EXPECT_EQ(isa::disassemble(*d.row, win), ex.text) << ex.bytes << " row " << d.row->name;
        }
        ++checked;
    }
    EXPECT_EQ(checked, testkit::examples().size());
}

// A row weighs as many examples as decode to it: the examples are the corpus, and rows that no
// example reaches weigh nothing.
TEST(Examples, ARowWeighsItsNumberOfExamples) {
    std::map<const isa::IsaEntry*, uint32_t> seen;
    for (const auto& ex : testkit::examples()) {
        unsigned len = 0;
        const isa::DecodedWin d = isa::decode_win_cached(window_of(ex.bytes, &len), 0x2000000);
        ASSERT_NE(d.row, nullptr) << ex.bytes;
        ++seen[d.row];
    }
    uint64_t total = 0;
    for (const isa::IsaEntry& row : isa::table()) {
        const auto it = seen.find(&row);
        EXPECT_EQ(row.count, it == seen.end() ? 0u : it->second) << row.name;
        total += row.count;
    }
    EXPECT_EQ(total, testkit::examples().size());
}
