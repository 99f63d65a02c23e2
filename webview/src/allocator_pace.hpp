// How soon the web engine's allocator hands freed memory back to the system, in the program's
// process and in each of its web processes (web-process/extension.cpp).
//
// The allocator returns memory from a thread that, once a free wakes it, looks again every
// 100 ms until nothing was freed for a while: a page that changes once a second (a running
// timer) kept it waking five to ten times a second, and the next change took the returned pages
// back (a page fault and a cleared page each). Once a second returns memory this small soon
// enough. The engine exports the period without declaring it, so it is looked up by name and
// left alone where it is missing.
#pragma once

#include <dlfcn.h>

namespace rure::webview::detail {

inline constexpr double kAllocatorReturnPeriodMs = 1000;

inline void slow_allocator_return() {
    auto* period = static_cast<double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
    if (period != nullptr && *period < kAllocatorReturnPeriodMs) *period = kAllocatorReturnPeriodMs;
}

}  // namespace rure::webview::detail
