// A set-once slot: it takes the first value offered and keeps it; a later offer is refused
// and the offered value stays with the caller (who drops it), so a second start never runs a
// second service.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace rure::app::state {

template <class T>
class SetOnce {
public:
    // Nothing when the slot took the value; the value back when the slot was already filled.
    std::optional<T> offer(T value) {
        const std::lock_guard lock(mutex_);
        if (value_) return std::optional<T>(std::move(value));
        value_.emplace(std::move(value));
        return std::nullopt;
    }
    // A copy of the held value (T is a handle type: shared_ptr and the like).
    std::optional<T> get() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }
    bool filled() const {
        const std::lock_guard lock(mutex_);
        return value_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

}  // namespace rure::app::state
