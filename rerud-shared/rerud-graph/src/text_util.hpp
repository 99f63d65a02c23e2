// The library's sources reach the shared text helpers under their old home.
#pragma once

#include <rerud/graph/text.hpp>

namespace rerud::graph::detail {
using namespace rerud::graph::text;
}  // namespace rerud::graph::detail
