#include "rure/app/state/managed.hpp"

#include <mutex>

#include "rure/app/state/app_state.hpp"

namespace rure::app::state {

namespace {
std::mutex g_managed_mutex;
std::shared_ptr<AppState> g_managed;
bool g_managed_once = false;
}  // namespace

bool manage(std::shared_ptr<AppState> state) {
    const std::lock_guard lock(g_managed_mutex);
    if (g_managed_once) return false;
    g_managed_once = true;
    g_managed = std::move(state);
    return true;
}

std::shared_ptr<AppState> managed() {
    const std::lock_guard lock(g_managed_mutex);
    return g_managed;
}

void release_managed() {
    std::shared_ptr<AppState> dropped;
    {
        const std::lock_guard lock(g_managed_mutex);
        dropped = std::move(g_managed);
    }
}

}  // namespace rure::app::state
