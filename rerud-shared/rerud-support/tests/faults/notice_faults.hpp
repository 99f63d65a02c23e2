// Real failures of the kernel's file-change notices for the tests of every library that watches
// files with inotify (link the CMake target rerud-support-test-notice-faults and include
// "notice_faults.hpp"):
//
// - `FailingNotices`: the test program's own inotify_init1 and inotify_add_watch stand in front
//   of the C library's. While a `FailingNotices` lives, the chosen call fails with the given
//   error, the answer of a system at its limit of inotify instances (EMFILE) or watches
//   (ENOSPC); every other call goes through unchanged.
#pragma once

#include <cstdint>

namespace rerud::support::testing {

enum class NoticeCall : std::uint8_t { init, add_watch };

class FailingNotices {
public:
    FailingNotices(NoticeCall call, int error);
    ~FailingNotices();
    FailingNotices(const FailingNotices&) = delete;
    FailingNotices& operator=(const FailingNotices&) = delete;

    // How many calls were refused so far.
    int refused() const;
};

}  // namespace rerud::support::testing
