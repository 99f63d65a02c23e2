// The umask of the process for one scope: the mask it had before comes back when the
// ScopedUmask ends, also when a failed assertion leaves the test early.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace rerud::support::testing {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

}  // namespace rerud::support::testing
