// A step of a benchmark that must succeed (opening its store, writing its rows, waiting for a
// thread to settle): a failure names the step and aborts, since a benchmark whose data or state
// is not what it claims measures nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace rerud::support::testing {

// A step that failed, with what the step gave as its reason.
[[noreturn]] inline void fail_step(const std::string& why) {
    std::fprintf(stderr, "benchmark step failed: %s\n", why.c_str());
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail_step(what);
}

}  // namespace rerud::support::testing
