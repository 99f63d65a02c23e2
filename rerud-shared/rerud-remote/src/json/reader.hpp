// The JSON reader under the library's strict decoders is the tree of rerud-base: every member in
// order, duplicates included, with the byte position after each value, and the part read before
// a syntax error. Here: the reader's positions as lines and columns, and the names of values in
// the decoders' messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <rerud/base/json_tree.hpp>
#include <rerud/remote/error.hpp>

namespace rerud::remote::json {

using base::json::Document;
using base::json::kMaxDepth;
using base::json::Member;
using base::json::next_non_blank;
using base::json::Node;
using base::json::parse;
using base::json::SyntaxError;

// A message with the reader's position: the line counted from 1, the column as the bytes read
// on that line (0 before the first).
DecodeError locate(std::string_view text, std::string message, std::size_t position);

// How an unexpected value is named in "invalid type: {}, expected {}": null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Node& node);

}  // namespace rerud::remote::json
