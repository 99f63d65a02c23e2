// A step of a benchmark that must succeed (opening its store, writing its rows, waiting for a
// thread to settle): a failure names the step and aborts, since a benchmark whose data or state
// is not what it claims measures nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace rerud::support::testing {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::abort();
    }
}

}  // namespace rerud::support::testing
