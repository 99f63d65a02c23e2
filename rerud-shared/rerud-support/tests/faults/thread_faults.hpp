// Real thread start failures for the tests of any library that starts threads (link the CMake
// target rerud-support-test-thread-faults and include "thread_faults.hpp"):
//
// - `FailingThreads`: the test program's own pthread_create stands in front of the C library's
//   (and the sanitizer's). While a `FailingThreads` lives, new threads are refused with EAGAIN,
//   the answer of a system at its thread or memory limit, once the given number of them has
//   started; std::thread then throws std::system_error as it does there. Every other start
//   goes through unchanged.
#pragma once

#include <cstdint>

namespace rerud::support::testing {

class FailingThreads {
public:
    // Whose thread starts are refused: only those asked for by the thread that made the
    // `FailingThreads` (the default: threads of the test's bus, display or sanitizer keep
    // starting), or those of every thread.
    enum class From : std::uint8_t { this_thread, any_thread };

    // Thread starts fail with EAGAIN after `pass` of them went through; once `times` of them
    // failed (when given), the rest go through again.
    explicit FailingThreads(int pass = 0, From from = From::this_thread, int times = -1);
    ~FailingThreads();
    FailingThreads(const FailingThreads&) = delete;
    FailingThreads& operator=(const FailingThreads&) = delete;

    // How many thread starts were refused so far.
    int refused() const;
};

}  // namespace rerud::support::testing
