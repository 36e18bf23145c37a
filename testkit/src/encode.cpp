#include "zt9/testkit/encode.hpp"

#include <bit>
#include <vector>

namespace zt9::testkit {
namespace {
using isa::SlotSpec;

unsigned field_width(const SlotSpec& s) {
    unsigned d = 0;
    for (const isa::BitRange& r : s.ranges()) d += unsigned(r.hi) - r.lo + 1;
    return d;
}

// The window with the slot's ranges holding `raw`, least significant piece first.
uint64_t put_raw(const SlotSpec& s, uint64_t raw, uint64_t window) {
    unsigned d = 0;
    for (const isa::BitRange& r : s.ranges()) {
        unsigned w = unsigned(r.hi) - r.lo + 1;
        uint64_t m = w >= 64 ? ~0ull : (1ull << w) - 1;
        window &= ~(m << r.lo);
        if (d < 64) window |= ((raw >> d) & m) << r.lo;
        d += w;
    }
    return window;
}

// Raw values that may denote `value`, preferred first. Each one is still checked with value().
void raw_candidates(const SlotSpec& s, int64_t value, std::vector<uint64_t>& out) {
    unsigned d = field_width(s);
    // value() sees at most 32 raw bits.
    const uint64_t limit = d >= 32 ? (1ull << 32) : (1ull << d);
    auto add = [&](int64_t raw) {
        if (raw >= 0 && uint64_t(raw) < limit) out.push_back(uint64_t(raw));
    };
    auto bit_index = [&](int64_t v) {
        if (v <= 0 || v > int64_t(UINT32_MAX) || !std::has_single_bit(uint64_t(v))) return;
        for (uint64_t n = uint64_t(std::countr_zero(uint64_t(v))); n < limit; n += 32) out.push_back(n);
    };
    switch (s.kind) {
    case 1: {
        if (s.scale == 0) {
            if (value == 0) add(0);
            return;
        }
        if (value % s.scale != 0) return;
        int64_t q = value / s.scale;
        if (d == 0) {
            if (q == 0) add(0);
        } else if (d < 32) {
            int64_t half = int64_t(1) << (d - 1);
            if (q >= -half && q < half) add(q & ((int64_t(1) << d) - 1));
        } else if (q >= INT32_MIN && q <= INT32_MAX) {
            add(int64_t(uint32_t(int32_t(q))));
        }
        return;
    }
    case 2: add(value + s.bias); return;
    case 4:
        if (s.scale != 0 && (value + s.bias) % s.scale == 0) add((value + s.bias) / s.scale);
        return;
    case 5:
        if (value == s.bias) out.push_back(0);
        return;
    case 6:
        if (value == 32) add(0);
        if (value != 0) add(value);
        return;
    case 7: bit_index(value); return;
    case 8:
        if (value >= 0 && value <= int64_t(UINT32_MAX)) bit_index(int64_t(uint32_t(~uint32_t(value))));
        return;
    case 9:
    case 10: {
        // The modified immediate: an 8-bit value with a 4-bit selector at bits 16-27.
        for (uint64_t raw = 0; raw < 4096; ++raw)
            if (s.value(uint64_t(raw) << 16) == value) out.push_back(raw);
        return;
    }
    default: add(value); return;
    }
}

bool same_row(const isa::IsaEntry* got, const isa::IsaEntry& want) {
    return got == &want || (got != nullptr && got->name == want.name);
}

bool values_match(const isa::IsaEntry& row, std::span<const int64_t> values, uint64_t window) {
    for (size_t i = 0; i < row.slots.size(); ++i)
        if (row.slots[i].value(window) != values[i]) return false;
    return true;
}


struct Search {
    const isa::IsaEntry& row;
    std::span<const int64_t> values;
    unsigned leaves = 0;

    std::optional<uint64_t> run(size_t i, uint64_t window) {
        if (i == row.slots.size()) {
            ++leaves;
            if (same_row(isa::decode_win(window, 0).row, row) && values_match(row, values, window)) return window;
            return std::nullopt;
        }
        const SlotSpec& s = row.slots[i];
        std::vector<uint64_t> raws;
        raw_candidates(s, values[i], raws);
        for (uint64_t raw : raws) {
            if (leaves >= 64) break;
            uint64_t w = put_raw(s, raw, window);
            bool ok = s.value(w) == values[i];
            // Slots sharing bits with this one must keep the values they were given.
            for (size_t j = 0; ok && j < i; ++j) ok = row.slots[j].value(w) == values[j];
            if (!ok) continue;
            if (auto got = run(i + 1, w)) return got;
        }
        return std::nullopt;
    }
};
}  // namespace

std::optional<uint64_t> encode_slot(const isa::SlotSpec& slot, int64_t value, uint64_t window) {
    std::vector<uint64_t> raws;
    raw_candidates(slot, value, raws);
    for (uint64_t raw : raws) {
        uint64_t w = put_raw(slot, raw, window);
        if (slot.value(w) == value) return w;
    }
    return std::nullopt;
}

std::optional<uint64_t> encode(const isa::IsaEntry& row, std::span<const int64_t> values) {
    if (values.size() != row.slots.size()) return std::nullopt;
    Search search{row, values};
    return search.run(0, row.value);
}

}  // namespace zt9::testkit
