// Encoding of instructions from operand values: the inverse of the decoder, for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "zt9/isa.hpp"

namespace zt9::testkit {

// The window with the slot's bits set so that slot.value(result) == value; the other bits of
// `window` are kept. Null when no raw field value denotes `value` (out of range, not a power of
// two for a bit slot, a constant slot given another number, a modified immediate that no
// 12-bit field gives).
std::optional<uint64_t> encode_slot(const isa::SlotSpec& slot, int64_t value, uint64_t window);

// The window of `row` with its slots set to `values` (stored slot order), checked by decoding it
// again: null unless decode_win gives back `row` with the same slot values. Slots sharing bits
// (a register pair field seen as two registers) must be given consistent values.
std::optional<uint64_t> encode(const isa::IsaEntry& row, std::span<const int64_t> values);

}  // namespace zt9::testkit
