// Accent- and case-insensitive text matching of the entry search (private).
#pragma once

#include <string>
#include <string_view>

namespace rure::storage::search {

// Full lower case, canonical decomposition, combining marks (Mn, Mc, Me) dropped:
// "Å", "å" and "a" all give "a".
std::string normalize(std::string_view text);

// Tests texts against one normalised needle; pure ASCII texts take a path without allocation.
class Matcher {
public:
    explicit Matcher(std::string needle);
    bool matches(std::string_view text) const;

private:
    std::string needle_;
    bool needle_ascii_ = true;
};

}  // namespace rure::storage::search
