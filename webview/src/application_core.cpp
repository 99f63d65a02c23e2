// The hand-over between threads: work posted to the main loop through the shared core, the
// worker threads that run commands and asset requests off the main thread, and the Handle
// that threads outliving the application hold.
#include "application_core.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "application_impl.hpp"

namespace rure::webview {

namespace {

// The core whose main loop post_to_main_loop reaches: the last one created, until it closes.
std::mutex g_application_core_mu;
std::weak_ptr<Application::Core> g_application_core;

// The core's source: ready while work is queued, which it reads at each turn of the loop
// before the loop sleeps and again after it woke.
struct CoreSource {
    GSource source;
    Application::Core* core;
};

gboolean application_core_check(GSource* source) {
    return reinterpret_cast<CoreSource*>(source)->core->queued.load(std::memory_order_acquire) ? TRUE : FALSE;
}

gboolean application_core_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return application_core_check(source);
}

gboolean application_core_dispatch(GSource*, GSourceFunc, gpointer core) {
    static_cast<Application::Core*>(core)->dispatch();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs application_core_funcs = {application_core_prepare, application_core_check, application_core_dispatch,
                                       nullptr, nullptr, nullptr};

void application_core_run(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        logger()->error("posted task failed: {}", e.what());
    }
}

}  // namespace

Application::Core::Core() {
    // A source that is ready only while work is queued; it may run again inside a nested loop
    // that a posted task starts (a modal dialog), as separate idle sources could.
    source = g_source_new(&application_core_funcs, sizeof(CoreSource));
    reinterpret_cast<CoreSource*>(source)->core = this;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, nullptr, this, nullptr);
    context = g_main_context_ref(g_main_context_default());
    g_source_attach(source, context);
}

Application::Core::~Core() {
    detach();
    g_main_context_unref(context);
}

bool Application::Core::post(std::function<void()> fn) {
    bool taken = false;
    bool first = false;
    {
        const std::lock_guard lock(mu);
        if (accepting) {
            taken = true;
            first = queue.empty();
            queue.push_back(std::move(fn));
            queued.store(true, std::memory_order_release);
        }
    }
    if (taken) {
        // Only a loop asleep needs waking, and only for the first task queued: the ones after
        // it are found with it. The main thread, the one that runs the loop, reads the queue
        // before the loop sleeps, so its own work wakes nothing.
        if (first && std::this_thread::get_id() != main_thread) g_main_context_wakeup(context);
        return true;
    }
    logger()->debug("work for the main loop dropped: the application is gone");
    return false;  // `fn` goes here, outside the lock: what it holds may post again
}

void Application::Core::post_to_impl(std::function<void(Impl&)> fn) {
    // The core outlives every task it runs (see dispatch).
    post([this, fn = std::move(fn)] {
        if (impl != nullptr) fn(*impl);
    });
}

void Application::Core::quit(int code) {
    exit_code = code;
    post_to_impl([](Impl& i) {
        if (i.loop != nullptr && g_main_loop_is_running(i.loop)) {
            g_main_loop_quit(i.loop);
        } else {
            i.quit_requested = true;
        }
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
        budget = queue.size();
    }
    // Only what was queued when this turn began: a thread that posts without pause does not
    // starve the loop's other sources (what it queued meanwhile keeps the source ready for the
    // next turn).
    for (; budget > 0; --budget) {
        std::function<void()> fn;
        {
            const std::lock_guard lock(mu);
            if (queue.empty()) break;
            fn = std::move(queue.front());
            queue.pop_front();
            queued.store(!queue.empty(), std::memory_order_release);
        }
        application_core_run(fn);
    }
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
        queued.store(false, std::memory_order_release);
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
        logger()->debug("work for the main loop dropped: no application");
    }
}

// ---------------------------------------------------------------------------------------------
// Worker threads

void Application::Impl::post(std::function<void()> fn) { core->post(std::move(fn)); }

void Application::Impl::spawn(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(pool_mu);
        pool_queue.push_back(std::move(fn));
    }
    pool_cv.notify_one();
}

void Application::Impl::worker_loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(pool_mu);
            pool_cv.wait(lock, [this] { return pool_stopping || !pool_queue.empty(); });
            if (pool_queue.empty()) return;  // stopping and drained
            job = std::move(pool_queue.front());
            pool_queue.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            logger()->error("worker task failed: {}", e.what());
        }
    }
}

void Application::Impl::stop_pool() {
    {
        std::lock_guard<std::mutex> lock(pool_mu);
        pool_stopping = true;
    }
    pool_cv.notify_all();
    for (std::thread& t : pool) {
        if (t.joinable()) t.join();
    }
    pool.clear();
}

// ---------------------------------------------------------------------------------------------
// The application's hand-over

void Application::quit(int exit_code) { impl_->core->quit(exit_code); }
void Application::begin_quit() { impl_->core->quit_begun = true; }
bool Application::quit_begun() const { return impl_->core->quit_begun; }

void Application::post(std::function<void()> fn) { impl_->post(std::move(fn)); }
std::weak_ptr<Application> Application::weak() const { return impl_->alive; }
void Application::spawn(std::function<void()> fn) { impl_->spawn(std::move(fn)); }
bool Application::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

// ---------------------------------------------------------------------------------------------
// Handle

Application::Handle Application::handle() const { return Handle(impl_->core); }

bool Application::Handle::post(std::function<void()> fn) const { return core_->post(std::move(fn)); }

bool Application::Handle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

void Application::Handle::post_to_app(std::function<void(Application&)> fn) const {
    core_->post_to_impl([fn = std::move(fn)](Impl& i) { fn(*i.self); });
}

void Application::Handle::quit(int exit_code) const { core_->quit(exit_code); }
void Application::Handle::begin_quit() const { core_->quit_begun = true; }

void Application::Handle::emit(const std::string& event, Json payload) const {
    core_->emit(std::nullopt, event, Payload{std::move(payload), std::nullopt});
}

void Application::Handle::emit_to(const std::string& label, const std::string& event, Json payload) const {
    core_->emit(label, event, Payload{std::move(payload), std::nullopt});
}

void Application::Handle::emit_json(const std::string& event, std::string payload_json) const {
    core_->emit(std::nullopt, event, Payload{nullptr, std::move(payload_json)});
}

void Application::Handle::emit_json_to(const std::string& label, const std::string& event,
                                       std::string payload_json) const {
    core_->emit(label, event, Payload{nullptr, std::move(payload_json)});
}

bool Application::Handle::open() const { return core_->open(); }

bool Application::Handle::run_in_pages(const std::string& body, std::chrono::milliseconds limit) const {
    if (on_main_thread() || !core_->open()) return false;
    struct Waiting {
        std::mutex mutex;
        std::condition_variable settled;
        bool all_done = false;
        bool all_finished = true;
    };
    const auto waiting = std::make_shared<Waiting>();
    // Held by the posted work and by every page's answer: when the last of them lets go, also
    // when the application dropped the work unrun, every page has settled.
    std::shared_ptr<void> last(nullptr, [waiting](void*) {
        {
            std::lock_guard<std::mutex> lock(waiting->mutex);
            waiting->all_done = true;
        }
        waiting->settled.notify_all();
    });
    post_to_app([body, last = std::move(last), waiting](Application& app) {
        for (Window* w : app.windows()) {
            w->run_async(body, [last, waiting](bool finished) {
                if (finished) return;
                std::lock_guard<std::mutex> lock(waiting->mutex);
                waiting->all_finished = false;
            });
        }
    });
    std::unique_lock<std::mutex> lock(waiting->mutex);
    const bool in_time = waiting->settled.wait_for(lock, limit, [&] { return waiting->all_done; });
    return in_time && waiting->all_finished;
}

}  // namespace rure::webview
