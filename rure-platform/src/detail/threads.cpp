#include "detail/threads.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <glib.h>
#include <rerud/base/thread_name.hpp>

#include "rure/platform/threads.hpp"

namespace rure::platform {

bool on_main_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

namespace detail {

void assert_may_block([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    if (on_main_loop_thread()) {
        std::fprintf(stderr, "rure-platform: %s may block and must not run on the main loop's thread\n", what);
        std::abort();
    }
#endif
}

PlatformResult<std::thread> spawn_named(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            (void)rerud::base::name_current_thread(name);
            body();
        });
    } catch (const std::system_error& e) {
        return rerud::base::unexpected(PlatformError::thread_spawn(e.code().value() ? e.code().value() : EAGAIN));
    }
}

void join_or_detach(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace detail
}  // namespace rure::platform
