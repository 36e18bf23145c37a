// What the live runner's threads share: records each behind a mutex of its own, and unbounded
// channels with a non-blocking receive. One thread owns the machine; the others reach it only
// through these.
#pragma once

#include "audio_out.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zt9::live {

// A record under its own lock.
template <class T>
struct Locked {
    std::mutex mutex;
    T value;

    Locked() = default;
    explicit Locked(T v) : value(std::move(v)) {}

    T copy() {
        std::lock_guard g(mutex);
        return value;
    }
    void set(T v) {
        std::lock_guard g(mutex);
        value = std::move(v);
    }
};

// Many senders, one receiver; never blocks. Once the receiver closes it, sends fail and what
// waits in it is dropped.
template <class T>
class Channel {
public:
    bool send(T v) {
        std::lock_guard g(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(v));
        return true;
    }
    void close() {
        std::deque<T> dropped;
        {
            std::lock_guard g(mutex_);
            closed_ = true;
            dropped.swap(items_);
        }
    }
    std::optional<T> try_recv() {
        std::lock_guard g(mutex_);
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
};

// The audio on its way to the output device: `AudioQueue` of audio_out.hpp, a lock-free ring.

// The emulation thread's latency controller: the audio it keeps queued ahead of the device grows
// after underruns (to 80 ms, or the start value if larger) and comes back down after 10 quiet
// seconds, never below the start value nor below a level that underran soon after a lowering.
class LatencyTarget {
public:
    LatencyTarget(double base_ms, uint64_t now_ns)
        : base_ms(base_ms), target_ms(base_ms), floor_ms(base_ms), last_change_ns(now_ns) {}

    void step(uint64_t underruns, uint64_t now_ns);

    double base_ms, target_ms, floor_ms;
    uint64_t last_change_ns;
    std::optional<std::pair<double, uint64_t>> lowered;
    uint64_t seen_underruns = 0;
};

}  // namespace zt9::live
