// An unbounded multi-producer, single-consumer channel. Sending never blocks; the receiver
// waits without limit or until a deadline on a `Clock`. The channel closes when every
// sender is gone; values sent before are still received.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <rure/app/runtime/clock.hpp>

namespace rure::app::runtime {

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (or this sender is empty).
    bool send(T value) const {
        if (!core_) return false;
        {
            const std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }
    explicit operator bool() const noexcept { return core_ != nullptr; }

private:
    void attach() {
        if (!core_) return;
        const std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        bool closed = false;
        {
            const std::lock_guard lock(core_->mutex);
            closed = --core_->senders == 0;
        }
        if (closed) core_->ready.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { value, timeout, closed };

template <class T>
struct Received {
    RecvStatus status = RecvStatus::closed;
    std::optional<T> value;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!core_) return;
        const std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }

    // The next value, or none once the channel is closed and drained.
    std::optional<T> recv(const Clock& clock = Clock::steady()) {
        auto got = recv_until(Clock::time_point::max(), clock);
        return std::move(got.value);
    }

    // The next value, a timeout when `deadline` passes first, or closed.
    Received<T> recv_until(Clock::time_point deadline, const Clock& clock = Clock::steady()) {
        std::unique_lock lock(core_->mutex);
        for (;;) {
            if (!core_->queue.empty()) {
                Received<T> out{RecvStatus::value, std::move(core_->queue.front())};
                core_->queue.pop_front();
                return out;
            }
            if (core_->senders == 0) return {RecvStatus::closed, std::nullopt};
            if (deadline != Clock::time_point::max() && clock.now() >= deadline) {
                return {RecvStatus::timeout, std::nullopt};
            }
            if (deadline == Clock::time_point::max()) {
                core_->ready.wait(lock);
            } else {
                clock.wait_until(core_->ready, lock, deadline);
            }
        }
    }
    explicit operator bool() const noexcept { return core_ != nullptr; }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    Sender<T> sender(core);
    return {std::move(sender), Receiver<T>(std::move(core))};
}

}  // namespace rure::app::runtime
