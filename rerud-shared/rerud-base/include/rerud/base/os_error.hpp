// The system's own description of an error number, as the C library words it ("File exists",
// "Permission denied"): the one text every library shows after "I/O error: " and in the
// failure lines of the programs. No number or other decoration is added to it, except by
// `os_error_text_with_number`, for the few texts that name the exact cause.
#pragma once

#include <string>

namespace rerud::base {

// The description of `err` (an errno value); "Unknown error N" for a number the C library does
// not know. Safe to call from any thread.
std::string os_error_text(int err);

// The description with the number after it: "Broken pipe (os error 32)".
std::string os_error_text_with_number(int err);

}  // namespace rerud::base
