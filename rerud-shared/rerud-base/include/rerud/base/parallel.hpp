// Work spread over a few threads of its own for one call: the caller's thread takes a share and
// waits for the rest. When no thread can be started, the caller's thread does that share too,
// so the result never depends on threads being available. An exception of any share is thrown
// again on the caller's thread once every share has ended.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace rerud::base::parallel {

// The processor cores this process may run on (its affinity mask, which `taskset` or a
// container narrows), at least one.
inline unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::max(usable, 1));
}

// Runs `here` on this thread and `beside` on a thread of its own; returns when both are done.
template <class Here, class Beside>
void run_beside(Here&& here, Beside&& beside) {
    std::exception_ptr beside_failed;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                beside();
            } catch (...) {
                beside_failed = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        here();
        beside();
        return;
    }
    try {
        here();
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (beside_failed) std::rethrow_exception(beside_failed);
}

// Runs `work(slice, begin, end)` over [0, count) in up to `threads` contiguous slices of at
// least `per_thread` items, numbered in order, the first on the calling thread.
template <class Work>
void run_sliced(std::size_t count, unsigned threads, std::size_t per_thread, Work&& work) {
    const std::size_t slices =
        std::max<std::size_t>(1, std::min<std::size_t>(threads, count / std::max<std::size_t>(per_thread, 1)));
    const std::size_t size = (count + slices - 1) / slices;
    std::vector<std::exception_ptr> failures(slices);
    auto guarded = [&](std::size_t k) {
        try {
            work(k, std::min(count, k * size), std::min(count, (k + 1) * size));
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> started;
    std::vector<std::size_t> left;
    for (std::size_t k = 1; k < slices; ++k) {
        try {
            started.emplace_back(guarded, k);
        } catch (const std::system_error&) {
            left.push_back(k);
        }
    }
    guarded(0);
    for (std::size_t k : left) guarded(k);
    for (std::thread& thread : started) thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// Runs `work(i)` once for every i in [0, count) on up to `threads` threads, the calling thread
// one of them. Each thread takes the next item nobody has taken yet, so that items of uneven
// size spread over the threads. Of several failing items, the exception of the lowest one is
// thrown again.
template <class Work>
void run_each(std::size_t count, unsigned threads, Work&& work) {
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto take = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> started;
    for (std::size_t k = 1; k < workers; ++k) {
        try {
            started.emplace_back(take);
        } catch (const std::system_error&) {
            break;
        }
    }
    take();
    for (std::thread& thread : started) thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace rerud::base::parallel
