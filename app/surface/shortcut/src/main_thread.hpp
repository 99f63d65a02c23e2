// Work the shortcut code hands to the event loop's thread and waits for.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <rure/app/surface/surface.hpp>

namespace rure::app::surface::shortcut::detail {

// Runs `fn` on the event loop's thread (at once when the surface has no application or this is
// that thread) and waits at most `limit` for its answer; `fallback` when none came in time or
// the application is gone.
template <class T>
T on_main_and_wait(Surface& surface, std::function<T()> fn, T fallback, std::chrono::milliseconds limit) {
    const auto& main = surface.app_handle();
    if (!main || main->on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    if (!main->post([promise, fn = std::move(fn)] { promise->set_value(fn()); })) return fallback;
    if (answer.wait_for(limit) != std::future_status::ready) return fallback;
    return answer.get();
}

}  // namespace rure::app::surface::shortcut::detail
