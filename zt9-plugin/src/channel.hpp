// The unbounded many-producer channel of commands to the machine thread, and
// the one-shot reply that a command may carry. The receiver only ever polls.
#pragma once

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zt9::plugin {

template <typename T>
class Channel {
public:
    // False once the receiver is gone: the value is dropped.
    bool send(T v) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(v));
        return true;
    }
    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        T v = std::move(queue_.front());
        queue_.pop_front();
        return v;
    }
    // The receiver has ended: later sends fail, waiting values are dropped.
    void close() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(queue_);
        }
    }

private:
    std::mutex mutex_;
    std::deque<T> queue_;
    bool closed_ = false;
};

// The sending half of a one-shot reply; dropping it unanswered closes the
// channel, which the waiting side sees as a broken promise.
template <typename T>
class Reply {
public:
    Reply() = default;
    explicit Reply(std::shared_ptr<std::promise<T>> p) : promise_(std::move(p)) {}
    static std::pair<Reply, std::future<T>> make() {
        auto p = std::make_shared<std::promise<T>>();
        auto f = p->get_future();
        return {Reply(std::move(p)), std::move(f)};
    }
    void send(T v) {
        if (!promise_) return;
        promise_->set_value(std::move(v));
        promise_.reset();
    }

private:
    std::shared_ptr<std::promise<T>> promise_;
};

}  // namespace zt9::plugin
