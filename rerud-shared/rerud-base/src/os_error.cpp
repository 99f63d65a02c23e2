#include <rerud/base/os_error.hpp>

#include <cstring>
#include <string>

namespace rerud::base {

std::string os_error_text(int err) {
    // The GNU strerror_r: the answer may be a static text rather than the buffer.
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof buffer);
}

std::string os_error_text_with_number(int err) { return os_error_text(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace rerud::base
