#include "rure/app/runtime/thread.hpp"

#include <system_error>

#include <rerud/base/log.hpp>
#include <rerud/base/thread_name.hpp>

namespace rure::app::runtime {

namespace {
const std::shared_ptr<spdlog::logger>& thread_log() {
    static const auto logger = rerud::base::log::get("rure_app::runtime");
    return logger;
}
}  // namespace

bool name_current_thread(std::string_view name) {
    auto named = rerud::base::name_current_thread(name);
    if (!named) {
        thread_log()->debug("thread name {} not set: {}", rerud::base::system_thread_name(name), named.error());
        return false;
    }
    return true;
}

bool run_caught(std::string_view name, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        thread_log()->error("{} failed: {}", name, e.what());
    } catch (...) {
        thread_log()->error("{} failed: unknown exception", name);
    }
    return false;
}

rerud::base::expected<std::thread, std::string> spawn_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            name_current_thread(name);
            run_caught(name, body);
        });
    } catch (const std::system_error& e) {
        return rerud::base::unexpected(std::string(e.code().message()));
    }
}

rerud::base::expected<void, std::string> spawn_detached(std::string name, std::function<void()> body) {
    auto thread = spawn_thread(std::move(name), std::move(body));
    if (!thread) return rerud::base::unexpected(thread.error());
    thread->detach();
    return {};
}

}  // namespace rure::app::runtime
