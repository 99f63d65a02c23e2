#include "notice_faults.hpp"

#include <dlfcn.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace rerud::support::testing {
namespace {

// The refused call and its error while a rule is in force; 0 keeps every call on its fast path.
std::atomic<int> notice_fault_error{0};
std::atomic<NoticeCall> notice_fault_call{NoticeCall::init};
std::atomic<int> notice_fault_refused{0};

// 0 to let the call through, else the error it fails with.
int notice_fault_decide(NoticeCall call) {
    const int error = notice_fault_error.load();
    if (error == 0 || notice_fault_call.load() != call) return 0;
    notice_fault_refused.fetch_add(1);
    return error;
}

// The path and action of the `BeforeWatch` in force; `before_watch_armed` keeps every other
// call on its fast path.
std::atomic<bool> before_watch_armed{false};
std::atomic<bool> before_watch_ran{false};
std::mutex before_watch_mutex;
std::string before_watch_path;
std::function<void()> before_watch_action;

void before_watch(const char* path) {
    if (!before_watch_armed.load()) return;
    std::function<void()> action;
    {
        std::lock_guard guard(before_watch_mutex);
        if (!before_watch_armed.load() || path == nullptr || before_watch_path != path) return;
        before_watch_armed.store(false);
        action = std::move(before_watch_action);
    }
    if (action) action();
    before_watch_ran.store(true);
}

}  // namespace

BeforeWatch::BeforeWatch(std::string path, std::function<void()> action) {
    std::lock_guard guard(before_watch_mutex);
    if (before_watch_armed.load()) std::abort();  // one at a time is all any test needs
    before_watch_path = std::move(path);
    before_watch_action = std::move(action);
    before_watch_ran.store(false);
    before_watch_armed.store(true);
}

BeforeWatch::~BeforeWatch() {
    std::lock_guard guard(before_watch_mutex);
    before_watch_armed.store(false);
    before_watch_action = nullptr;
}

bool BeforeWatch::ran() const { return before_watch_ran.load(); }

FailingNotices::FailingNotices(NoticeCall call, int error) {
    if (notice_fault_error.load() != 0) std::abort();  // one rule at a time is all any test needs
    notice_fault_refused.store(0);
    notice_fault_call.store(call);
    notice_fault_error.store(error);
}

FailingNotices::~FailingNotices() { notice_fault_error.store(0); }

int FailingNotices::refused() const { return notice_fault_refused.load(); }

}  // namespace rerud::support::testing

// The program's own calls: they run before the C library's and hand every call they do not
// refuse on to it.
extern "C" int inotify_init1(int flags) noexcept {
    using Fn = int (*)(int);
    static const Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "inotify_init1"));
    if (const int err = rerud::support::testing::notice_fault_decide(rerud::support::testing::NoticeCall::init)) {
        errno = err;
        return -1;
    }
    return next(flags);
}

extern "C" int inotify_add_watch(int fd, const char* path, std::uint32_t mask) noexcept {
    using Fn = int (*)(int, const char*, std::uint32_t);
    static const Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "inotify_add_watch"));
    rerud::support::testing::before_watch(path);
    if (const int err = rerud::support::testing::notice_fault_decide(rerud::support::testing::NoticeCall::add_watch)) {
        errno = err;
        return -1;
    }
    return next(fd, path, mask);
}
