// Named threads of the app. The system keeps at most 15 bytes of a thread's name, so longer
// names ("rure-quit-watchdog") are cut to that, never inside a UTF-8 sequence; a name the
// system refuses leaves the thread unnamed, and the thread still counts as started.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <rerud/base/expected.hpp>

namespace rure::app::runtime {

// Names the calling thread; false when the system refused (logged at debug level only).
bool name_current_thread(std::string_view name);

// Runs `body` on the calling thread; an exception that leaves it is logged at error level as
// "<name> failed: <what it says>" and false comes back. A pass of a long-lived thread that
// throws thus ends that pass only, never the process.
bool run_caught(std::string_view name, const std::function<void()>& body);

// Starts a thread that names itself and runs `body` (through run_caught). The error text
// when no thread could be started (the system's reason).
rerud::base::expected<std::thread, std::string> spawn_thread(std::string name, std::function<void()> body);

// As spawn_thread, detached: the thread is never joined.
rerud::base::expected<void, std::string> spawn_detached(std::string name, std::function<void()> body);

}  // namespace rure::app::runtime
