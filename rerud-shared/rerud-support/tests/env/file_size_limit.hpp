// A disk that takes a file only in part, for one scope: while a FileSizeLimit lives, every file
// this process writes may grow to `bytes` bytes, and a write past that fails with EFBIG after
// writing what fits (a real short write, as on a full disk; root is bound by it too). The
// signal the kernel sends for it is ignored meanwhile. The limit is the whole process's: start
// the threads or children that must not be bound before it, or after it ends.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace rerud::support::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

}  // namespace rerud::support::testing
