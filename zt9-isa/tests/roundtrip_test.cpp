// Every row encodes the operand values the decoder reads from its windows, and encoding them
// again gives a window that decodes to the same row and values. The encoder rejects values no
// field gives.
#include <gtest/gtest.h>

#include "zt9/isa.hpp"
#include "zt9/testkit/encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace zt9;

namespace {
// A mask of the low `len` bytes, so 2 gives 0xFFFF. A length of 8 is answered apart because
// shifting a 64-bit value by 64 is undefined.
uint64_t low_bytes(unsigned len) { return len >= 8 ? ~0ull : (1ull << (8 * len)) - 1; }

// Both ends of a range are inclusive, so {8, 9} is two bits wide and gives 0x300. The full width
// has its own case for the same shift limit.
uint64_t range_bits(const isa::BitRange& r) {
    unsigned w = unsigned(r.hi) - r.lo + 1;
    return (w >= 64 ? ~0ull : (1ull << w) - 1) << r.lo;
}

// The window's slot bits replaced: `pick(width)` gives the raw value of each slot in turn.
template <class Pick>
uint64_t with_slots(const isa::IsaEntry& row, uint64_t window, Pick pick) {
    for (const isa::SlotSpec& s : row.slots) {
        unsigned width = 0;
        for (const isa::BitRange& r : s.ranges()) width += unsigned(r.hi) - r.lo + 1;
        // A slot without ranges, such as a constant, asks for a width of 0. A `pick` that shifts
        // by width - 1 must handle that case itself.
        uint64_t raw = pick(width);
        unsigned d = 0;
        for (const isa::BitRange& r : s.ranges()) {
            // `d` counts the raw bits already placed, so the first range takes the lowest ones:
            // raw 0xB over {0, 1} and {8, 9} puts 3 in the first and 2 in the second, 0x203 in
            // all. The mask cuts off surplus high bits, which lets `pick` return all ones or a
            // whole random word.
            window = (window & ~range_bits(r)) | ((raw >> d << r.lo) & range_bits(r));
            d += unsigned(r.hi) - r.lo + 1;
        }
    }
    return window;
}
}  // namespace

TEST(RoundTrip, EveryRowEncodesTheValuesItDecodes) {
    // The fixed seed makes each run try the same windows, so a failure can be repeated.
    std::mt19937_64 rng(0x2907);
    std::vector<std::string> failures;
    auto fail = [&](const isa::IsaEntry& row, std::string what) {
        // The first 20 messages are kept, which is enough to fail the test without flooding the
        // report when many rows break at once.
        if (failures.size() < 20) failures.push_back(fmt::format("{}: {}", row.name, what));
    };
    for (const isa::IsaEntry& row : isa::table()) {
        // The decoder gives this row to pair memory words that fit no other row, so it is not held
        // to the round trip.
        if (row.name == "pair_mem_any") continue;
        uint64_t inside = low_bytes(row.length);
        if (row.length != 2 && row.length != 4 && row.length != 6) fail(row, "length");
        if ((row.mask & ~inside) || (row.value & ~inside)) fail(row, "mask or value past the length");
        // A window masked with `mask` has zeros outside it, so a value with a bit there could not
        // be matched.
        if (row.value & ~row.mask) fail(row, "value outside the mask");
        // An operand bit that is also fixed would let an operand value change which instruction
        // the window is.
        for (const isa::SlotSpec& s : row.slots)
            for (const isa::BitRange& r : s.ranges())
                if ((range_bits(r) & ~inside) || (range_bits(r) & row.mask))
                    fail(row, fmt::format("slot bits {}..{} past the length or fixed", r.lo, r.hi));

        // Field values: all zero, all one, only the top bit (the least signed value), all but the
        // top bit (the greatest), random; then the row's exact encodings.
        std::vector<uint64_t> windows = {
            with_slots(row, row.value, [](unsigned) { return 0ull; }),
            with_slots(row, row.value, [](unsigned) { return ~0ull; }),
            with_slots(row, row.value, [](unsigned w) { return w ? 1ull << (w - 1) : 0; }),
            with_slots(row, row.value, [](unsigned w) { return w ? (1ull << (w - 1)) - 1 : 0; }),
        };
        for (int k = 0; k < 4; ++k) windows.push_back(with_slots(row, row.value, [&](unsigned) { return rng(); }));
        windows.insert(windows.end(), row.exact.begin(), row.exact.end());
        // Rows with few or no operand bits build the same window several times. `unique` drops
        // only neighbouring duplicates, so the sort must come first.
        std::sort(windows.begin(), windows.end());
        windows.erase(std::unique(windows.begin(), windows.end()), windows.end());

        // Counts the windows that really came back to this row. Without it, a row hidden behind
        // others would skip each window and pass untested.
        unsigned reached = 0;
        for (uint64_t w : windows) {
            // Windows another row takes (a more specific form) say nothing of this one.
            if (isa::decode_win_cached(w, 0).row != &row) continue;
            ++reached;
            std::vector<int64_t> values;
            // The values are gathered in slot order, and the comparison after encoding pairs them
            // with the slots by the same index.
            for (const isa::SlotSpec& s : row.slots) values.push_back(s.value(w));
            std::optional<uint64_t> enc = testkit::encode(row, values);
            if (!enc) {
                fail(row, fmt::format("no encoding of the values of {:#x} ({})", w, isa::disassemble(row, w)));
                continue;
            }
            // The new window is not required to equal `w` bit for bit; the row, the slot values
            // and the printed text are what must agree.
            isa::DecodedWin d = isa::decode_win_cached(*enc, 0);
            if (d.row != &row) {
                fail(row, fmt::format("{:#x} encodes as {:#x}, which decodes as {}", w, *enc,
                                      d.row ? d.row->name : "nothing"));
                continue;
            }
            for (size_t i = 0; i < row.slots.size(); ++i)
                if (row.slots[i].value(*enc) != values[i])
                    fail(row, fmt::format("{:#x} encodes as {:#x}: slot {} reads {} not {}", w, *enc, i,
                                          row.slots[i].value(*enc), values[i]));
            if (isa::disassemble(row, *enc) != isa::disassemble(row, w))
                fail(row, fmt::format("{:#x} prints \"{}\", its encoding {:#x} \"{}\"", w, isa::disassemble(row, w),
                                      *enc, isa::disassemble(row, *enc)));
        }
        if (reached == 0) fail(row, "no window tried decodes to this row");
    }
    std::string report;
    for (const std::string& f : failures) report += f + "\n";
    EXPECT_TRUE(failures.empty()) << report;
}

TEST(RoundTrip, SlotEncoderGivesExactlyTheReachableValues) {
    // Builds a slot by hand, so each operand kind is tested apart from the table. The order of
    // `ranges` matters: the first holds the lowest bits of the raw value.
    auto spec = [](std::initializer_list<isa::BitRange> ranges, uint8_t kind, int32_t scale = 1, int32_t bias = 0) {
        isa::SlotSpec s{};
        size_t n = 0;
        for (isa::BitRange r : ranges) s.range_store[n++] = r;
        s.nranges = uint8_t(n);
        s.scale = scale;
        s.bias = bias;
        s.kind = kind;
        s.print = isa::Print::Dec;
        return s;
    };
    struct Case {
        const char* what;
        isa::SlotSpec slot;
        // Being 64 bits wide, this keeps 0xFFFFFFF7 a positive number, distinct from the negative
        // values of the signed kind.
        int64_t value;
        std::optional<uint64_t> window;  // from a window with 0xF000 set
    };
    // Expected windows follow from inverting the slot's rule. For the biased register, 13 - 8 is
    // raw 5, which at bit 4 gives 0x50, while 7 would need raw -1. For the rotated immediate,
    // 0x57C splits into a rotation of 10 and the low bits 0x7C; with the top bit set the byte is
    // 0xFC, and rotated right by 10 it is 0x3F000000.
    const Case cases[] = {
        {"unsigned, split field", spec({{0, 1}, {8, 9}}, 0), 0xB, 0xF203},
        {"unsigned, one past the top", spec({{0, 3}}, 0), 16, std::nullopt},
        {"unsigned, negative", spec({{0, 3}}, 0), -1, std::nullopt},
        {"signed scaled, least", spec({{0, 3}}, 1, 4), -32, 0xF008},
        {"signed scaled, greatest", spec({{0, 3}}, 1, 4), 28, 0xF007},
        {"signed scaled, past the greatest", spec({{0, 3}}, 1, 4), 32, std::nullopt},
        {"signed scaled, not a multiple", spec({{0, 3}}, 1, 4), 6, std::nullopt},
        {"biased register", spec({{4, 6}}, 2, 1, -8), 13, 0xF050},
        {"biased register, below the base", spec({{4, 6}}, 2, 1, -8), 7, std::nullopt},
        {"scaled and offset", spec({{0, 2}}, 4, 2, -2), 16, 0xF007},
        {"scaled and offset, odd", spec({{0, 2}}, 4, 2, -2), 5, std::nullopt},
        {"constant", spec({}, 5, 1, 7), 7, 0xF000},
        {"constant, another number", spec({}, 5, 1, 7), 6, std::nullopt},
        {"zero means 32", spec({{0, 4}}, 6), 32, 0xF000},
        {"zero means 32, 0", spec({{0, 4}}, 6), 0, std::nullopt},
        {"bit", spec({{0, 4}}, 7), 0x80000000, 0xF01F},
        {"bit, two bits", spec({{0, 4}}, 7), 6, std::nullopt},
        {"bit, narrow field", spec({{0, 2}}, 7), 0x100, std::nullopt},
        {"all bits but one", spec({{0, 4}}, 8), 0xFFFFFFF7, 0xF003},
        {"all bits but one, not so", spec({{0, 4}}, 8), 0xFFFFFFF0, std::nullopt},
        {"modified immediate, byte", spec({{16, 27}}, 9), 0x5A, 0xF000 | (0x5Aull << 16)},
        {"modified immediate, halves", spec({{16, 27}}, 9), 0x00A500A5, 0xF000 | (0x1A5ull << 16)},
        {"modified immediate, rotated", spec({{16, 27}}, 9), 0x3F000000, 0xF000 | (0x57Cull << 16)},
        {"modified immediate, no form", spec({{16, 27}}, 9), 0x12345678, std::nullopt},
        {"inverted modified immediate", spec({{16, 27}}, 10), 0xFFFFFFA5, 0xF000 | (0x5Aull << 16)},
    };
    for (const Case& c : cases) {
        // The starting bits 0xF000 lie outside the slots under test and must survive, so the
        // encoder may change only the slot's own bits.
        std::optional<uint64_t> got = testkit::encode_slot(c.slot, c.value, 0xF000);
        // Comparing the optionals covers rejection too: an empty result equals only an expected
        // `nullopt`.
        EXPECT_EQ(got, c.window) << c.what;
        if (got) {
            // Reading the value back checks the encoder against the decoder, not just against the
            // window written in the table.
            EXPECT_EQ(c.slot.value(*got), c.value) << c.what;
        }
    }
}
