#include "thread_faults.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace rerud::support::testing {
namespace {

struct ThreadFaultRule {
    bool used = false;
    FailingThreads::From from = FailingThreads::From::this_thread;
    pthread_t owner{};
    int pass = 0;
    int times = -1;  // none: no limit
    int refused = 0;
};

std::mutex& thread_fault_mutex() {
    static std::mutex mutex;
    return mutex;
}
ThreadFaultRule& thread_fault_rule() {
    static ThreadFaultRule rule;
    return rule;
}
// Set while a rule is in force; unset keeps every start on its fast path.
std::atomic<bool> thread_fault_active{false};

// The error the start must fail with, or 0 to let it through.
int thread_fault_decide() {
    if (!thread_fault_active.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(thread_fault_mutex());
    auto& rule = thread_fault_rule();
    if (!rule.used) return 0;
    if (rule.from == FailingThreads::From::this_thread && ::pthread_equal(rule.owner, ::pthread_self()) == 0) return 0;
    if (rule.pass > 0) {
        --rule.pass;
        return 0;
    }
    if (rule.times >= 0 && rule.refused >= rule.times) return 0;
    ++rule.refused;
    return EAGAIN;
}

}  // namespace

FailingThreads::FailingThreads(int pass, From from, int times) {
    std::lock_guard lock(thread_fault_mutex());
    auto& rule = thread_fault_rule();
    if (rule.used) std::abort();  // one rule at a time is all any test needs
    rule = ThreadFaultRule{true, from, ::pthread_self(), pass, times, 0};
    thread_fault_active.store(true, std::memory_order_release);
}

FailingThreads::~FailingThreads() {
    std::lock_guard lock(thread_fault_mutex());
    thread_fault_rule().used = false;
    thread_fault_active.store(false, std::memory_order_release);
}

int FailingThreads::refused() const {
    std::lock_guard lock(thread_fault_mutex());
    return thread_fault_rule().refused;
}

}  // namespace rerud::support::testing

// The program's own pthread_create: it runs before the C library's (and the sanitizer's) and
// hands every start it does not refuse on to the next one.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (const int err = rerud::support::testing::thread_fault_decide()) return err;
    return next(thread, attr, start, arg);
}
