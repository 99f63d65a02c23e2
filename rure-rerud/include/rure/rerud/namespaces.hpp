// Inside namespace rure, the name `rerud` finds this library's namespace rure::rerud before the
// suite's ::rerud. These aliases keep `rerud::base::…` and `rerud::graph::…` meaning the suite
// libraries in every header of the rure libraries included after this one.
#pragma once

namespace rerud::base {}
namespace rerud::graph {}

namespace rure::rerud {
namespace base = ::rerud::base;
namespace graph = ::rerud::graph;
}  // namespace rure::rerud
