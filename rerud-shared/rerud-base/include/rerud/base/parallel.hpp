// Work spread over a few threads of its own for one call: the caller's thread takes a share and
// waits for the rest. When no thread can be started, the caller's thread does that share too,
// so the result never depends on threads being available. An exception of any share is thrown
// again on the caller's thread once every share has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace rerud::base::parallel {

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

}  // namespace rerud::base::parallel
