#include "application_core.hpp"

#include <utility>

#include "rerud/base/log.hpp"

namespace rure::webview {

namespace {

std::shared_ptr<spdlog::logger> application_core_logger() { return rerud::base::log::get("rure_webview"); }

// The core whose main loop post_to_main_loop reaches: the last one created, until it closes.
std::mutex g_application_core_mu;
std::weak_ptr<Application::Core> g_application_core;

gboolean application_core_dispatch(GSource*, GSourceFunc, gpointer core) {
    static_cast<Application::Core*>(core)->dispatch();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs application_core_funcs = {nullptr, nullptr, application_core_dispatch, nullptr, nullptr, nullptr};

void application_core_run(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        application_core_logger()->error("posted task failed: {}", e.what());
    }
}

}  // namespace

Application::Core::Core() {
    // A source that is ready only while work is queued; it may run again inside a nested loop
    // that a posted task starts (a modal dialog), as separate idle sources could.
    source = g_source_new(&application_core_funcs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_ready_time(source, -1);
    g_source_set_callback(source, nullptr, this, nullptr);
    g_source_attach(source, nullptr);
}

Application::Core::~Core() { detach(); }

bool Application::Core::post(std::function<void()> fn) {
    {
        const std::lock_guard lock(mu);
        if (accepting) {
            queue.push_back(std::move(fn));
            g_source_set_ready_time(source, 0);
            return true;
        }
    }
    application_core_logger()->debug("work for the main loop dropped: the application is gone");
    return false;  // `fn` goes here, outside the lock: what it holds may post again
}

void Application::Core::post_to_impl(std::function<void(Impl&)> fn) {
    // The core outlives every task it runs (see dispatch).
    post([this, fn = std::move(fn)] {
        if (impl != nullptr) fn(*impl);
    });
}

bool Application::Core::open() {
    const std::lock_guard lock(mu);
    return accepting;
}

void Application::Core::make_current() {
    const std::lock_guard lock(g_application_core_mu);
    g_application_core = shared_from_this();
}

void Application::Core::dispatch() {
    // A task may destroy the application, and with it the last other owner of the core.
    const std::shared_ptr<Core> keep = shared_from_this();
    std::size_t budget = 0;
    {
        const std::lock_guard lock(mu);
        g_source_set_ready_time(source, -1);
        budget = queue.size();
    }
    // Only what was queued when this turn began: a thread that posts without pause does not
    // starve the loop's other sources.
    for (; budget > 0; --budget) {
        std::function<void()> fn;
        {
            const std::lock_guard lock(mu);
            if (queue.empty()) break;
            fn = std::move(queue.front());
            queue.pop_front();
        }
        application_core_run(fn);
    }
    const std::lock_guard lock(mu);
    if (!queue.empty() && source != nullptr) g_source_set_ready_time(source, 0);
}

void Application::Core::close() {
    {
        const std::lock_guard lock(mu);
        accepting = false;
    }
    const std::lock_guard lock(g_application_core_mu);
    if (g_application_core.lock().get() == this) g_application_core.reset();
}

void Application::Core::detach() {
    std::deque<std::function<void()>> left;
    GSource* gone = nullptr;
    {
        const std::lock_guard lock(mu);
        accepting = false;
        impl = nullptr;
        left.swap(queue);
        gone = std::exchange(source, nullptr);
    }
    if (gone != nullptr) {
        g_source_destroy(gone);
        g_source_unref(gone);
    }
    // Dropped outside the lock: a task's captures may post again (and are dropped in turn).
    left.clear();
}

void Application::post_to_main_loop(std::function<void()> fn) {
    std::shared_ptr<Core> core;
    {
        const std::lock_guard lock(g_application_core_mu);
        core = g_application_core.lock();
    }
    if (core) {
        core->post(std::move(fn));
    } else {
        application_core_logger()->debug("work for the main loop dropped: no application");
    }
}

}  // namespace rure::webview
