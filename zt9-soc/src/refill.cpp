/*
 * Judges each half of an audio buffer for a starved refill. half() asks carries_signal() whether
 * either channel swings by more than 1024, then compares the samples with the copy held for that
 * address in one of two slots. A loud repeat, or eleven halves alternating loud and quiet, raises
 * starved. chip_reset() empties the slots but leaves history, seen and starved alone.
 */
#include "zt9/soc/refill.hpp"

#include <algorithm>
#include <limits>

namespace zt9::soc::refill {

bool Refill::carries_signal(std::span<const uint32_t> samples) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
        if (samples.size() <= channel) break;
        int64_t lo = std::numeric_limits<int64_t>::max();
        int64_t hi = std::numeric_limits<int64_t>::min();
        for (std::size_t i = channel; i < samples.size(); i += 2) {
            int64_t v = static_cast<int32_t>(samples[i]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (hi - lo > 1024) return true;
    }
    return false;
}

void Refill::half(uint32_t addr, std::span<const uint32_t> samples) {
    bool signal = carries_signal(samples);
    history = (history << 1) | (signal ? 1u : 0u);
    seen = std::min<uint32_t>(seen + 1, 11);

    Slot* slot = nullptr;
    for (Slot& s : slots)
        if (s.addr == addr && !s.copy.empty()) {
            slot = &s;
            break;
        }
    if (slot == nullptr) {
        slot = &slots[next_slot];
        next_slot ^= 1;
        slot->copy.clear();
        slot->addr = addr;
    }

    bool same = std::equal(samples.begin(), samples.end(), slot->copy.begin(), slot->copy.end());
    // 0x555 is 10101010101 in binary, so the newest of the eleven halves must be loud.
    if ((signal && same) || (seen == 11 && (history & 0x7FF) == 0x555)) ++starved;
    slot->copy.assign(samples.begin(), samples.end());
}

void Refill::chip_reset() {
    for (Slot& s : slots) {
        s.addr = 0;
        s.copy.clear();
    }
    next_slot = 0;
}

}  // namespace zt9::soc::refill
