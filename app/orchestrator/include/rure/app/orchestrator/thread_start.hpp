// Starting the named threads of the quit and the session-end guard. A thread gets its name
// from inside, cut to the 15 bytes the kernel keeps ("rure-quit-watch" for
// "rure-quit-watchdog"); a name the system refuses leaves the thread unnamed and is never a
// failed start. Only the system refusing the thread itself is reported, as its error text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <rerud/base/expected.hpp>

namespace rure::app::orchestrator::threads {

// Longest thread name the kernel keeps, in bytes.
inline constexpr std::size_t kThreadNameLimit = 15;

// `name` cut to kThreadNameLimit bytes, never inside a UTF-8 sequence.
std::string kernel_thread_name(std::string_view name);

// A joinable thread running `body` under `name`, or the system's error text.
rerud::base::expected<std::thread, std::string> start_joinable(std::string name, std::function<void()> body);

// Starts a detached thread; the error text when it could not be created.
using DetachedStarter = std::function<rerud::base::expected<void, std::string>(std::string, std::function<void()>)>;
rerud::base::expected<void, std::string> start_detached(std::string name, std::function<void()> body);

}  // namespace rure::app::orchestrator::threads
