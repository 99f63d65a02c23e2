#include "notice_faults.hpp"

#include <dlfcn.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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

}  // namespace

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
    if (const int err = rerud::support::testing::notice_fault_decide(rerud::support::testing::NoticeCall::add_watch)) {
        errno = err;
        return -1;
    }
    return next(fd, path, mask);
}
