#include "rerud/graph/read_stop.hpp"

#include <atomic>
#include <utility>
#include <vector>

namespace rerud::graph::read_stop {

namespace detail {
struct Entry {
    std::stop_token stop;
    std::atomic<bool> ended{false};
};
}  // namespace detail

namespace {

// The scopes made on this thread, oldest first, shared with them: only this thread changes the
// list, and a scope that ends marks its entry, which the thread drops at its next look. A scope
// ended on another thread so leaves nothing here to point at freed memory.
thread_local std::vector<std::shared_ptr<detail::Entry>> scopes;

void drop_ended() {
    std::erase_if(scopes, [](const auto& entry) { return entry->ended.load(std::memory_order_acquire); });
}

}  // namespace

Scope::Scope(std::stop_token stop) : entry_(std::make_shared<detail::Entry>()) {
    entry_->stop = std::move(stop);
    scopes.push_back(entry_);
}

Scope::~Scope() {
    entry_->ended.store(true, std::memory_order_release);
    drop_ended();
}

std::stop_token current() noexcept {
    drop_ended();
    return scopes.empty() ? std::stop_token() : scopes.back()->stop;
}

}  // namespace rerud::graph::read_stop
