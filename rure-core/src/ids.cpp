#include <rure/core/ids.hpp>

#include <rure/core/text.hpp>

namespace rure::core {

bool is_internal_id(std::string_view id) noexcept { return text::eq_ascii_ignore_case(id, kInternalClientId); }

}  // namespace rure::core
