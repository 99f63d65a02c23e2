// Real failures of the kernel's file-change notices for the tests of every library that watches
// files with inotify (link the CMake target rerud-support-test-notice-faults and include
// "notice_faults.hpp"):
//
// - `FailingNotices`: the test program's own inotify_init1 and inotify_add_watch stand in front
//   of the C library's. While a `FailingNotices` lives, the chosen call fails with the given
//   error, the answer of a system at its limit of inotify instances (EMFILE) or watches
//   (ENOSPC); every other call goes through unchanged.
// - `BeforeWatch`: runs an action once, when the program first asks to watch a given path,
//   before that call goes on: what another process changed in the file system just then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

class BeforeWatch {
public:
    BeforeWatch(std::string path, std::function<void()> action);
    ~BeforeWatch();
    BeforeWatch(const BeforeWatch&) = delete;
    BeforeWatch& operator=(const BeforeWatch&) = delete;

    // Whether the action ran.
    bool ran() const;
};

}  // namespace rerud::support::testing
