#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rerud::graph::suite_search {

// The FTS5 query of a typed search text: of the first 256 characters every character that is not
// alphanumeric becomes a space, but for a combining mark inside a word; the first 8 words, each
// cut to 64 characters, as quoted prefix terms ("word"*) joined by single spaces. None when no
// word remains.
std::optional<std::string> fts_query(std::string_view text);

}  // namespace rerud::graph::suite_search
