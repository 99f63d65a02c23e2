// The two readers behind time::parse_db_timestamp. Nearly every stored time is read back in
// the one form format_db_timestamp writes, so that form has a reader of its own, tried first;
// whatever it does not take goes to the general reader, which gives the same instant for
// every text the first one takes.
#pragma once

#include <optional>
#include <string_view>

#include "rure/core/time.hpp"

namespace rure::core::detail {

// Exactly "YYYY-MM-DD HH:MM:SS.mmm" (23 characters, years 0000–9999) naming an existing
// time; nothing for any other text, including texts the general reader takes.
std::optional<time::UtcDateTime> read_written_db_timestamp(std::string_view text) noexcept;

// Every form parse_db_timestamp accepts: white space trimmed, then the fixed forms with a
// space or "T", then RFC 3339 with a zone.
std::optional<time::UtcDateTime> read_any_db_timestamp(std::string_view text);

}  // namespace rure::core::detail
