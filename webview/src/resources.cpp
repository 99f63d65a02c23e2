#include "rure/webview/resources.hpp"

#include <random>

namespace rure::webview {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    thread_local std::mt19937 draw{std::random_device{}()};
    std::lock_guard lock(mu_);
    std::uint32_t id = 0;
    do {
        id = static_cast<std::uint32_t>(draw());
    } while (items_.count(id) != 0);
    items_.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(std::uint32_t id) const {
    std::lock_guard lock(mu_);
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t id) {
    std::shared_ptr<Resource> dropped;  // destroyed outside the lock
    std::lock_guard lock(mu_);
    const auto it = items_.find(id);
    if (it == items_.end()) return false;
    dropped = std::move(it->second);
    items_.erase(it);
    return true;
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mu_);
    return items_.size();
}

}  // namespace rure::webview
