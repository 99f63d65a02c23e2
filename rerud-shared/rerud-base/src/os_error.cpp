#include <rerud/base/os_error.hpp>

#include <cstring>

namespace rerud::base {

std::string os_error_text(int err) {
    // The GNU strerror_r: the answer may be a static text rather than the buffer.
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof buffer);
}

}  // namespace rerud::base
