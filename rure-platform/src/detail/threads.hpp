// Internal helpers for the library's own threads.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "rure/platform/error.hpp"

namespace rure::platform::detail {

// Aborts a debug build when a call that may block runs on the main loop's thread.
void assert_may_block(const char* what);

// Starts a thread with a name (at most 15 bytes are kept by the kernel).
PlatformResult<std::thread> spawn_named(std::string name, std::function<void()> body);

// Joins a thread, or detaches it when called on that very thread.
void join_or_detach(std::thread& thread);

}  // namespace rure::platform::detail
