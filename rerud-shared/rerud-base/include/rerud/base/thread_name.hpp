// Thread names as the system keeps them: at most 15 bytes, so a longer name
// ("rure-rerud-uplift") is cut to that, never inside a UTF-8 sequence. Handed whole, the
// system refuses such a name and the thread goes on without one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::base {

inline constexpr std::size_t kThreadNameBytes = 15;

// The name as handed to the system: at most 15 bytes, cut before an incomplete character.
std::string system_thread_name(std::string_view name);

// Names the calling thread with the cut name; the system's reason when it refused.
expected<void, std::string> name_current_thread(std::string_view name);

}  // namespace rerud::base
