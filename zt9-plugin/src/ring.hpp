// A fixed-size lock-free ring between exactly one producer thread and one
// consumer thread: it holds up to N values, pushes fail when it is full and
// pops when it is empty, and neither side ever waits or allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace zt9::plugin {

template <typename T, std::size_t N>
class Spsc {
    static_assert(N > 0 && (N & (N - 1)) == 0, "the capacity is a power of two");

public:
    static constexpr std::size_t CAPACITY = N;

    // Producer side.
    bool push(const T& v) {
        uint64_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) >= N) return false;
        slots_[t & (N - 1)] = v;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }

    // Consumer side.
    std::optional<T> pop() {
        uint64_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return std::nullopt;
        T v = slots_[h & (N - 1)];
        head_.store(h + 1, std::memory_order_release);
        return v;
    }

    // Either side: the values waiting (exact on the calling side's own end).
    std::size_t size() const {
        uint64_t t = tail_.load(std::memory_order_acquire);
        uint64_t h = head_.load(std::memory_order_acquire);
        return t >= h ? std::size_t(t - h) : 0;
    }

private:
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    std::array<T, N> slots_{};
};

}  // namespace zt9::plugin
