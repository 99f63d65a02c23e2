#pragma once

#include <string>

namespace rerud::graph {

// A random version-4 UUID as 36 lower-case hexadecimal characters in the 8-4-4-4-12 form,
// from the system's secure random source.
std::string new_uuid_string();
// The same 16 random bytes as 32 hexadecimal digits without hyphens.
std::string new_uuid_simple();

}  // namespace rerud::graph
