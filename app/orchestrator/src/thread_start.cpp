#include "rure/app/orchestrator/thread_start.hpp"

#include <pthread.h>

#include <system_error>

namespace rure::app::orchestrator::threads {

std::string kernel_thread_name(std::string_view name) {
    if (name.size() <= kThreadNameLimit) return std::string(name);
    std::size_t cut = kThreadNameLimit;
    // Back off over continuation bytes so a multi-byte character is dropped whole.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

rerud::base::expected<std::thread, std::string> start_joinable(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = kernel_thread_name(name), body = std::move(body)] {
            // A refused name only leaves the thread unnamed.
            (void)::pthread_setname_np(::pthread_self(), name.c_str());
            body();
        });
    } catch (const std::system_error& e) {
        return rerud::base::unexpected(std::string(e.what()));
    }
}

rerud::base::expected<void, std::string> start_detached(std::string name, std::function<void()> body) {
    auto thread = start_joinable(std::move(name), std::move(body));
    if (!thread) return rerud::base::unexpected(std::move(thread).error());
    thread->detach();
    return {};
}

}  // namespace rure::app::orchestrator::threads
